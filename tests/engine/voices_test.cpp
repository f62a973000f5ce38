// Engine record, voice pool, live hits and the render loop.

#include "drum_engine_ptr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{

class Voices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        e = drum_engine_create (44100.0);
        ASSERT_NE (e, nullptr);
    }
    void TearDown() override { drum_engine_destroy (e); }

    void render (int frames)
    {
        std::vector<float> out ((size_t) (frames > 0 ? frames : 1));
        drum_engine_render (e, out.data(), nullptr, frames);
    }

    int active_count() const
    {
        int n = 0;
        for (const DrumVoice& v : e->voices)
            n += v.active;
        return n;
    }

    // Puts a voice straight into a slot, as if it had played `frame` frames.
    void put_voice (int slot, int sample, int frame) { e->voices[slot] = DrumVoice { sample, frame, 1.0f, 1 }; }

    DrumEngine* e = nullptr;
};

// ---------------------------------------------------------------------------
// Creation

TEST (EngineCreate, AcceptsOnlyRatesFrom8000To384000)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double rate;
        bool ok;
    } cases[] = {
        { 7999.9, false }, { 384000.1, false }, { nan, false },   { -44100.0, false },
        { 0.0, false },    { inf, false },      { 8000.0, true }, { 384000.0, true },
    };
    for (const auto& c : cases)
    {
        DrumEngine* e = drum_engine_create (c.rate);
        EXPECT_EQ (e != nullptr, c.ok) << "rate " << c.rate;
        if (e != nullptr)
        {
            EXPECT_EQ (e->sample_rate, c.rate);
            for (int i = 0; i < DRUM_ENGINE_SAMPLE_COUNT; ++i)
                EXPECT_NE (e->samples[i], nullptr) << "sample " << i;
        }
        drum_engine_destroy (e);
    }
    drum_engine_destroy (nullptr);  // ignored
}

TEST_F (Voices, FreshRecordIsStoppedEmptyAndQuiet)
{
    EXPECT_EQ (drum_engine_playing (e), 0);
    EXPECT_EQ (drum_engine_recording (e), 0);
    EXPECT_EQ (drum_engine_click_on (e), 1);
    EXPECT_EQ (drum_engine_quantize_on (e), 1);
    EXPECT_EQ (drum_engine_tempo (e), 100);
    EXPECT_EQ (e->tempo_bpm, 100.0);
    EXPECT_EQ (drum_engine_event_count (e), 0);
    EXPECT_EQ (drum_engine_position (e), 0.0);
    EXPECT_EQ (e->master_volume, 1.0f);
    EXPECT_EQ (drum_engine_peak (e), 0.0f);
    EXPECT_EQ (drum_engine_change_count (e), 0);
    EXPECT_EQ (e->play_index, 0);
    EXPECT_EQ (e->loop_pass, 0);
    EXPECT_EQ (e->beat_pending, 0);
    EXPECT_EQ (e->host_was_playing, 0);
    for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        EXPECT_EQ (drum_engine_pad_hits (e, p), 0) << "pad " << p;
    EXPECT_EQ (active_count(), 0);
}

TEST_F (Voices, TempoGetterRoundsHalfUp)
{
    const struct
    {
        double bpm;
        int shown;
    } cases[] = { { 120.5, 121 }, { 120.49, 120 }, { 99.5, 100 }, { 40.0, 40 } };
    for (const auto& c : cases)
    {
        e->tempo_bpm = c.bpm;
        EXPECT_EQ (drum_engine_tempo (e), c.shown) << c.bpm;
    }
}

// ---------------------------------------------------------------------------
// Voice allocation

TEST_F (Voices, StartTakesLowestFreeSlot)
{
    put_voice (0, DRUM_PAD_CRASH, 10);
    put_voice (1, DRUM_PAD_CRASH, 10);
    put_voice (3, DRUM_PAD_CRASH, 10);
    drum_engine_play_sample (e, DRUM_PAD_SNARE, 0.5f);
    const DrumVoice& v = e->voices[2];
    EXPECT_EQ (v.active, 1);
    EXPECT_EQ (v.sample, DRUM_PAD_SNARE);
    EXPECT_EQ (v.frame, 0);
    EXPECT_EQ (v.gain, 0.5f);
    EXPECT_EQ (active_count(), 4);
}

TEST_F (Voices, FullPoolStealsTheVoiceWithTheGreatestFrame)
{
    const struct
    {
        const char* what;
        int oldest[2];  // slots holding the greatest frame (-1: unused)
        int stolen;
    } cases[] = {
        { "single oldest in the middle", { 9, -1 }, 9 },
        { "two equal oldest: lower index", { 7, 12 }, 7 },
        { "oldest in the last slot", { 31, -1 }, 31 },
        { "oldest in the first slot", { 0, 20 }, 0 },
    };
    for (const auto& c : cases)
    {
        for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i)
            put_voice (i, DRUM_PAD_CRASH, 100 + i);  // below 5000 everywhere
        for (int slot : c.oldest)
            if (slot >= 0)
                put_voice (slot, DRUM_PAD_RIDE, 5000);

        drum_engine_play_sample (e, DRUM_PAD_KICK, 0.25f);

        EXPECT_EQ (active_count(), DRUM_ENGINE_VOICE_COUNT) << c.what;
        for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i)
        {
            const DrumVoice& v = e->voices[i];
            if (i == c.stolen)
            {
                EXPECT_EQ (v.sample, DRUM_PAD_KICK) << c.what;
                EXPECT_EQ (v.frame, 0) << c.what;
                EXPECT_EQ (v.gain, 0.25f) << c.what;
            }
            else
            {
                EXPECT_NE (v.sample, DRUM_PAD_KICK) << c.what << ", slot " << i;
            }
        }
    }
}

TEST_F (Voices, StealingPicksTheOldestAmongVoicesStartedInOrder)
{
    // Voices started one frame apart: slot 0 is the oldest, then slot 1.
    for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i)
    {
        drum_engine_play_sample (e, DRUM_PAD_CRASH, 1.0f);
        render (1);
    }
    drum_engine_play_sample (e, DRUM_PAD_CLAP, 1.0f);
    EXPECT_EQ (e->voices[0].sample, DRUM_PAD_CLAP);
    drum_engine_play_sample (e, DRUM_PAD_SNARE, 1.0f);
    EXPECT_EQ (e->voices[1].sample, DRUM_PAD_SNARE);
    EXPECT_EQ (e->voices[2].sample, DRUM_PAD_CRASH);
}

TEST_F (Voices, ClosedHatChokesEveryOpenHatAndTakesTheFreedSlot)
{
    put_voice (0, DRUM_PAD_KICK, 50);
    put_voice (1, DRUM_PAD_OPEN_HAT, 40);
    put_voice (2, DRUM_PAD_SNARE, 30);
    put_voice (3, DRUM_PAD_OPEN_HAT, 20);

    drum_engine_play_sample (e, DRUM_PAD_CLOSED_HAT, 1.0f);

    EXPECT_EQ (e->voices[0].sample, DRUM_PAD_KICK);
    EXPECT_EQ (e->voices[0].active, 1);
    EXPECT_EQ (e->voices[1].sample, DRUM_PAD_CLOSED_HAT);  // lowest slot just freed
    EXPECT_EQ (e->voices[1].frame, 0);
    EXPECT_EQ (e->voices[1].active, 1);
    EXPECT_EQ (e->voices[2].active, 1);
    EXPECT_EQ (e->voices[3].active, 0);
    EXPECT_EQ (active_count(), 3);
}

TEST_F (Voices, ChokeFreesSlotsEvenInAFullPool)
{
    for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i)
        put_voice (i, DRUM_PAD_CRASH, 10);
    put_voice (5, DRUM_PAD_OPEN_HAT, 1);  // the youngest: would never be stolen
    put_voice (9, DRUM_PAD_CRASH, 900);   // the oldest

    drum_engine_play_sample (e, DRUM_PAD_CLOSED_HAT, 1.0f);

    EXPECT_EQ (e->voices[5].sample, DRUM_PAD_CLOSED_HAT);
    EXPECT_EQ (e->voices[9].sample, DRUM_PAD_CRASH);
    EXPECT_EQ (e->voices[9].active, 1);
}

TEST_F (Voices, OpenHatAndRetriggersChokeNothing)
{
    put_voice (0, DRUM_PAD_CLOSED_HAT, 5);
    put_voice (1, DRUM_PAD_OPEN_HAT, 5);
    drum_engine_play_sample (e, DRUM_PAD_OPEN_HAT, 1.0f);

    EXPECT_EQ (e->voices[0].active, 1);  // the closed hat keeps sounding
    EXPECT_EQ (e->voices[0].sample, DRUM_PAD_CLOSED_HAT);
    EXPECT_EQ (e->voices[1].active, 1);  // voices of one pad overlap
    EXPECT_EQ (e->voices[1].frame, 5);
    EXPECT_EQ (e->voices[2].sample, DRUM_PAD_OPEN_HAT);
    EXPECT_EQ (e->voices[2].active, 1);
}

TEST_F (Voices, VoicePlaysExactlyItsSampleLength)
{
    const int length = e->sample_length[DRUM_SAMPLE_PLAIN_CLICK];
    ASSERT_EQ (length, 1323);
    drum_engine_play_sample (e, DRUM_SAMPLE_PLAIN_CLICK, 1.0f);

    std::vector<float> out ((size_t) length + 5, -7.0f);
    drum_engine_render (e, out.data(), nullptr, length - 1);
    EXPECT_EQ (e->voices[0].active, 1);
    EXPECT_EQ (e->voices[0].frame, length - 1);

    drum_engine_render (e, out.data() + length - 1, nullptr, 1);
    EXPECT_EQ (e->voices[0].active, 0);  // free right after its last frame
    drum_engine_render (e, out.data() + length, nullptr, 5);
    EXPECT_EQ (active_count(), 0);

    // Each frame of the click went through the output stage once, in order;
    // after the last one the mix is silent.
    const float* click = e->samples[DRUM_SAMPLE_PLAIN_CLICK];
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (out[(size_t) i], std::tanh (click[i] * 0.9f), 1e-6f) << "frame " << i;  // vector tanh: within 1e-6
    for (int i = length; i < length + 5; ++i)
        EXPECT_EQ (out[(size_t) i], 0.0f) << "frame " << i;

    // The freed slot is the first one taken again.
    drum_engine_play_sample (e, DRUM_PAD_KICK, 1.0f);
    EXPECT_EQ (e->voices[0].sample, DRUM_PAD_KICK);
}

TEST_F (Voices, MixSumsGainedVoicesThenSaturatesAndScales)
{
    drum_engine_play_sample (e, DRUM_PAD_KICK, 0.5f);
    drum_engine_play_sample (e, DRUM_PAD_SNARE, 0.25f);
    drum_engine_set_volume (e, 0.75f);

    float out[3];
    drum_engine_render (e, out, nullptr, 3);
    const float* kick = e->samples[DRUM_PAD_KICK];
    const float* snare = e->samples[DRUM_PAD_SNARE];
    for (int i = 0; i < 3; ++i)
    {
        const float sum = snare[i] * 0.25f + kick[i] * 0.5f;
        const float want = std::tanh (sum * 0.9f) * 0.75f;
        EXPECT_NEAR (out[i], want, 1e-7f) << "frame " << i;
        EXPECT_NE (out[i], 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Render frame rules and the meter

TEST_F (Voices, ZeroOrNegativeFrameCountDoesNothing)
{
    drum_engine_play_sample (e, DRUM_PAD_KICK, 1.0f);
    e->peak = 0.5f;
    for (int frames : { 0, -1, INT_MIN })
    {
        float out[2] = { -3.0f, -3.0f };
        float out2[2] = { -4.0f, -4.0f };
        drum_engine_render (e, out, out2, frames);
        EXPECT_EQ (out[0], -3.0f);
        EXPECT_EQ (out2[0], -4.0f);
        EXPECT_EQ (e->voices[0].frame, 0);
        EXPECT_EQ (e->peak, 0.5f);
    }
}

TEST (RenderOutputs, SecondOutputGetsACopyUnlessNullOrAliased)
{
    // Three records at one rate render the same snare hit three ways.
    DrumEnginePtr a (drum_engine_create (44100.0));
    DrumEnginePtr b (drum_engine_create (44100.0));
    DrumEnginePtr c (drum_engine_create (44100.0));
    ASSERT_TRUE (a && b && c);
    for (DrumEngine* e : { a.get(), b.get(), c.get() })
        drum_engine_play_sample (e, DRUM_PAD_SNARE, 1.0f);

    float mono[16], out[16], out2[17], same[16];
    drum_engine_render (a.get(), mono, nullptr, 16);
    for (float& x : out2)
        x = -9.0f;
    drum_engine_render (b.get(), out, out2, 16);
    drum_engine_render (c.get(), same, same, 16);

    EXPECT_NE (mono[0], 0.0f);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (out[i], mono[i]) << i;
        EXPECT_EQ (out2[i], mono[i]) << i;
        EXPECT_EQ (same[i], mono[i]) << i;
    }
    EXPECT_EQ (out2[16], -9.0f);
}

TEST (PeakMeter, DecaysByTheRateScaledFactorWhenSilent)
{
    // 0.9995^(44100 / rate), rounded to float (values worked out separately).
    const struct
    {
        double rate;
        float factor;
    } cases[] = {
        { 44100.0, 0.999499977f },
        { 48000.0, 0.999540627f },
        { 8000.0, 0.997246861f },
        { 384000.0, 0.999942541f },
    };
    for (const auto& c : cases)
    {
        DrumEngine* e = drum_engine_create (c.rate);
        ASSERT_NE (e, nullptr);
        e->peak = 1.0f;
        float out[3] = { 1.0f, 1.0f, 1.0f };
        drum_engine_render (e, out, nullptr, 1);
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (drum_engine_peak (e), c.factor) << "rate " << c.rate;

        drum_engine_render (e, out, nullptr, 2);
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (out[1], 0.0f);
        EXPECT_EQ (drum_engine_peak (e), c.factor * c.factor * c.factor) << "rate " << c.rate;
        drum_engine_destroy (e);
    }
}

// In silence the meter falls through the subnormals to where the decay no
// longer moves it (a subnormal that rounds back to itself; 0 with denormals
// flushed, as in the plug-in) and stays: every block matches the per-frame
// rule exactly.
TEST (PeakMeter, FallsToItsRestingValueInSilenceLikeThePerFrameRule)
{
#if defined(__SSE2__) || defined(_M_X64)
    const unsigned csr = _mm_getcsr();
    for (const unsigned mode : { 0u, 0x8040u })
    {  // as is; flush-to-zero and denormals-are-zero
        _mm_setcsr ((csr & ~0x8040u) | mode);
#else
    {
#endif
        DrumEngine* e = drum_engine_create (8000.0);
        ASSERT_NE (e, nullptr);
        e->peak = 1.0f;
        float want = 1.0f;
        const float decay = 0.997246861f;  // 0.9995^(44100 / 8000)
        std::vector<float> out (500);
        // 40000 frames at 8 kHz: 1.0 falls below the smallest normal float
        // after about 31700, to its resting value about 6000 later.
        for (int block = 0; block < 80; ++block)
        {
            drum_engine_render (e, out.data(), nullptr, (int) out.size());
            for (size_t i = 0; i < out.size(); ++i)
                want = 0.0f > want ? 0.0f : want * decay;
            ASSERT_EQ (drum_engine_peak (e), want) << "block " << block;
        }
        EXPECT_EQ (want * decay, want) << "did not come to rest";
        EXPECT_LT (want, std::numeric_limits<float>::min()) << "rests below the normal floats";
        drum_engine_destroy (e);
    }
#if defined(__SSE2__) || defined(_M_X64)
    _mm_setcsr (csr);
#endif
}

TEST_F (Voices, PeakJumpsToALouderOutputAndOtherwiseDecays)
{
    drum_engine_play_sample (e, DRUM_PAD_KICK, 1.0f);
    float out[1];
    drum_engine_render (e, out, nullptr, 1);
    ASSERT_NE (out[0], 0.0f);
    EXPECT_EQ (drum_engine_peak (e), std::fabs (out[0]));

    // A meter above the output only decays, whatever the frame holds.
    e->peak = 1.0f;
    drum_engine_render (e, out, nullptr, 1);
    ASSERT_LT (std::fabs (out[0]), 0.999499977f);
    EXPECT_EQ (drum_engine_peak (e), 0.999499977f);
}

TEST (Output, NeverExceedsTheVolume)
{
    DrumEngine* e = drum_engine_create (48000.0);
    ASSERT_NE (e, nullptr);
    for (float volume : { 1.5f, 1.0f, 0.3f })
    {
        drum_engine_set_volume (e, volume);
        // Every sound, stacked three deep at full gain: hard saturation.
        for (int round = 0; round < 3; ++round)
            for (int s = 0; s < DRUM_ENGINE_SAMPLE_COUNT; ++s)
                drum_engine_play_sample (e, s, 1.0f);
        std::vector<float> out (6000);
        drum_engine_render (e, out.data(), nullptr, (int) out.size());
        float loudest = 0.0f;
        for (float y : out)
        {
            ASSERT_LE (std::fabs (y), volume);
            loudest = std::fmax (loudest, std::fabs (y));
        }
        EXPECT_GT (loudest, 0.9f * volume);
        EXPECT_LE (drum_engine_peak (e), volume);
    }
    drum_engine_destroy (e);
}

// ---------------------------------------------------------------------------
// Volume

TEST_F (Voices, VolumeIsClampedToZeroThroughOnePointFive)
{
    const struct
    {
        float in;
        float stored;
    } cases[] = { { -0.2f, 0.0f }, { 2.0f, 1.5f }, { 0.7f, 0.7f },   { 0.0f, 0.0f },
                  { 1.5f, 1.5f },  { 1.4f, 1.4f }, { -1e30f, 0.0f }, { 1e30f, 1.5f } };
    for (const auto& c : cases)
    {
        drum_engine_set_volume (e, c.in);
        EXPECT_EQ (e->master_volume, c.stored) << c.in;
    }
    EXPECT_EQ (drum_engine_change_count (e), 0);
}

TEST_F (Voices, NanVolumeIsIgnored)
{
    drum_engine_set_volume (e, 0.6f);
    drum_engine_set_volume (e, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (e->master_volume, 0.6f);
}

// ---------------------------------------------------------------------------
// Live hits and counters

TEST_F (Voices, HitGainFollowsTheClampedVelocityCurve)
{
    // (v / 127)^1.3 in float, worked out separately.
    const struct
    {
        int velocity;
        float gain;
    } cases[] = {
        { 0, 0.00184100622f }, { -40, 0.00184100622f }, { 1, 0.00184100622f },
        { 64, 0.410288304f },  { 100, 0.732917607f },   { 127, 1.0f },
        { 200, 1.0f },         { INT_MAX, 1.0f },       { INT_MIN, 0.00184100622f },
    };
    for (const auto& c : cases)
    {
        for (DrumVoice& v : e->voices)
            v.active = 0;
        drum_engine_hit (e, DRUM_PAD_MID_TOM, c.velocity);
        EXPECT_EQ (e->voices[0].active, 1);
        EXPECT_EQ (e->voices[0].sample, DRUM_PAD_MID_TOM);
        EXPECT_FLOAT_EQ (e->voices[0].gain, c.gain) << "velocity " << c.velocity;
    }
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_MID_TOM), 9);
}

TEST_F (Voices, HitOnAPadOutOfRangeIsIgnored)
{
    for (int pad : { 10, -1, 11, 12, INT_MIN, INT_MAX })
    {
        drum_engine_hit (e, pad, 100);
        EXPECT_EQ (active_count(), 0) << pad;
    }
    for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        EXPECT_EQ (drum_engine_pad_hits (e, p), 0);
    EXPECT_EQ (drum_engine_change_count (e), 0);
}

TEST_F (Voices, HitSoundsButDoesNotRecordWhileStopped)
{
    e->recording = 1;  // armed, transport stopped
    drum_engine_hit (e, DRUM_PAD_CLAP, 90);
    EXPECT_EQ (e->voices[0].active, 1);
    EXPECT_EQ (drum_engine_event_count (e), 0);
}

TEST_F (Voices, EveryPadStartCountsButClicksDoNot)
{
    const uint32_t noise = e->noise_state;
    drum_engine_play_sample (e, DRUM_SAMPLE_ACCENT_CLICK, 1.0f);
    drum_engine_play_sample (e, DRUM_SAMPLE_PLAIN_CLICK, 1.0f);
    for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        EXPECT_EQ (drum_engine_pad_hits (e, p), 0);
    EXPECT_EQ (drum_engine_change_count (e), 0);  // the fields after pad_hits stay put
    EXPECT_EQ (e->noise_state, noise);
    EXPECT_EQ (active_count(), 2);

    drum_engine_play_sample (e, DRUM_PAD_OPEN_HAT, 0.9f);  // as the sequencer does
    drum_engine_hit (e, DRUM_PAD_OPEN_HAT, 50);
    drum_engine_hit (e, DRUM_PAD_RIDE, 50);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_OPEN_HAT), 2);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_RIDE), 1);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_KICK), 0);
    EXPECT_EQ (drum_engine_pad_hits (e, -1), 0);
    EXPECT_EQ (drum_engine_pad_hits (e, 10), 0);
    EXPECT_EQ (drum_engine_pad_hits (e, INT_MIN), 0);
}

TEST_F (Voices, PadCounterWrapsAtThirtyTwoBits)
{
    e->pad_hits[DRUM_PAD_CRASH] = INT32_MAX;
    drum_engine_hit (e, DRUM_PAD_CRASH, 127);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_CRASH), INT32_MIN);
    drum_engine_hit (e, DRUM_PAD_CRASH, 127);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_CRASH), INT32_MIN + 1);
}

TEST_F (Voices, HitWhileRecordingAndPlayingAlsoWritesTheEvent)
{
    drum_engine_start (e);
    e->recording = 1;
    drum_engine_hit (e, DRUM_PAD_CLAP, 90);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_CLAP), 1);
    ASSERT_EQ (drum_engine_event_count (e), 1);
    EXPECT_EQ (e->events[0].pad, DRUM_PAD_CLAP);
    EXPECT_EQ (e->events[0].velocity, 90);
}

TEST_F (Voices, RenderAdvancesThePlayheadOnlyWhilePlaying)
{
    render (441);
    EXPECT_EQ (drum_engine_position (e), 0.0);
    EXPECT_EQ (active_count(), 0);

    drum_engine_start (e);
    render (1);
    // The downbeat click started inside the frame and was mixed in it.
    EXPECT_EQ (e->voices[0].sample, DRUM_SAMPLE_ACCENT_CLICK);
    EXPECT_EQ (e->voices[0].frame, 1);

    // 100 BPM at 44100 Hz: 160 ticks per second, so 441 frames are 1.6 ticks.
    render (440);
    EXPECT_NEAR (drum_engine_position (e), 1.6, 1e-9);
}

// ---------------------------------------------------------------------------
// MIDI note map

TEST (NoteMap, GeneralMidiDrumNotesMapToPads)
{
    const int expected[25] = {
        0,  0,            // 35, 36 bass drums
        1,  1, 7,  1,     // 37 side stick, 38 snare, 39 clap, 40 electric snare
        6,  2, 6,  2,     // 41 low floor tom, 42 closed hat, 43 high floor tom, 44 pedal hat
        5,  3, 5,  4,     // 45 low tom, 46 open hat, 47 low-mid tom, 48 hi-mid tom
        8,  4, 9,  8, 9,  // 49 crash 1, 50 high tom, 51 ride 1, 52 chinese, 53 ride bell
        -1, 8, -1, 8,     // 54 tambourine, 55 splash, 56 cowbell, 57 crash 2
        -1, 9,            // 58 vibraslap, 59 ride 2
    };
    for (int note = 35; note <= 59; ++note)
        EXPECT_EQ (drum_engine_pad_for_note (note), expected[note - 35]) << "note " << note;
    for (int note : { 34, 60, 0, -1, 127, 128, INT_MIN, INT_MAX })
        EXPECT_EQ (drum_engine_pad_for_note (note), -1) << "note " << note;
}

}  // namespace
