// Sample bank synthesis: ten drums and two metronome clicks, computed once
// per record at its own sample rate.
//
// Oscillators, envelopes and the clap's biquad run in double precision; the
// noise, the metallic source and the one-pole high-pass filters in single
// precision. Every frame is rounded to float when stored. The noise generator
// runs on from one sound to the next, so the order of the sounds and the
// number of draws each makes fix every noise value.

#include "drum_engine.h"

#include <math.h>
#include <stdlib.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

const double kTwoPi = 6.283185307179586;
const float kNoiseScale = 4.656613e-10f;  // 2^-31

// Buffer lengths: rate times duration, truncated.
int32_t frames_for(double sr, double seconds)
{
    return (int32_t)(sr * seconds);
}

float noise_value(DrumEngine* e)
{
    return (float)noise_next(e) * kNoiseScale;
}

// One-pole high-pass whose coefficient is scaled from its 44100 Hz value so
// the filter behaves the same in time at every rate.
struct HighPass {
    float a;
    float x_prev;
    float y_prev;

    HighPass(float base, double sr)
        : a((float)pow((double)base, 44100.0 / sr)), x_prev(0.0f), y_prev(0.0f)
    {
    }

    float process(float x)
    {
        const float y = ((x + y_prev) - x_prev) * a;
        x_prev = x;
        y_prev = y;
        return y;
    }
};

// Sine whose frequency follows f(t); the phase advances before the sine is
// taken, so frame 0 already sounds.
struct SweptSine {
    double phase;
    double sr;

    explicit SweptSine(double rate) : phase(0.0), sr(rate) {}

    double next(double freq_hz)
    {
        phase += kTwoPi * freq_hz / sr;
        return sin(phase);
    }
};

double attack_ramp(double t, double length)
{
    return t < length ? t / length : 1.0;
}

// Each sound takes its buffer zero-filled and writes every frame.

void make_kick(DrumEngine* e, float* buf, int32_t n_frames)
{
    const double sr = e->sample_rate;
    SweptSine osc(sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const double freq = 48.0 + 110.0 * exp(-28.0 * t);
        const float body = (float)(exp(-6.5 * t) * osc.next(freq));
        float click = 0.0f;
        if (t < 0.004) {
            const float v = noise_value(e);
            click = (float)(1.0 - t / 0.004) * (v * 0.6f);
        }
        buf[n] = body + click;
    }
}

void make_snare(DrumEngine* e, float* buf, int32_t n_frames)
{
    const double sr = e->sample_rate;
    SweptSine osc(sr);
    HighPass hp(0.85f, sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const float h = hp.process(noise_value(e));
        const double freq = 185.0 + 40.0 * exp(-40.0 * t);
        const double tone = 0.55 * osc.next(freq);
        buf[n] = (float)(exp(-28.0 * t) * tone + exp(-16.0 * t) * (0.8 * (double)h));
    }
}

void make_hat(DrumEngine* e, float* buf, int32_t n_frames, double decay_rate)
{
    const double sr = e->sample_rate;
    HighPass hp1(0.6f, sr);
    HighPass hp2(0.6f, sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const float v = noise_value(e);
        const float x = 0.7f * metallic_tone(t, 420.0) + 0.5f * v;
        const float y2 = hp2.process(hp1.process(x));
        buf[n] = (float)(exp(-decay_rate * t) * (double)y2 * attack_ramp(t, 0.002));
    }
}

void make_tom(DrumEngine* e, float* buf, int32_t n_frames, double base_hz)
{
    const double sr = e->sample_rate;
    SweptSine osc(sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const float v = noise_value(e);
        const double freq = base_hz * (1.0 + 0.6 * exp(-18.0 * t));
        const double tone = osc.next(freq);
        buf[n] = (float)(exp(-60.0 * t) * (0.15 * (double)v) + exp(-7.5 * t) * tone);
    }
}

void make_clap(DrumEngine* e, float* buf, int32_t n_frames)
{
    const double sr = e->sample_rate;

    // Constant 0 dB peak band-pass at 1200 Hz, Q 1.2 (direct form I).
    const double w = 7539.822368615503 / sr;
    const double alpha = sin(w) / 2.4;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0;
    const double b2 = -alpha / a0;
    const double a1 = -2.0 * cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const double x = (double)noise_value(e);
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        // Three hand claps 11 ms apart, then the room tail.
        double env = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double start = 0.011 * k;
            if (t >= start)
                env = fmax(env, exp(-180.0 * (t - start)));
        }
        if (t > 0.022)
            env = fmax(env, 0.7 * exp(-14.0 * (t - 0.022)));

        buf[n] = (float)(env * y);
    }
}

void make_crash(DrumEngine* e, float* buf, int32_t n_frames)
{
    const double sr = e->sample_rate;
    HighPass hp(0.7f, sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const float v = noise_value(e);
        const float x = 0.5f * metallic_tone(t, 300.0) + 0.8f * v;
        const float y = hp.process(x);
        buf[n] = (float)(exp(-2.0 * t) * (double)y * attack_ramp(t, 0.003));
    }
}

void make_ride(DrumEngine* e, float* buf, int32_t n_frames)
{
    const double sr = e->sample_rate;
    HighPass hp(0.7f, sr);
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        const float v = noise_value(e);
        const float x = 0.6f * metallic_tone(t, 520.0) + 0.15f * v;
        const float y = hp.process(x);
        const double bell = 0.25 * sin(18221.2373908208 * t) * exp(-6.0 * t);  // 2900 Hz
        buf[n] = (float)(bell + exp(-3.2 * t) * (double)y);
    }
}

void make_click(DrumEngine* e, float* buf, int32_t n_frames, double freq_hz)
{
    const double sr = e->sample_rate;
    for (int32_t n = 0; n < n_frames; ++n) {
        const double t = (double)n / sr;
        buf[n] = (float)(exp(-180.0 * t) * sin(kTwoPi * freq_hz * t));
    }
}

} // namespace

extern "C" {

int32_t noise_next(DrumEngine* e)
{
    uint32_t s = e->noise_state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    e->noise_state = s;
    return (int32_t)s;
}

float metallic_tone(double t_seconds, double base_hz)
{
    static const double kRatios[6] = {1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637};
    const double a = t_seconds * base_hz;
#if defined(__SSE2__) || defined(_M_X64)
    // The six phase tests two at a time (the loop below costs a sixth of the
    // whole bank). With every phase inside int32, truncation corrected by one
    // for negative fractions is exactly floor; and six values of +1 or -1 sum
    // exactly in any order, so counting the +1s gives the loop's very sum.
    if (a > -8.0e8 && a < 8.0e8) {
        const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
        static const int kBits[4] = {0, 1, 1, 2};
        int high = 0;
        for (int i = 0; i < 6; i += 2) {
            const __m128d p = _mm_mul_pd(_mm_set1_pd(a), _mm_loadu_pd(kRatios + i));
            __m128d fl = _mm_cvtepi32_pd(_mm_cvttpd_epi32(p));
            fl = _mm_sub_pd(fl, _mm_and_pd(_mm_cmpgt_pd(fl, p), one));
            high += kBits[_mm_movemask_pd(_mm_cmplt_pd(_mm_sub_pd(p, fl), half))];
        }
        return (float)(2 * high - 6) / 6.0f;
    }
#endif
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const double p = a * kRatios[i];
        sum += (p - floor(p) < 0.5) ? 1.0f : -1.0f;
    }
    return sum / 6.0f;
}

void normalize_to_peak(float* buffer, int count, float target)
{
    if (buffer == nullptr || count <= 0)
        return;
    float largest = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float m = fabsf(buffer[i]);
        if (m > largest)
            largest = m;
    }
    if (!(largest > 0.0f))
        return;
    const float scale = target / largest;
    for (int i = 0; i < count; ++i)
        buffer[i] *= scale;
}

int drum_engine_synthesize_bank(DrumEngine* e)
{
    const double sr = e->sample_rate;
    const int32_t lengths[DRUM_ENGINE_SAMPLE_COUNT] = {
        frames_for(sr, 0.5),   // kick
        frames_for(sr, 0.3),   // snare
        frames_for(sr, 0.09),  // closed hi-hat
        frames_for(sr, 0.6),   // open hi-hat
        frames_for(sr, 0.55),  // high tom
        frames_for(sr, 0.55),  // mid tom
        frames_for(sr, 0.55),  // low tom
        frames_for(sr, 0.4),   // clap
        (int32_t)(sr + sr),    // crash, 2 s
        frames_for(sr, 1.3),   // ride
        frames_for(sr, 0.03),  // accented click
        frames_for(sr, 0.03),  // plain click
    };
    static const float kTargets[DRUM_ENGINE_SAMPLE_COUNT] = {
        0.95f, 0.8f, 0.5f, 0.45f, 0.8f, 0.8f, 0.8f, 0.8f, 0.5f, 0.45f, 0.35f, 0.35f};

    for (int i = 0; i < DRUM_ENGINE_SAMPLE_COUNT; ++i) {
        const int32_t len = lengths[i];
        e->sample_length[i] = len;
        float* buf = (float*)calloc((size_t)len, sizeof(float));
        e->samples[i] = buf;
        if (buf == nullptr)
            return 0;

        switch (i) {
        case 0: make_kick(e, buf, len); break;
        case 1: make_snare(e, buf, len); break;
        case 2: make_hat(e, buf, len, 55.0); break;
        case 3: make_hat(e, buf, len, 7.5); break;
        case 4: make_tom(e, buf, len, 210.0); break;
        case 5: make_tom(e, buf, len, 150.0); break;
        case 6: make_tom(e, buf, len, 105.0); break;
        case 7: make_clap(e, buf, len); break;
        case 8: make_crash(e, buf, len); break;
        case 9: make_ride(e, buf, len); break;
        case 10: make_click(e, buf, len, 1600.0); break;
        default: make_click(e, buf, len, 1000.0); break;
        }
        normalize_to_peak(buf, len, kTargets[i]);
    }
    return 1;
}

} // extern "C"
