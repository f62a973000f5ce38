// Engine record, voice pool, live hits and the render loop.

#include "drum_engine.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define DRUM_ENGINE_SSE2 1
#else
#define DRUM_ENGINE_SSE2 0
#endif

// 256-bit paths for CPUs that have AVX, chosen at run time, so the binary
// itself needs no more than SSE2. DRUM_ENGINE_NO_AVX builds without them.
#if DRUM_ENGINE_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(DRUM_ENGINE_NO_AVX)
#include <immintrin.h>
#define DRUM_ENGINE_AVX 1
#define DRUM_ENGINE_TARGET(t) __attribute__((target(t)))
#else
#define DRUM_ENGINE_AVX 0
#endif

#if !defined(DRUM_ENGINE_HAVE_LIBMVEC) || !DRUM_ENGINE_SSE2
#undef DRUM_ENGINE_HAVE_LIBMVEC
#define DRUM_ENGINE_HAVE_LIBMVEC 0
#endif
#if DRUM_ENGINE_HAVE_LIBMVEC
// glibc's vector math library: tanhf on four lanes (SSE2 calling convention)
// and on eight (AVX2); each picks its best body for the CPU itself.
extern "C" __m128 _ZGVbN4v_tanhf(__m128);
#if DRUM_ENGINE_AVX
extern "C" DRUM_ENGINE_TARGET("avx2") __m256 _ZGVdN8v_tanhf(__m256);
#endif
#endif

namespace {

const uint32_t kNoiseSeed = 0x12345678u;
const double kMinSampleRate = 8000.0;
const double kMaxSampleRate = 384000.0;
const float kMaxVolume = 1.5f;

void free_bank(DrumEngine* e)
{
    for (int i = 0; i < DRUM_ENGINE_SAMPLE_COUNT; ++i) {
        free(e->samples[i]);
        e->samples[i] = nullptr;
    }
}

// Counters wrap at 32 bits; going through uint32 keeps that well defined.
void bump(int32_t& counter)
{
    counter = (int32_t)((uint32_t)counter + 1u);
}


// Render scratch, in frames: 2 KiB of stack.
const int kChunk = 512;

#if DRUM_ENGINE_AVX
struct CpuFeatures {
    bool avx;
    bool avx2;
};

CpuFeatures detect_cpu()
{
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("avx2") != 0};
}

// Read once when the library loads; the render only looks at it.
const CpuFeatures kCpu = detect_cpu();
#endif

// Frames the sequencer leaves alone from here on, as far as can be shown
// cheaply and exactly (see next_run).
inline bool transport_is_ordinary(const DrumEngine* e, double inc)
{
    return inc > 0.0 && inc < (double)DRUM_ENGINE_LOOP_TICKS && e->position >= 0.0 &&
           e->position < (double)DRUM_ENGINE_LOOP_TICKS && e->play_index >= 0;
}

// Lowest position at which the per-sample advance could do more than move
// the playhead: the loop end, the next event, and (with the metronome on) a
// guard 1e-6 ticks below the next beat line. Below the guard, p / 96 is more
// than 1e-8 short of the next whole beat, far more than the division can round
// away, so floor(p / 96) equals the beat under the playhead now.
inline double quiet_limit(const DrumEngine* e)
{
    double limit = (double)DRUM_ENGINE_LOOP_TICKS;
    if (e->play_index < e->event_count) {
        const double tick = (double)e->events[e->play_index].tick;
        if (tick < limit)
            limit = tick;
    }
    if (e->click_on) {
        const double beat = floor(e->position / (double)DRUM_ENGINE_TICKS_PER_BEAT);
        const double guard = (beat + 1.0) * (double)DRUM_ENGINE_TICKS_PER_BEAT - 1e-6;
        if (guard < limit)
            limit = guard;
    }
    return limit;
}

// Runs the sequencer (transport playing) over the next frames, up to `most`,
// and returns how many frames it covered: the first one through the full
// per-sample advance when anything may happen there, the rest only while the
// advance would merely add the increment to the playhead (no wrap, no event
// due, no beat crossed, no beat pending). Those moves are made here with the
// very same double addition, so the playhead lands exactly where the
// frame-by-frame loop would put it. The next frame that could start a voice
// opens the next run, so voices started there sound from that frame on and see
// the pool exactly as it stands after the frames before.
int next_run(DrumEngine* e, double inc, int most)
{
    if (!transport_is_ordinary(e, inc)) {
        drum_engine_advance(e, inc);
        return 1;
    }
    int frames = 0;
    double limit = quiet_limit(e);
    if (e->beat_pending || !(e->position + inc < limit)) {
        drum_engine_advance(e, inc);
        frames = 1;
        if (frames == most || !e->playing || !transport_is_ordinary(e, inc))
            return frames;
        limit = quiet_limit(e);
    }
    double position = e->position;
    while (frames < most) {
        const double next = position + inc;
        if (!(next < limit))
            break;
        position = next;
        ++frames;
    }
    e->position = position;
    return frames;
}

// One voice's part of a run.
struct VoiceSpan {
    const float* x;  // its frames for this run
    float gain;
    int count;       // frames it sounds in the run, from the start
};

// A voice that ends inside a tile: its last frames added one by one into the
// tile's sums, acc[0] being frame t.
inline void mix_partial(const VoiceSpan& s, int t, float* acc)
{
    for (int f = 0; f < s.count - t; ++f)
        acc[f] = s.x[t + f] * s.gain + acc[f];
}

// The frames from t on that no full tile covers, one at a time.
inline void mix_tail(const VoiceSpan* spans, int count, float* mix, int t, int n)
{
    for (; t < n; ++t) {
        float sum = 0.0f;
        for (int j = 0; j < count; ++j) {
            if (spans[j].count > t)
                sum = spans[j].x[t] * spans[j].gain + sum;
        }
        mix[t] = sum;
    }
}

#if DRUM_ENGINE_SSE2
// Sixteen frames at a time in registers, voice after voice.
void mix_tiles_sse2(const VoiceSpan* spans, int count, float* mix, int n)
{
    int t = 0;
    for (; t + 16 <= n; t += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < count; ++j) {
            const VoiceSpan& s = spans[j];
            if (s.count >= t + 16) {
                const __m128 g = _mm_set1_ps(s.gain);
                const float* x = s.x + t;
                a0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x), g), a0);
                a1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + 4), g), a1);
                a2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + 8), g), a2);
                a3 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + 12), g), a3);
            } else if (s.count > t) {
                alignas(16) float part[16];
                _mm_store_ps(part, a0);
                _mm_store_ps(part + 4, a1);
                _mm_store_ps(part + 8, a2);
                _mm_store_ps(part + 12, a3);
                mix_partial(s, t, part);
                a0 = _mm_load_ps(part);
                a1 = _mm_load_ps(part + 4);
                a2 = _mm_load_ps(part + 8);
                a3 = _mm_load_ps(part + 12);
            }
        }
        _mm_storeu_ps(mix + t, a0);
        _mm_storeu_ps(mix + t + 4, a1);
        _mm_storeu_ps(mix + t + 8, a2);
        _mm_storeu_ps(mix + t + 12, a3);
    }
    mix_tail(spans, count, mix, t, n);
}
#endif

#if DRUM_ENGINE_AVX
// The same with sixty-four frames in eight 256-bit registers. Plain AVX: no
// fused multiply-add, each product and sum rounded on its own as above.
DRUM_ENGINE_TARGET("avx") void mix_tiles_avx(const VoiceSpan* spans, int count, float* mix, int n)
{
    int t = 0;
    for (; t + 64 <= n; t += 64) {
        __m256 a[8];
        for (int r = 0; r < 8; ++r)
            a[r] = _mm256_setzero_ps();
        for (int j = 0; j < count; ++j) {
            const VoiceSpan& s = spans[j];
            if (s.count >= t + 64) {
                const __m256 g = _mm256_set1_ps(s.gain);
                const float* x = s.x + t;
                // Keeps x in one register with fixed offsets; left alone, the
                // compiler spills eight precomputed offsets instead.
                __asm__("" : "+r"(x));
                for (int r = 0; r < 8; ++r)
                    a[r] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8 * r), g), a[r]);
            } else if (s.count > t) {
                alignas(32) float part[64];
                for (int r = 0; r < 8; ++r)
                    _mm256_store_ps(part + 8 * r, a[r]);
                mix_partial(s, t, part);
                for (int r = 0; r < 8; ++r)
                    a[r] = _mm256_load_ps(part + 8 * r);
            }
        }
        for (int r = 0; r < 8; ++r)
            _mm256_storeu_ps(mix + t + 8 * r, a[r]);
    }
    // What is left, in tiles of eight, then one frame at a time.
    for (; t + 8 <= n; t += 8) {
        __m256 a0 = _mm256_setzero_ps();
        for (int j = 0; j < count; ++j) {
            const VoiceSpan& s = spans[j];
            if (s.count >= t + 8) {
                a0 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(s.x + t), _mm256_set1_ps(s.gain)), a0);
            } else if (s.count > t) {
                alignas(32) float part[8];
                _mm256_store_ps(part, a0);
                mix_partial(s, t, part);
                a0 = _mm256_load_ps(part);
            }
        }
        _mm256_storeu_ps(mix + t, a0);
    }
    mix_tail(spans, count, mix, t, n);
}
#endif

// Mixes `n` frames of every active voice into mix[0..n) and moves the voices
// on. The sums are formed frame by frame in slot order, sum = x * gain + sum
// starting from 0, each product and addition rounded on its own, exactly as a
// loop over frames with an inner loop over voices forms them; only the loop
// nesting differs, so the result is bit-identical.
void mix_voices(DrumEngine* e, float* mix, int n)
{
    VoiceSpan spans[DRUM_ENGINE_VOICE_COUNT];
    int count = 0;
    for (int k = 0; k < DRUM_ENGINE_VOICE_COUNT; ++k) {
        DrumVoice& v = e->voices[k];
        if (!v.active)
            continue;
        const int length = e->sample_length[v.sample];
        int m = length - v.frame;
        if (m <= 0) {
            v.active = 0;  // out of its buffer: cannot happen while the record is sound
            continue;
        }
        if (m > n)
            m = n;
        spans[count].x = e->samples[v.sample] + v.frame;
        spans[count].gain = v.gain;
        spans[count].count = m;
        ++count;
        v.frame += m;
        if (v.frame >= length)
            v.active = 0;
    }

#if DRUM_ENGINE_AVX
    if (kCpu.avx) {
        mix_tiles_avx(spans, count, mix, n);
        return;
    }
#endif
#if DRUM_ENGINE_SSE2
    mix_tiles_sse2(spans, count, mix, n);
#else
    mix_tail(spans, count, mix, 0, n);
#endif
}

// tanh of each value in place; when Scaled, tanh(x * 0.9) * volume: the
// saturation and master volume of the output stage. Vector lanes are independent and the last
// few values are padded to a full vector with zeros, so a value's result
// never depends on its place in the block or on the block's length.
#if DRUM_ENGINE_HAVE_LIBMVEC && DRUM_ENGINE_AVX
template <bool Scaled>
DRUM_ENGINE_TARGET("avx2") void saturate_block_avx2(float* v, int n, float volume)
{
    const __m256 scale = _mm256_set1_ps(0.9f);
    const __m256 gain = _mm256_set1_ps(volume);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(v + i);
        if (Scaled)
            x = _mm256_mul_ps(x, scale);
        x = _ZGVdN8v_tanhf(x);
        if (Scaled)
            x = _mm256_mul_ps(x, gain);
        _mm256_storeu_ps(v + i, x);
    }
    if (i < n) {
        alignas(32) float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = i; k < n; ++k)
            lanes[k - i] = v[k];
        __m256 x = _mm256_load_ps(lanes);
        if (Scaled)
            x = _mm256_mul_ps(x, scale);
        x = _ZGVdN8v_tanhf(x);
        if (Scaled)
            x = _mm256_mul_ps(x, gain);
        _mm256_store_ps(lanes, x);
        for (int k = i; k < n; ++k)
            v[k] = lanes[k - i];
    }
}
#endif

template <bool Scaled>
void saturate_block(float* v, int n, float volume)
{
#if DRUM_ENGINE_HAVE_LIBMVEC
#if DRUM_ENGINE_AVX
    if (kCpu.avx2) {
        saturate_block_avx2<Scaled>(v, n, volume);
        return;
    }
#endif
    const __m128 scale = _mm_set1_ps(0.9f);
    const __m128 gain = _mm_set1_ps(volume);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 x = _mm_loadu_ps(v + i);
        if (Scaled)
            x = _mm_mul_ps(x, scale);
        x = _ZGVbN4v_tanhf(x);
        if (Scaled)
            x = _mm_mul_ps(x, gain);
        _mm_storeu_ps(v + i, x);
    }
    if (i < n) {
        alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = i; k < n; ++k)
            lanes[k - i] = v[k];
        __m128 x = _mm_load_ps(lanes);
        if (Scaled)
            x = _mm_mul_ps(x, scale);
        x = _ZGVbN4v_tanhf(x);
        if (Scaled)
            x = _mm_mul_ps(x, gain);
        _mm_store_ps(lanes, x);
        for (int k = i; k < n; ++k)
            v[k] = lanes[k - i];
    }
#else
    for (int i = 0; i < n; ++i)
        v[i] = Scaled ? tanhf(v[i] * 0.9f) * volume : tanhf(v[i]);
#endif
}

// Saturation, master volume, the meter and the outputs for `n` mixed frames,
// the same single-precision arithmetic as per frame; only the tanh goes over
// the whole block at once.
void output_stage(DrumEngine* e, float* mix, float* out, float* out2, int n, float decay)
{
    saturate_block<true>(mix, n, e->master_volume);

    // The meter is a chain from frame to frame; it runs alone, over the
    // finished values.
    float peak = e->peak;
    for (int f = 0; f < n; ++f) {
        const float level = fabsf(mix[f]);
        if (level > peak)
            peak = level;
        else
            peak = peak * decay;
    }
    e->peak = peak;

    if (out2 != nullptr && out2 < out + n && out < out2 + n) {
        // Overlapping outputs: written frame by frame, both in turn.
        for (int f = 0; f < n; ++f) {
            out[f] = mix[f];
            out2[f] = mix[f];
        }
        return;
    }
    memcpy(out, mix, (size_t)n * sizeof(float));
    if (out2 != nullptr)
        memcpy(out2, mix, (size_t)n * sizeof(float));
}

} // namespace

extern "C" {

DrumEngine* drum_engine_create(double sample_rate_hz)
{
    // Written so that NaN fails the test as well.
    if (!(sample_rate_hz >= kMinSampleRate && sample_rate_hz <= kMaxSampleRate))
        return nullptr;

    DrumEngine* e = (DrumEngine*)calloc(1, sizeof(DrumEngine));
    if (e == nullptr)
        return nullptr;

    e->sample_rate = sample_rate_hz;
    e->noise_state = kNoiseSeed;
    e->tempo_bpm = 100.0;
    e->click_on = 1;
    e->quantize_on = 1;
    e->master_volume = 1.0f;

    if (!drum_engine_synthesize_bank(e)) {
        free_bank(e);
        free(e);
        return nullptr;
    }
    return e;
}

void drum_engine_destroy(DrumEngine* engine)
{
    if (engine == nullptr)
        return;
    free_bank(engine);
    free(engine);
}

void drum_engine_play_sample(DrumEngine* e, int sample, float gain)
{
    // Callers only pass 0..11; refusing anything else keeps a stray index
    // from reading outside the bank.
    if (sample < 0 || sample >= DRUM_ENGINE_SAMPLE_COUNT)
        return;

    // A closed hi-hat cuts any ringing open hi-hat, like a real pedal.
    if (sample == DRUM_PAD_CLOSED_HAT) {
        for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
            DrumVoice& v = e->voices[i];
            if (v.active && v.sample == DRUM_PAD_OPEN_HAT)
                v.active = 0;
        }
    }

    int slot = -1;
    for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
        if (!e->voices[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // Pool full: steal the voice that has sounded longest.
        slot = 0;
        for (int i = 1; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
            if (e->voices[i].frame > e->voices[slot].frame)
                slot = i;
        }
    }

    DrumVoice& v = e->voices[slot];
    v.sample = sample;
    v.frame = 0;
    v.gain = gain;
    v.active = 1;

    if (sample < DRUM_ENGINE_PAD_COUNT)
        bump(e->pad_hits[sample]);
}

int drum_engine_pad_for_note(int midi_note)
{
    // General MIDI percussion map, notes 35..59.
    static const signed char kPadForNote[25] = {
        DRUM_PAD_KICK,        // 35 Acoustic Bass Drum
        DRUM_PAD_KICK,        // 36 Bass Drum 1
        DRUM_PAD_SNARE,       // 37 Side Stick
        DRUM_PAD_SNARE,       // 38 Acoustic Snare
        DRUM_PAD_CLAP,        // 39 Hand Clap
        DRUM_PAD_SNARE,       // 40 Electric Snare
        DRUM_PAD_LOW_TOM,     // 41 Low Floor Tom
        DRUM_PAD_CLOSED_HAT,  // 42 Closed Hi-Hat
        DRUM_PAD_LOW_TOM,     // 43 High Floor Tom
        DRUM_PAD_CLOSED_HAT,  // 44 Pedal Hi-Hat
        DRUM_PAD_MID_TOM,     // 45 Low Tom
        DRUM_PAD_OPEN_HAT,    // 46 Open Hi-Hat
        DRUM_PAD_MID_TOM,     // 47 Low-Mid Tom
        DRUM_PAD_HIGH_TOM,    // 48 Hi-Mid Tom
        DRUM_PAD_CRASH,       // 49 Crash Cymbal 1
        DRUM_PAD_HIGH_TOM,    // 50 High Tom
        DRUM_PAD_RIDE,        // 51 Ride Cymbal 1
        DRUM_PAD_CRASH,       // 52 Chinese Cymbal
        DRUM_PAD_RIDE,        // 53 Ride Bell
        -1,                   // 54 Tambourine
        DRUM_PAD_CRASH,       // 55 Splash Cymbal
        -1,                   // 56 Cowbell
        DRUM_PAD_CRASH,       // 57 Crash Cymbal 2
        -1,                   // 58 Vibraslap
        DRUM_PAD_RIDE,        // 59 Ride Cymbal 2
    };
    if (midi_note < 35 || midi_note > 59)
        return -1;
    return kPadForNote[midi_note - 35];
}

void drum_engine_hit(DrumEngine* e, int pad, int velocity)
{
    if (pad < 0 || pad >= DRUM_ENGINE_PAD_COUNT)
        return;
    if (velocity < 1)
        velocity = 1;
    else if (velocity > 127)
        velocity = 127;

    const float gain = powf((float)velocity / 127.0f, 1.3f);
    drum_engine_play_sample(e, pad, gain);

    if (e->recording && e->playing)
        drum_engine_record_hit(e, pad, velocity);
}

void drum_engine_render(DrumEngine* e, float* out, float* out2, int frames)
{
    if (frames <= 0 || out == nullptr)
        return;

    // Same meter fall time in seconds at every rate.
    const float decay = (float)pow(0.9995, 44100.0 / e->sample_rate);
    const double inc = drum_engine_ticks_per_sample(e);
    float* const copy = (out2 != nullptr && out2 != out) ? out2 : nullptr;

    // The work goes in chunks that fit the stack scratch; within a chunk, in
    // runs that no voice start interrupts (see next_run).
    alignas(16) float mix[kChunk];
    for (int done = 0; done < frames;) {
        const int n = frames - done < kChunk ? frames - done : kChunk;
        for (int f = 0; f < n;) {
            const int run = e->playing ? next_run(e, inc, n - f) : n - f;
            mix_voices(e, mix + f, run);
            f += run;
        }
        output_stage(e, mix, out + done, copy != nullptr ? copy + done : nullptr, n, decay);
        done += n;
    }
}

void drum_engine_tanh_block(float* values, int count)
{
    if (values != nullptr)
        saturate_block<false>(values, count, 1.0f);
}

void drum_engine_set_volume(DrumEngine* e, float volume)
{
    if (volume != volume)
        return;  // NaN would poison every later output sample and the meter
    if (volume < 0.0f)
        volume = 0.0f;
    else if (volume > kMaxVolume)
        volume = kMaxVolume;
    e->master_volume = volume;
}

int drum_engine_tempo(const DrumEngine* e)
{
    return (int)floor(e->tempo_bpm + 0.5);
}

int drum_engine_event_count(const DrumEngine* e) { return e->event_count; }
int drum_engine_playing(const DrumEngine* e) { return e->playing; }
int drum_engine_recording(const DrumEngine* e) { return e->recording; }
int drum_engine_click_on(const DrumEngine* e) { return e->click_on; }
int drum_engine_quantize_on(const DrumEngine* e) { return e->quantize_on; }
double drum_engine_position(const DrumEngine* e) { return e->position; }
float drum_engine_peak(const DrumEngine* e) { return e->peak; }

int drum_engine_pad_hits(const DrumEngine* e, int pad)
{
    if ((unsigned)pad >= (unsigned)DRUM_ENGINE_PAD_COUNT)
        return 0;
    return e->pad_hits[pad];
}

int32_t drum_engine_change_count(const DrumEngine* e) { return e->change_count; }

} // extern "C"
