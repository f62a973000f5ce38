// The baseline a JUCE developer would write instead of our engine: a
// juce::Synthesiser with 32 voices playing the same twelve buffers with the
// same hit stream, rendered in the same blocks, against our render of it.
//
// Three baselines:
//  - Sampler: the framework's own SamplerVoice / SamplerSound (linear
//    interpolation, ADSR), as it comes;
//  - MinimalVoice: a voice of our own on the SynthesiserVoice API that only
//    copies its buffer with a gain (FloatVectorOperations::addWithMultiply),
//    the fastest a voice on that API gets;
// each with the same output stage as ours written plainly per sample (tanh
// saturation, master volume, peak meter), and Sampler also without it (the
// Synthesiser alone).

#include "hit_stream.h"

#include "drum_engine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

const double kRate = 48000.0;
const double kSegmentSeconds = 4.0;
const int kVoices = 32;
const int kFirstNote = 36;  // sample s plays on note 36 + s

// Serves one of the engine's buffers to SamplerSound, which copies it.
class BankReader : public juce::AudioFormatReader
{
public:
    BankReader (const float* data, int length, double rate) : juce::AudioFormatReader (nullptr, "bank"), samples (data)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = length;
        numChannels = 1;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const juce::int64 k = startSampleInFile + i;
                dest[i] = k >= 0 && k < lengthInSamples ? samples[k] : 0.0f;
            }
        }
        return true;
    }

private:
    const float* samples;
};

// The minimal sound and voice: play the buffer once, at its own rate, with
// the velocity curve as gain.
struct BankSound : juce::SynthesiserSound
{
    BankSound (const float* d, int n, int note) : data (d), length (n), midiNote (note) {}
    bool appliesToNote (int note) override { return note == midiNote; }
    bool appliesToChannel (int) override { return true; }
    const float* data;
    int length;
    int midiNote;
};

class MinimalVoice : public juce::SynthesiserVoice
{
public:
    bool canPlaySound (juce::SynthesiserSound* s) override { return dynamic_cast<BankSound*> (s) != nullptr; }

    void startNote (int, float velocity, juce::SynthesiserSound* s, int) override
    {
        sound = static_cast<BankSound*> (s);
        position = 0;
        gain = std::pow (velocity, 1.3f);
    }

    void stopNote (float, bool) override
    {
        clearCurrentNote();
        sound = nullptr;
    }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}

    using juce::SynthesiserVoice::renderNextBlock;

    void renderNextBlock (juce::AudioBuffer<float>& out, int start, int count) override
    {
        if (sound == nullptr)
            return;
        const int n = juce::jmin (count, sound->length - position);
        juce::FloatVectorOperations::addWithMultiply (out.getWritePointer (0, start), sound->data + position, gain, n);
        position += n;
        if (position >= sound->length)
            stopNote (0.0f, false);
    }

private:
    BankSound* sound = nullptr;
    int position = 0;
    float gain = 1.0f;
};

enum class Voice
{
    sampler,
    minimal
};

struct Baseline
{
    Baseline (const DrumEngine& bank, Voice kind)
    {
        for (int i = 0; i < kVoices; ++i)
        {
            if (kind == Voice::sampler)
                synth.addVoice (new juce::SamplerVoice());
            else
                synth.addVoice (new MinimalVoice());
        }
        for (int s = 0; s < DRUM_ENGINE_SAMPLE_COUNT; ++s)
        {
            const int note = kFirstNote + s;
            if (kind == Voice::sampler)
            {
                BankReader reader (bank.samples[s], bank.sample_length[s], bank.sample_rate);
                juce::BigInteger notes;
                notes.setBit (note);
                synth.addSound (new juce::SamplerSound ("s" + juce::String (s), reader, notes, note, 0.0, 0.0, 10.0));
            }
            else
            {
                synth.addSound (new BankSound (bank.samples[s], bank.sample_length[s], note));
            }
        }
        synth.setCurrentPlaybackSampleRate (bank.sample_rate);
    }

    juce::Synthesiser synth;
};

// The stream as MIDI, block by block. Each sound's successive hits take
// successive channels, so that a retrigger of a still-sounding note does not
// cut it (the Synthesiser stops a voice playing the same note on the same
// channel): sixteen hits of one sound can overlap.
std::vector<juce::MidiBuffer> streamAsMidi (const bench::HitStream& stream)
{
    std::vector<juce::MidiBuffer> blocks ((size_t) stream.blocks);
    int perSound[DRUM_ENGINE_SAMPLE_COUNT] = {};
    for (const auto& h : stream.hits)
    {
        const int channel = 1 + (perSound[h.sample]++ % 16);
        blocks[(size_t) h.block].addEvent (
            juce::MidiMessage::noteOn (channel, kFirstNote + h.sample, (juce::uint8) h.velocity), 0);
    }
    return blocks;
}

// The output stage as a JUCE developer would write it after the synth.
float outputStage (float* x, int n, float volume, float peak, float decay)
{
    for (int i = 0; i < n; ++i)
    {
        const float y = std::tanh (x[i] * 0.9f) * volume;
        const float level = std::abs (y);
        peak = level > peak ? level : peak * decay;
        x[i] = y;
    }
    return peak;
}

void setRealtime (benchmark::State& state, const bench::HitStream& stream)
{
    const double seconds = stream.blocks * (double) stream.blockFrames / kRate;
    state.counters["x_realtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["voices"] = stream.meanVoices;
}

// ---------------------------------------------------------------------------
// 5. Same hits, same buffers, same blocks: ours, then the baselines

void BM_Compare_Ours (benchmark::State& state)
{
    const int blockFrames = (int) state.range (0);
    const auto stream = bench::makeRingingStream (kRate, blockFrames, kVoices, kSegmentSeconds);
    DrumEngine* e = drum_engine_create (kRate);
    std::vector<float> out ((size_t) blockFrames);
    for (auto _ : state)
    {
        bench::silence (e);
        bench::renderStream (e, stream, out.data(), blockFrames);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setRealtime (state, stream);
    drum_engine_destroy (e);
}

void runBaseline (benchmark::State& state, Voice kind, bool withOutputStage)
{
    const int blockFrames = (int) state.range (0);
    const auto stream = bench::makeRingingStream (kRate, blockFrames, kVoices, kSegmentSeconds);
    DrumEngine* bank = drum_engine_create (kRate);
    Baseline base (*bank, kind);
    const auto midi = streamAsMidi (stream);
    juce::AudioBuffer<float> buffer (1, blockFrames);
    const float decay = (float) std::pow (0.9995, 44100.0 / kRate);
    float peak = 0.0f;

    // How many voices the Synthesiser really keeps sounding on this stream.
    double sounding = 0;
    for (int b = 0; b < stream.blocks; ++b)
    {
        buffer.clear();
        base.synth.renderNextBlock (buffer, midi[(size_t) b], 0, blockFrames);
        for (int v = 0; v < base.synth.getNumVoices(); ++v)
            sounding += base.synth.getVoice (v)->isVoiceActive();
    }

    for (auto _ : state)
    {
        base.synth.allNotesOff (0, false);
        peak = 0.0f;
        for (int b = 0; b < stream.blocks; ++b)
        {
            buffer.clear();
            base.synth.renderNextBlock (buffer, midi[(size_t) b], 0, blockFrames);
            if (withOutputStage)
                peak = outputStage (buffer.getWritePointer (0), blockFrames, 1.0f, peak, decay);
        }
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
        benchmark::DoNotOptimize (peak);
        benchmark::ClobberMemory();
    }
    setRealtime (state, stream);
    state.counters["synth_voices"] = sounding / stream.blocks;
    drum_engine_destroy (bank);
}

void BM_Compare_JuceSampler (benchmark::State& state) { runBaseline (state, Voice::sampler, true); }
void BM_Compare_JuceSamplerNoOutputStage (benchmark::State& state) { runBaseline (state, Voice::sampler, false); }
void BM_Compare_JuceMinimalVoice (benchmark::State& state) { runBaseline (state, Voice::minimal, true); }

BENCHMARK (BM_Compare_Ours)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Compare_JuceSampler)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Compare_JuceSamplerNoOutputStage)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Compare_JuceMinimalVoice)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);

}  // namespace
