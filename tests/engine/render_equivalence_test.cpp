// The block render against the straightforward per-sample render it replaced,
// once per instruction set this CPU runs.
//
// The reference below is that loop: per frame the sequencer advance, the mix
// in slot order, the output stage, the meter, the outputs. It runs on records
// built the same way and driven by the same randomized stream of hits,
// steals, chokes, pattern edits, transport moves, tempo changes, host jumps
// and block sizes. Two comparisons:
//  - with the engine's own tanh per frame, every output sample, the meter and
//    every field of the record must be bit-identical: this pins the mix order
//    (slot order, no fused multiply-add), the fused tiles, the meter's
//    arithmetic and the sequencer splitting;
//  - with the C library's tanhf per frame (the render as specified), every
//    output within kOutputTolerance and every field exactly equal, the meter
//    within kMeterTolerance (relative). Where a level came within kTieGap of
//    the peak, the two meters may take different branches for outputs that
//    differ in their last bits (one has |y| > peak, the other not: one decay
//    step apart, until the next louder frame); that block's meter is not
//    compared and the reference meter continues from the engine's.

#include "engine_support.h"
#include "simd_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#if defined(__clang__)
#define REFERENCE_ARITHMETIC
#elif defined(__GNUC__)
// Each product and sum rounded on its own, as written.
#define REFERENCE_ARITHMETIC __attribute__ ((optimize ("fp-contract=off")))
#else
#define REFERENCE_ARITHMETIC
#endif

namespace
{

// Against the per-sample render with the C library's tanhf.
const double kOutputTolerance = 1e-6;  // every output sample, absolute
const double kMeterTolerance = 1e-6;   // the meter, relative
const double kTieGap = 3e-6;           // a level this close to the peak (relative) is a tie

enum class Saturation
{
    engine_routine,
    plain_tanhf
};

REFERENCE_ARITHMETIC float saturate (float x, Saturation how)
{
    if (how == Saturation::plain_tanhf)
        return tanhf (x);
    drum_engine_tanh_block (&x, 1);
    return x;
}

// The per-sample render, as it stood before the block render. Returns the
// number of frames whose level came within kTieGap of the peak.
REFERENCE_ARITHMETIC int reference_render (DrumEngine* e, float* out, float* out2, int frames, Saturation how)
{
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    if (frames <= 0 || out == nullptr)
        return 0;

    const float decay = (float) pow (0.9995, 44100.0 / e->sample_rate);
    int ties = 0;
    const double inc = drum_engine_ticks_per_sample (e);
    const bool second = out2 != nullptr && out2 != out;

    for (int i = 0; i < frames; ++i)
    {
        if (e->playing)
            drum_engine_advance (e, inc);

        float sum = 0.0f;
        for (int k = 0; k < DRUM_ENGINE_VOICE_COUNT; ++k)
        {
            DrumVoice& v = e->voices[k];
            if (! v.active)
                continue;
            const float x = e->samples[v.sample][v.frame];
            v.frame += 1;
            sum = x * v.gain + sum;
            if (v.frame >= e->sample_length[v.sample])
                v.active = 0;
        }

        const float y = saturate (sum * 0.9f, how) * e->master_volume;
        const float level = fabsf (y);
        ties += e->peak > 0.0f && std::fabs ((double) level - e->peak) <= kTieGap * e->peak;
        if (level > e->peak)
            e->peak = level;
        else
            e->peak = e->peak * decay;

        out[i] = y;
        if (second)
            out2[i] = y;
    }
    return ties;
}

uint32_t bits (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

uint64_t bits (double x)
{
    uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// The records of the race agree on every field, the meter as `peak` says.
::testing::AssertionResult same_state (const DrumEngine& a, const DrumEngine& b, engine_support::PeakCheck peak)
{
    const std::string differences = engine_support::engineDifferences (a, b, peak, kMeterTolerance);
    if (differences.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences;
}

// Applies one random action to every record of the set, the same action to
// each, then renders one block of random size through the block render (the
// first record) and the reference (the others), and compares.
class Race
{
public:
    Race (double rate, uint32_t seed) : rng (seed)
    {
        fast.reset (drum_engine_create (rate));
        exact.reset (drum_engine_create (rate));
        plain.reset (drum_engine_create (rate));
    }

    bool ok() const { return fast && exact && plain; }

    template <typename Action>
    void apply (Action&& act)
    {
        act (fast.get());
        act (exact.get());
        act (plain.get());
    }

    int uniform (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
    double real (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); }

    // One random thing a host, a player or the editor could do between blocks.
    void random_action()
    {
        const int what = uniform (0, 99);
        if (what < 35)
        {
            const int pad = uniform (0, 9);
            const int velocity = uniform (-5, 140);
            apply ([&] (DrumEngine* e) { drum_engine_hit (e, pad, velocity); });
        }
        else if (what < 45)
        {
            // A burst: more than the pool holds, so voices get stolen; hi-hats
            // in it choke each other.
            const int n = uniform (20, 40);
            for (int i = 0; i < n; ++i)
            {
                const int pad = uniform (0, 4) == 0 ? uniform (2, 3) : uniform (0, 9);
                const int velocity = uniform (1, 127);
                apply ([&] (DrumEngine* e) { drum_engine_hit (e, pad, velocity); });
            }
        }
        else if (what < 48)
        {
            const int sample = uniform (10, 11);
            apply ([&] (DrumEngine* e) { drum_engine_play_sample (e, sample, 1.0f); });
        }
        else if (what < 56)
        {
            const int pad = uniform (0, 9);
            const int step = uniform (0, 31);
            apply ([&] (DrumEngine* e) { drum_engine_toggle_step (e, pad, step); });
        }
        else if (what < 59)
        {
            // Off-grid events, some of them on the same tick.
            const int pad = uniform (0, 9);
            const int tick = uniform (0, 767);
            const int velocity = uniform (0, 255);
            apply ([&] (DrumEngine* e) { drum_engine_insert_event (e, pad, tick, (uint8_t) velocity, -1); });
        }
        else if (what < 63)
        {
            apply ([] (DrumEngine* e) { drum_engine_toggle_play (e); });
        }
        else if (what < 66)
        {
            apply ([] (DrumEngine* e) { drum_engine_toggle_record (e); });
        }
        else if (what < 70)
        {
            const int bpm = uniform (0, 3) == 0 ? uniform (230, 260) : uniform (30, 250);
            apply ([&] (DrumEngine* e) { drum_engine_set_tempo (e, bpm); });
        }
        else if (what < 73)
        {
            const int on = uniform (0, 1);
            apply ([&] (DrumEngine* e) { drum_engine_set_click (e, on); });
        }
        else if (what < 75)
        {
            const int on = uniform (0, 1);
            apply ([&] (DrumEngine* e) { drum_engine_set_quantize (e, on); });
        }
        else if (what < 77)
        {
            const float volume = (float) real (-0.2, 1.7);
            apply ([&] (DrumEngine* e) { drum_engine_set_volume (e, volume); });
        }
        else if (what < 78)
        {
            apply ([] (DrumEngine* e) { drum_engine_clear (e); });
        }
        else if (what < 86)
        {
            // A host: playing or not, at a position that is often right on, or
            // a hair either side of, a beat line, at a tempo of its own.
            const int playing = uniform (0, 5) != 0;
            double ppq = uniform (-8, 40);
            const int near = uniform (0, 3);
            if (near == 1)
                ppq += 1e-9 * uniform (1, 9);
            else if (near == 2)
                ppq -= 1e-9 * uniform (1, 9);
            else if (near == 3)
                ppq += real (0.0, 1.0);
            const double bpm = uniform (0, 4) == 0 ? 0.0 : real (10.0, 500.0);
            apply ([&] (DrumEngine* e) { drum_engine_sync_transport (e, playing, ppq, bpm); });
        }
        else if (what < 90)
        {
            // Fill the loop: every pad on a run of steps, as a busy pattern.
            const int first = uniform (0, 31);
            const int count = uniform (1, 32);
            for (int s = 0; s < count; ++s)
                for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
                    apply ([&] (DrumEngine* e) { drum_engine_toggle_step (e, pad, (first + s) % 32); });
        }
        // Otherwise nothing: the loop just plays on.
    }

    int random_block_size()
    {
        static const int edges[] = { 1, 2, 3, 4, 15, 16, 17, 31, 32, 63, 64, 255, 256, 257, 511, 512, 513, 1024 };
        if (uniform (0, 2) == 0)
            return edges[uniform (0, (int) (sizeof edges / sizeof edges[0]) - 1)];
        return uniform (1, 2000);
    }

    // Renders one block each way and compares; false after a mismatch.
    bool render_and_compare (int frames)
    {
        const int outputs = uniform (0, 2);  // none, a separate one, out itself
        std::vector<float> a1 ((size_t) frames), a2 ((size_t) frames, -9.0f);
        std::vector<float> b1 ((size_t) frames), b2 ((size_t) frames, -9.0f);
        std::vector<float> c1 ((size_t) frames), c2 ((size_t) frames, -9.0f);
        auto second = [&] (std::vector<float>& o1, std::vector<float>& o2) -> float* {
            return outputs == 0 ? nullptr : outputs == 1 ? o2.data() : o1.data();
        };
        drum_engine_render (fast.get(), a1.data(), second (a1, a2), frames);
        reference_render (exact.get(), b1.data(), second (b1, b2), frames, Saturation::engine_routine);
        const int block_ties =
            reference_render (plain.get(), c1.data(), second (c1, c2), frames, Saturation::plain_tanhf);

        for (int i = 0; i < frames; ++i)
        {
            if (bits (a1[(size_t) i]) != bits (b1[(size_t) i]) || bits (a2[(size_t) i]) != bits (b2[(size_t) i]))
            {
                ADD_FAILURE() << "block " << blocks << " frame " << i << " of " << frames << ": " << a1[(size_t) i]
                              << " vs reference " << b1[(size_t) i];
                return false;
            }
            const double d = std::fabs ((double) a1[(size_t) i] - c1[(size_t) i]);
            worst = d > worst ? d : worst;
            if (! (d <= kOutputTolerance)
                || ! (std::fabs ((double) a2[(size_t) i] - c2[(size_t) i]) <= kOutputTolerance))
            {
                ADD_FAILURE() << "block " << blocks << " frame " << i << ": " << a1[(size_t) i]
                              << " vs tanhf reference " << c1[(size_t) i];
                return false;
            }
            sounding += a1[(size_t) i] != 0.0f;
        }
        frames_total += frames;
        ++blocks;
        const auto exact_state = same_state (*fast, *exact, engine_support::PeakCheck::exact);
        const auto plain_state = same_state (
            *fast, *plain, block_ties == 0 ? engine_support::PeakCheck::relative : engine_support::PeakCheck::skip);
        EXPECT_TRUE (exact_state) << "after block " << blocks;
        EXPECT_TRUE (plain_state) << "after block " << blocks << " (tanhf reference)";
        if (block_ties != 0)
        {
            plain->peak = fast->peak;
            ++tied_blocks;
        }
        return exact_state && plain_state;
    }

    DrumEnginePtr fast, exact, plain;
    std::mt19937 rng;
    int blocks = 0;
    int tied_blocks = 0;
    int64_t frames_total = 0;
    int64_t sounding = 0;
    double worst = 0.0;
};

struct RaceCase
{
    double rate;
    uint32_t seed;
    int blocks;
};

class RenderEquivalence : public ::testing::TestWithParam<std::tuple<int64_t, RaceCase>>
{
protected:
    RenderEquivalence() : forced (std::get<0> (GetParam())) {}
    simdtest::ForcedPath forced;
};

TEST_P (RenderEquivalence, LongRandomizedRunMatchesThePerSampleRender)
{
    const RaceCase c = std::get<1> (GetParam());
    Race race (c.rate, c.seed);
    ASSERT_TRUE (race.ok());

    int64_t fired_starts = 0;
    for (int b = 0; b < c.blocks; ++b)
    {
        const int actions = race.uniform (0, 3);
        for (int i = 0; i < actions; ++i)
            race.random_action();
        int32_t before = 0;
        for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
            before += race.fast->pad_hits[p];
        if (! race.render_and_compare (race.random_block_size()))
            return;
        int32_t after = 0;
        for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
            after += race.fast->pad_hits[p];
        fired_starts += after - before;  // voices the sequencer started inside blocks
    }
    // The run must have exercised what it claims: sound, voices started by
    // the sequencer inside blocks, a full pool.
    EXPECT_GT (race.sounding, race.frames_total / 4);
    EXPECT_GT (fired_starts, 100);
    // Most blocks hold no tie (about one in twenty does): the meter was
    // compared against the tanhf render in the rest.
    EXPECT_LT (race.tied_blocks, race.blocks / 4);
    RecordProperty ("worst_vs_tanhf", std::to_string (race.worst));
    RecordProperty ("tied_blocks", race.tied_blocks);
}

std::string race_name (const ::testing::TestParamInfo<std::tuple<int64_t, RaceCase>>& info)
{
    const RaceCase& c = std::get<1> (info.param);
    return simdtest::name (std::get<0> (info.param)) + "_" + std::to_string ((int) c.rate) + "Hz_seed"
           + std::to_string (c.seed);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, RenderEquivalence,
    ::testing::Combine (::testing::ValuesIn (simdtest::paths()),
                        ::testing::Values (RaceCase { 44100.0, 1u, 3000 }, RaceCase { 48000.0, 2u, 3000 },
                                           RaceCase { 8000.0, 3u, 3000 }, RaceCase { 96000.0, 4u, 1500 },
                                           RaceCase { 22050.0, 5u, 3000 }, RaceCase { 48000.0, 6u, 3000 })),
    race_name);

using RenderEquivalenceScenes = simdtest::PerPath;

// A steady busy loop (every pad on every step, metronome on, fastest tempo),
// rendered in odd block sizes across many loop passes: events and clicks fall
// at every position inside blocks, and the pool is full and stealing.
TEST_P (RenderEquivalenceScenes, BusyLoopEveryPadOnEveryStepForManyPasses)
{
    Race race (8000.0, 11u);
    ASSERT_TRUE (race.ok());
    race.apply ([] (DrumEngine* e) {
        for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
            for (int step = 0; step < DRUM_ENGINE_STEPS_PER_LOOP; ++step)
                drum_engine_toggle_step (e, pad, step);
        drum_engine_set_tempo (e, 240);
        drum_engine_toggle_play (e);
    });
    ASSERT_EQ (race.fast->event_count, 320);
    // 240 BPM at 8000 Hz: 0.048 ticks a frame, one loop in 16000 frames.
    const int32_t pass0 = race.fast->loop_pass;
    int steals = 0;
    while (race.frames_total < 16000 * 12)
    {
        int busy = 0;
        for (const DrumVoice& v : race.fast->voices)
            busy += v.active;
        steals += busy == DRUM_ENGINE_VOICE_COUNT;
        if (! race.render_and_compare (race.uniform (1, 700)))
            return;
    }
    EXPECT_GE (race.fast->loop_pass - pass0, 11);
    EXPECT_GT (steals, 10);
}

// A playhead step that is a power of two (125 BPM at 12800 Hz: 1/64 tick a
// frame) adds up without rounding, so the playhead lands exactly on event
// ticks, on beat lines and on the loop end: the cases where "due" and "not
// yet" are decided by equality.
TEST_P (RenderEquivalenceScenes, PlayheadLandingExactlyOnTicksBeatsAndTheLoopEnd)
{
    Race race (12800.0, 13u);
    ASSERT_TRUE (race.ok());
    race.apply ([] (DrumEngine* e) {
        drum_engine_set_tempo (e, 125);
        for (int tick = 0; tick < DRUM_ENGINE_LOOP_TICKS; tick += 7)
            drum_engine_insert_event (e, tick % DRUM_ENGINE_PAD_COUNT, tick, 100, -1);
        drum_engine_insert_event (e, DRUM_PAD_KICK, 767, 127, -1);
        drum_engine_toggle_play (e);
    });
    ASSERT_EQ (drum_engine_ticks_per_sample (race.fast.get()), 1.0 / 64.0);
    const int32_t pass0 = race.fast->loop_pass;
    while (race.frames_total < 49152 * 3)
    {  // three loops
        if (race.uniform (0, 9) == 0)
        {
            const int pad = race.uniform (0, 9);
            race.apply ([&] (DrumEngine* e) { drum_engine_hit (e, pad, 90); });
        }
        if (! race.render_and_compare (race.uniform (1, 600)))
            return;
    }
    EXPECT_EQ (race.fast->loop_pass - pass0, 3);
}

// The playhead a hair below a beat line, where p / 96 and the beat guard meet,
// for many tiny and ordinary increments: the click must land on the same frame.
TEST_P (RenderEquivalenceScenes, ClicksLandOnTheSameFrameNearBeatLines)
{
    Race race (384000.0, 12u);
    ASSERT_TRUE (race.ok());
    race.apply ([] (DrumEngine* e) { drum_engine_toggle_play (e); });
    for (int trial = 0; trial < 400; ++trial)
    {
        const double beat = 96.0 * race.uniform (1, 7);
        const double below = trial % 2 == 0 ? std::ldexp (1.0, -race.uniform (20, 45)) : 1e-6 * race.real (0.5, 1.5);
        const double bpm = race.uniform (0, 1) == 0 ? 20.0 + race.real (0.0, 1.0) : race.real (20.0, 400.0);
        race.apply ([&] (DrumEngine* e) {
            e->position = beat - below;
            e->play_index = drum_engine_upper_bound (e, e->position);
            e->beat_pending = 0;
            e->tempo_bpm = bpm;
        });
        if (! race.render_and_compare (race.uniform (1, 40)))
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, RenderEquivalenceScenes, ::testing::ValuesIn (simdtest::paths()),
                          simdtest::PathName());

using RenderSaturation = simdtest::PerPath;

// The saturation routine on its own, over the whole range the mix can reach:
// close enough to tanhf that y = tanh * volume (volume at most 1.5) stays
// within kOutputTolerance, within the 4 ulp Highway states for its tanh, odd,
// and exact at the ends (infinities included).
TEST_P (RenderSaturation, VectorTanhKeepsTheOutputWithinToleranceOfTanhf)
{
    std::vector<float> in, out;
    in.reserve (1 << 22);
    // Every 97th float from 0 up to 20 and its negative, plus the edges.
    for (uint32_t b = 0; b < 0x41a00000u; b += 97u)
    {
        float x;
        std::memcpy (&x, &b, sizeof x);
        in.push_back (x);
        in.push_back (-x);
    }
    for (float x : { 0.0f, -0.0f, 1e-30f, 1e-45f, 8.0f, 9.0f, 10.0f, 22.0f, 50.0f, 1e30f, -1e30f,
                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        in.push_back (x);
    out = in;
    drum_engine_tanh_block (out.data(), (int) out.size());

    double worst = 0.0;
    int64_t worst_ulp = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float want = tanhf (in[i]);
        const double d = std::fabs ((double) out[i] - want);
        worst = d > worst ? d : worst;
        const int64_t ulp = std::llabs ((int64_t) (int32_t) bits (out[i]) - (int64_t) (int32_t) bits (want));
        worst_ulp = ulp > worst_ulp ? ulp : worst_ulp;
        ASSERT_LE (d * 1.5, kOutputTolerance) << "x = " << in[i];
        ASSERT_LE (std::fabs (out[i]), 1.0f) << "x = " << in[i];
        ASSERT_EQ (std::signbit (out[i]), std::signbit (in[i])) << "x = " << in[i];
    }
    EXPECT_LE (worst_ulp, 4);
    // No NaN: the mix never makes one (finite samples and gains, a volume
    // that refuses NaN), and Highway's portable set converts it to an integer
    // on the way, which is undefined behaviour.
    RecordProperty ("worst_ulp", std::to_string (worst_ulp));
}

// A value's result does not depend on where it stands in a block or on the
// block's length (the render relies on it when its blocks differ in size).
TEST_P (RenderSaturation, ResultDependsOnTheValueAlone)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-4.0f, 4.0f);
    std::vector<float> values (1000);
    for (float& v : values)
        v = d (rng);
    std::vector<float> whole = values;
    drum_engine_tanh_block (whole.data(), (int) whole.size());
    for (int offset = 0; offset < 9; ++offset)
    {
        for (int count : { 1, 2, 3, 5, 7, 13 })
        {
            std::vector<float> part (values.begin() + offset, values.begin() + offset + count);
            drum_engine_tanh_block (part.data(), count);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ (bits (part[(size_t) i]), bits (whole[(size_t) (offset + i)])) << offset << " " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, RenderSaturation, ::testing::ValuesIn (simdtest::paths()), simdtest::PathName());

}  // namespace
