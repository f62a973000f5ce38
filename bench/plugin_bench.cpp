// Processor and editor benchmarks.
//
// 3. DrumKitProcessor::processBlock, 512 frames at 48 kHz, stereo, with one
//    MIDI note-on in every block, against the raw engine calls that render
//    the same frames (the same slices, the same hits). The processor's own
//    work (commands, transport, volume, MIDI walk, channel copy, pattern
//    cache, status snapshot) is the difference. Filling the MIDI buffer is the
//    host's work; it is measured on its own so it can be taken out.
// 4. A full DrumKitEditor repaint of 960 x 640 (the editor and its slider)
//    into a software image, in a busy state: playing, every pad lit, the
//    grid full, the meter up.

#include "hit_stream.h"

#include "DrumKitEditor.h"
#include "DrumKitProcessor.h"
#include "drum_engine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

// The editor's private flash state, reached the same way the editor tests do.
struct DrumKitEditorTestAccess
{
    static double& flashUntil (DrumKitEditor& e, int pad) { return e.flashUntilMs[(size_t) pad]; }
};

namespace {

const double kRate = 48000.0;
const int kBlock = 512;

// Note and position of the note-on in block b: the ten pads in turn (GM
// notes), landing anywhere in the block.
const std::array<int, 10> kNotes { 36, 38, 42, 46, 50, 47, 43, 39, 49, 51 };
int noteOf (int b) { return kNotes[(size_t) (b % 10)]; }
int positionOf (int b) { return (b * 131) % kBlock; }
int velocityOf (int b) { return 64 + (b * 29) % 64; }

enum class Pattern { none, busy };

// Every pad on every step, playing at 120 BPM with the metronome.
void makeBusy (DrumKitProcessor& p)
{
    for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
        for (int step = 0; step < DRUM_ENGINE_STEPS_PER_LOOP; ++step)
            p.pushCommand (DrumCommandCode::toggleStep, pad, step);
    p.pushCommand (DrumCommandCode::setTempo, 120, 0);
    p.pushCommand (DrumCommandCode::setClick, 1, 0);
    p.pushCommand (DrumCommandCode::togglePlay, 0, 0);
}

void makeBusy (DrumEngine* e)
{
    for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
        for (int step = 0; step < DRUM_ENGINE_STEPS_PER_LOOP; ++step)
            drum_engine_toggle_step (e, pad, step);
    drum_engine_set_tempo (e, 120);
    drum_engine_set_click (e, 1);
    drum_engine_toggle_play (e);
}

void setRealtime (benchmark::State& state, int64_t frames)
{
    state.counters["x_realtime"] =
        benchmark::Counter ((double) frames / kRate, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------
// 3. processBlock against the raw render

void BM_ProcessBlock (benchmark::State& state)
{
    const auto pattern = (Pattern) state.range (0);
    DrumKitProcessor p;
    p.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    if (pattern == Pattern::busy)
        makeBusy (p);

    int b = 0;
    for (int i = 0; i < 2000; ++i, ++b)  // into the steady state: the pool full
    {
        midi.addEvent (juce::MidiMessage::noteOn (10, noteOf (b), (juce::uint8) velocityOf (b)), positionOf (b));
        p.processBlock (buffer, midi);
    }
    int64_t frames = 0;
    for (auto _ : state)
    {
        midi.addEvent (juce::MidiMessage::noteOn (10, noteOf (b), (juce::uint8) velocityOf (b)), positionOf (b));
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (1));
        ++b;
        frames += kBlock;
    }
    setRealtime (state, frames);
}

void BM_RawRenderSameFrames (benchmark::State& state)
{
    const auto pattern = (Pattern) state.range (0);
    DrumEngine* e = drum_engine_create (kRate);
    if (pattern == Pattern::busy)
        makeBusy (e);
    std::vector<float> out ((size_t) kBlock);

    auto block = [&] (int b) {
        const int at = positionOf (b);
        drum_engine_render (e, out.data(), nullptr, at);
        drum_engine_hit (e, drum_engine_pad_for_note (noteOf (b)), velocityOf (b));
        drum_engine_render (e, out.data() + at, nullptr, kBlock - at);
    };
    int b = 0;
    for (int i = 0; i < 2000; ++i, ++b)
        block (b);
    int64_t frames = 0;
    for (auto _ : state)
    {
        block (b);
        benchmark::DoNotOptimize (out.data());
        ++b;
        frames += kBlock;
    }
    setRealtime (state, frames);
    drum_engine_destroy (e);
}

// The host's part of the processBlock case: filling and emptying the MIDI
// buffer with one note.
void BM_HostMidiFill (benchmark::State& state)
{
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int b = 0;
    for (auto _ : state)
    {
        midi.addEvent (juce::MidiMessage::noteOn (10, noteOf (b), (juce::uint8) velocityOf (b)), positionOf (b));
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
        midi.clear();
        ++b;
    }
}

BENCHMARK (BM_ProcessBlock)->ArgName ("busy")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RawRenderSameFrames)->ArgName ("busy")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_HostMidiFill)->Unit (benchmark::kNanosecond);

// ---------------------------------------------------------------------------
// 4. Full editor repaint

void BM_EditorPaint (benchmark::State& state)
{
    DrumKitProcessor p;
    p.prepareToPlay (kRate, kBlock);
    makeBusy (p);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Play a second of the loop with a hit in every block, so the snapshot
    // shows a moving playhead, a full grid and a high meter.
    for (int b = 0; b < 94; ++b)
    {
        midi.addEvent (juce::MidiMessage::noteOn (10, noteOf (b), (juce::uint8) 127), 0);
        p.processBlock (buffer, midi);
    }

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    auto* drumEditor = dynamic_cast<DrumKitEditor*> (editor.get());
    if (drumEditor == nullptr)
    {
        state.SkipWithError ("the processor made no DrumKitEditor");
        return;
    }
    editor->setSize (960, 640);
    for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
        DrumKitEditorTestAccess::flashUntil (*drumEditor, pad) = 1.0e300;  // lit for good

    juce::Image image (juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (480, 320));
    }
    state.counters["frames_per_s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_EditorPaint)->Unit (benchmark::kMillisecond);

} // namespace
