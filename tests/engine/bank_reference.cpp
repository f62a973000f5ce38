/*
 * Builds twelve sounds as float samples at a given rate, from decaying sines, square waves and
 * filtered noise, then scales each sound to its own peak. A single noise generator runs through
 * all the blocks, so a sound's samples depend on how many draws came before it. Reordering blocks
 * or adding a draw therefore changes the later noisy sounds and the final state returned with the
 * bank.
 */
#include "bank_reference.h"

#include <cmath>

namespace bankref
{
namespace
{

const double kTwoPi = 6.283185307179586;

class Noise
{
public:
    // Xorshift: the shifts 13, 17 and 5 must keep this order. Reading the state as signed and
    // scaling by about 2^-31 gives roughly -1 to 1.
    float draw()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (float) (int32_t) s * 4.656613e-10f;
    }
    // Must not be zero, since the shifts would then yield zero forever.
    uint32_t s = 0x12345678u;
};

float metallic (double t, double f)
{
    float sum = 0.0f;
    for (double ratio : { 1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637 })
    {
        // The fractional part of p picks the half cycle: t 0.001, f 420 and ratio 1.4471 give
        // 0.608, so this square wave adds -1.
        const double p = t * f * ratio;
        sum += p - std::floor (p) < 0.5 ? 1.0f : -1.0f;
    }
    return sum / 6.0f;
}

// y = ((x + y_prev) - x_prev) * a, in float, a = base^(44100 / sr).
class OnePole
{
public:
    // The exponent keeps the decay per second independent of the rate: base 0.85 stays 0.85 at
    // 44100 Hz and becomes about 0.922 at 88200.
    OnePole (float base, double sr) : a ((float) std::pow ((double) base, 44100.0 / sr)) {}
    float operator() (float x)
    {
        y = ((x + y) - xp) * a;
        xp = x;
        return y;
    }

private:
    float a, xp = 0.0f, y = 0.0f;
};

double ramp (double t, double length) { return t < length ? t / length : 1.0; }

// Scales by one factor so that the largest magnitude becomes target: a peak of 1.9 with target
// 0.95 halves every sample. Empty or silent input stays unchanged.
void normalize (std::vector<float>& s, float target)
{
    float largest = 0.0f;
    for (float x : s)
        largest = std::fabs (x) > largest ? std::fabs (x) : largest;
    if (largest > 0.0f)
    {
        const float k = target / largest;
        for (float& x : s)
            x *= k;
    }
}

}  // namespace

Bank synthesize (double sr)
{
    Bank b;
    Noise noise;
    // Truncates: 0.55 s at 22050 Hz is 12127.5, giving 12127 frames.
    auto frames = [&] (double seconds) { return (int) (sr * seconds); };
    auto time = [&] (int n) { return (double) n / sr; };

    {  // kick
        std::vector<float>& s = b.sounds[0];
        double phase = 0.0;
        for (int n = 0; n < frames (0.5); ++n)
        {
            const double t = time (n);
            // Phase is summed step by step because the pitch glides from 158 Hz towards 48 Hz.
            phase += kTwoPi * (48.0 + 110.0 * std::exp (-28.0 * t)) / sr;
            const float body = (float) (std::exp (-6.5 * t) * std::sin (phase));
            float click = 0.0f;
            // Noise is drawn only inside the click, 177 times at 44100 Hz.
            if (t < 0.004)
                click = (float) (1.0 - t / 0.004) * (noise.draw() * 0.6f);
            s.push_back (body + click);
        }
    }
    {  // snare
        OnePole hp (0.85f, sr);
        double phase = 0.0;
        for (int n = 0; n < frames (0.3); ++n)
        {
            const double t = time (n);
            const float h = hp (noise.draw());
            phase += kTwoPi * (185.0 + 40.0 * std::exp (-40.0 * t)) / sr;
            b.sounds[1].push_back (
                (float) (std::exp (-28.0 * t) * (0.55 * std::sin (phase)) + std::exp (-16.0 * t) * (0.8 * h)));
        }
    }
    for (int i : { 2, 3 })
    {  // closed and open hi-hat
        // Declared inside the loop so each hi-hat starts with cleared filters.
        OnePole hp1 (0.6f, sr), hp2 (0.6f, sr);
        const double k = i == 2 ? 55.0 : 7.5;
        for (int n = 0; n < frames (i == 2 ? 0.09 : 0.6); ++n)
        {
            const double t = time (n);
            const float v = noise.draw();
            const float y = hp2 (hp1 (0.7f * metallic (t, 420.0) + 0.5f * v));
            b.sounds[i].push_back ((float) (std::exp (-k * t) * y * ramp (t, 0.002)));
        }
    }
    for (int i : { 4, 5, 6 })
    {  // toms
        const double f0 = i == 4 ? 210.0 : i == 5 ? 150.0 : 105.0;
        double phase = 0.0;
        for (int n = 0; n < frames (0.55); ++n)
        {
            const double t = time (n);
            const float v = noise.draw();
            phase += kTwoPi * (f0 * (1.0 + 0.6 * std::exp (-18.0 * t))) / sr;
            b.sounds[i].push_back (
                (float) (std::exp (-60.0 * t) * (0.15 * v) + std::exp (-7.5 * t) * std::sin (phase)));
        }
    }
    {  // clap: band-pass biquad (Audio EQ Cookbook, constant 0 dB peak), 1200 Hz, Q 1.2
        const double w = 7539.822368615503 / sr;
        const double alpha = std::sin (w) / 2.4, a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int n = 0; n < frames (0.4); ++n)
        {
            const double t = time (n);
            const double x = noise.draw();
            const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value must be moved before the newer one overwrites it.
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            double env = 0.0;
            // Bursts start at 0, 11 and 22 ms; the loudest wins rather than their sum.
            for (int k = 0; k < 3; ++k)
            {
                if (t >= 0.011 * k)
                    env = std::fmax (env, std::exp (-180.0 * (t - 0.011 * k)));
            }
            // The tail overtakes the third burst about 2 ms after both start.
            if (t > 0.022)
                env = std::fmax (env, 0.7 * std::exp (-14.0 * (t - 0.022)));
            b.sounds[7].push_back ((float) (env * y));
        }
    }
    {  // crash
        OnePole hp (0.7f, sr);
        for (int n = 0; n < (int) (sr + sr); ++n)
        {
            const double t = time (n);
            const float v = noise.draw();
            const float y = hp (0.5f * metallic (t, 300.0) + 0.8f * v);
            b.sounds[8].push_back ((float) (std::exp (-2.0 * t) * y * ramp (t, 0.003)));
        }
    }
    {  // ride
        OnePole hp (0.7f, sr);
        for (int n = 0; n < frames (1.3); ++n)
        {
            const double t = time (n);
            const float v = noise.draw();
            const float y = hp (0.6f * metallic (t, 520.0) + 0.15f * v);
            // The bell, a 2900 Hz sine, bypasses the high-pass.
            const double bell = 0.25 * std::sin (18221.2373908208 * t) * std::exp (-6.0 * t);
            b.sounds[9].push_back ((float) (bell + std::exp (-3.2 * t) * y));
        }
    }
    for (int i : { 10, 11 })
    {  // clicks
        const double f = i == 10 ? 1600.0 : 1000.0;
        for (int n = 0; n < frames (0.03); ++n)
            b.sounds[i].push_back ((float) (std::exp (-180.0 * time (n)) * std::sin (kTwoPi * f * time (n))));
    }

    const float targets[12] = { 0.95f, 0.8f, 0.5f, 0.45f, 0.8f, 0.8f, 0.8f, 0.8f, 0.5f, 0.45f, 0.35f, 0.35f };
    for (int i = 0; i < 12; ++i)
        normalize (b.sounds[i], targets[i]);
    // Matches another run from the same seed if both made equally many draws.
    b.noise_state = noise.s;
    return b;
}

}  // namespace bankref
