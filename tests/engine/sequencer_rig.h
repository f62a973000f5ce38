// Shared fixture for the sequencer, transport and blob tests: an engine that
// is rendered one frame at a time while every voice start is logged.

#ifndef TALLOWMERE_TESTS_SEQUENCER_RIG_H
#define TALLOWMERE_TESTS_SEQUENCER_RIG_H

#include "engine_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace seqtest
{

// At 12800 Hz and 125 BPM the playhead moves exactly 1/64 tick per frame, so
// tick T of a pass started at 0 is reached on frame 64 * T (counting from 1)
// with no rounding at all. The loop lasts 768 * 64 = 49152 frames.
constexpr double kExactRate = 12800.0;
constexpr int kExactTempo = 125;
constexpr int kFramesPerTick = 64;
constexpr int64_t kFramesPerLoop = 768 * kFramesPerTick;

struct VoiceStart
{
    int64_t frame;  // render frame (from 0) in which the voice first sounded
    int slot;
    int sample;
    float gain;
};

class Rig
{
public:
    explicit Rig (double rate = kExactRate) : engine_ (drum_engine_create (rate)) {}

    DrumEngine* e() const { return engine_.get(); }
    bool ok() const { return engine_ != nullptr; }

    // Renders n frames one by one. A voice with frame 1 after a frame has
    // sounded exactly once, so it began in that frame (live hits and
    // auditions made between calls show up in the frame after them).
    void render (int64_t n)
    {
        float out = 0.0f;
        for (int64_t i = 0; i < n; ++i)
        {
            drum_engine_render (engine_.get(), &out, nullptr, 1);
            for (int k = 0; k < DRUM_ENGINE_VOICE_COUNT; ++k)
            {
                const DrumVoice& v = engine_->voices[k];
                if (v.active && v.frame == 1)
                    starts_.push_back ({ frame_, k, v.sample, v.gain });
            }
            ++frame_;
        }
    }

    int64_t frame() const { return frame_; }
    const std::vector<VoiceStart>& starts() const { return starts_; }
    void forget_starts() { starts_.clear(); }

    // Frames, relative to `since`, in which voices of `sample` started.
    std::vector<int64_t> frames_of (int sample, int64_t since = 0) const
    {
        std::vector<int64_t> r;
        for (const VoiceStart& s : starts_)
            if (s.sample == sample && s.frame >= since)
                r.push_back (s.frame - since);
        return r;
    }

private:
    DrumEnginePtr engine_;
    int64_t frame_ = 0;
    std::vector<VoiceStart> starts_;
};

// An engine at the exact rate and tempo, metronome off unless asked.
inline void make_exact (Rig& rig, bool click = false)
{
    ASSERT_TRUE (rig.ok());
    drum_engine_set_tempo (rig.e(), kExactTempo);
    drum_engine_set_click (rig.e(), click ? 1 : 0);
}

// Fills the pattern to capacity: pads 0..4 on every tick, pad 5 on ticks
// 0..255, pads 6..9 without events.
inline void fill_pattern (DrumEngine* e)
{
    for (int i = 0; e->event_count < DRUM_ENGINE_MAX_EVENTS; ++i)
        drum_engine_insert_event (e, i / 768, i % 768, 100, -1);
}

}  // namespace seqtest

#endif
