// Groove sources: a two-bar drum loop written as text, one row of 32 steps
// per pad, read into the hits of the engine's pattern. grooves/README.md
// gives the format; the engine itself writes the pattern blob (its own
// drum_engine_save_pattern), so nothing here knows the blob's inside.
//
// Engine only, no JUCE: the groove tool, the renderer and their tests link it.

#ifndef TALLOWMERE_GROOVE_SOURCE_H
#define TALLOWMERE_GROOVE_SOURCE_H

#include "drum_engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace groove
{

constexpr int minTempo = DRUM_ENGINE_MIN_TEMPO_BPM;  // BPM
constexpr int maxTempo = DRUM_ENGINE_MAX_TEMPO_BPM;
// Swing delays the hits of the odd (off-beat) sixteenths by up to 11 ticks:
// less than half a step, so a swung hit still shows on its own step.
constexpr int maxSwing = DRUM_ENGINE_TICKS_PER_STEP / 2 - 1;
constexpr int stepsPerRow = DRUM_ENGINE_STEPS_PER_LOOP;

// Row names, by PadIndex.
extern const char* const padNames[DRUM_ENGINE_PAD_COUNT];

struct Hit
{
    int tick;      // 0..767
    int pad;       // PadIndex 0..9
    int velocity;  // 1..127
};

struct Groove
{
    std::string name;         // the preset name hosts show
    std::string description;  // one line
    int tempo = 0;            // BPM, 40..240
    bool click = false;       // metronome
    bool quantize = false;    // record quantize
    int swing = 0;            // ticks, 0..11
    std::vector<Hit> hits;    // row by row in file order, each row in step order
};

struct Error
{
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in characters
    std::string message;
};

// Velocity of a step character: 0 for '.', 13 x d for the digits '1'..'9'
// (13 to 117), 127 for 'X'; -1 for any other character.
int velocityOf (char c);

// PadIndex of a row name (letter case ignored), or -1.
int padNamed (const std::string& name);

// Reads a groove source. False with the first error's place and message.
bool parse (const std::string& text, Groove& groove, Error& error);

// "FILE:LINE:COLUMN: MESSAGE", the way compilers point at a mistake.
std::string describe (const std::string& file, const Error& error);

// The engine's pattern blob of the groove, written by the engine itself.
// False (blob empty) only when no engine can be created.
bool patternBlob (const Groove& groove, std::vector<uint8_t>& blob);

// The plug-in's state block with this pattern and the default volume, byte
// for byte as the processor stores it: "VC2!", the XML text's length
// (32-bit little-endian), the XML on one line, a zero byte.
std::vector<uint8_t> stateBlock (const std::vector<uint8_t>& blob);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode (const std::vector<uint8_t>& bytes);

}  // namespace groove

#endif
