// The hits the render benchmarks replay: the same stream for our engine and
// for the JUCE baselines, so both sides do the same work.

#ifndef TALLOWMERE_BENCH_HIT_STREAM_H
#define TALLOWMERE_BENCH_HIT_STREAM_H

#include "drum_engine.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace bench
{

struct Hit
{
    int block;     // block index within the segment; the hit lands at its first frame
    int sample;    // 0..11: the ten pads and the two clicks
    int velocity;  // 1..127
};

struct HitStream
{
    double rate = 0;
    int blockFrames = 0;
    int blocks = 0;
    std::vector<Hit> hits;
    double meanVoices = 0;  // voices sounding per frame, averaged over the segment
};

inline int activeVoices (const DrumEngine* e)
{
    int n = 0;
    for (const DrumVoice& v : e->voices)
        n += v.active;
    return n;
}

// Starts one hit the way the engine's callers do: pads as live hits, the
// clicks as the metronome starts them.
inline void startHit (DrumEngine* e, int sample, int velocity)
{
    if (sample < DRUM_ENGINE_PAD_COUNT)
        drum_engine_hit (e, sample, velocity);
    else
        drum_engine_play_sample (e, sample, 1.0f);
}

// A segment in which `voices` voices ring: at the start of every block, the
// twelve sounds in turn are started until that many sound again (voices end,
// and a closed hi-hat cuts the open one). Worked out once on an engine of its
// own, before any timing.
inline HitStream makeRingingStream (double rate, int blockFrames, int voices, double seconds)
{
    HitStream s;
    s.rate = rate;
    s.blockFrames = blockFrames;
    s.blocks = (int) (seconds * rate / blockFrames);
    if (voices <= 0)
        return s;
    DrumEngine* e = drum_engine_create (rate);
    std::vector<float> out ((size_t) blockFrames);
    int next = 0;
    double sounding = 0;
    for (int b = 0; b < s.blocks; ++b)
    {
        while (activeVoices (e) < voices)
        {
            const int sample = next % DRUM_ENGINE_SAMPLE_COUNT;
            const int velocity = sample < DRUM_ENGINE_PAD_COUNT ? 60 + (next * 37) % 68 : 127;
            s.hits.push_back ({ b, sample, velocity });
            startHit (e, sample, velocity);
            ++next;
        }
        // Voices ending inside the block count for the frames they sound.
        for (const DrumVoice& v : e->voices)
        {
            if (! v.active)
                continue;
            const int left = e->sample_length[v.sample] - v.frame;
            sounding += left < blockFrames ? left : blockFrames;
        }
        drum_engine_render (e, out.data(), nullptr, blockFrames);
    }
    s.meanVoices = sounding / ((double) s.blocks * blockFrames);
    drum_engine_destroy (e);
    return s;
}

// Denormals flushed to zero for the scope, as the plug-in's audio callback
// has them (x86: MXCSR's flush-to-zero and denormals-are-zero bits).
struct ScopedFlushDenormals
{
#if defined(__SSE2__) || defined(_M_X64)
    ScopedFlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
    unsigned saved;
#endif
};

// Back to an empty pool and a quiet meter, as at the start of the stream.
inline void silence (DrumEngine* e)
{
    std::memset (e->voices, 0, sizeof e->voices);
    e->peak = 0.0f;
}

// The stream through the engine once: each block's hits, then its render.
inline void renderStream (DrumEngine* e, const HitStream& stream, float* out, int blockFrames)
{
    size_t h = 0;
    for (int b = 0; b < stream.blocks; ++b)
    {
        for (; h < stream.hits.size() && stream.hits[h].block == b; ++h)
            startHit (e, stream.hits[h].sample, stream.hits[h].velocity);
        drum_engine_render (e, out, nullptr, blockFrames);
    }
}

}  // namespace bench

#endif
