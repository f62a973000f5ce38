// Reading the pattern that the renderer plays: the engine's own pattern blob
// ("TLMR"), the plug-in's saved state block ("VC2!" + length + XML with the
// blob in Base64 as the root's `pattern` attribute), or a groove source. No
// JUCE here: the renderer links only the engine.

#ifndef TALLOWMERE_RENDER_PATTERN_INPUT_H
#define TALLOWMERE_RENDER_PATTERN_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace render
{

// The renderer refuses to read more than this; a real state is a few kB.
constexpr std::size_t maxInputSize = 16u * 1024u * 1024u;

struct PatternInput
{
    std::vector<uint8_t> blob;  // the pattern blob, checked by checkBlob
    bool fromState = false;     // true when it came out of a plug-in state
};

// Reads a whole file ("-" reads standard input). On failure returns false with
// a message such as "cannot open: No such file or directory".
bool readWholeFile (const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Finds the pattern in the bytes of a blob or a state block. On failure
// returns false with the message the program prints after the file name.
bool extractPattern (const std::vector<uint8_t>& bytes, PatternInput& result, std::string& error);

// Whether INPUT names a groove source: a file name ending in ".groove".
bool isGroovePath (const std::string& path);

// Reads a groove source into the pattern the engine writes for it. On
// failure returns false with "PATH:LINE:COLUMN: REASON".
bool readGroove (const std::string& path, const std::vector<uint8_t>& bytes, PatternInput& result, std::string& error);

// The checks drum_engine_load_pattern makes before it takes a blob, with a
// readable reason. Returns true when the engine will accept the blob.
bool checkBlob (const std::vector<uint8_t>& blob, std::string& error);

// Strict standard Base64 (RFC 4648 alphabet, "=" padding only at the end, no
// white space, whole groups of four). Returns false on any deviation.
bool decodeBase64 (const std::string& text, std::vector<uint8_t>& out);

}  // namespace render

#endif
