// The render's inner pass, compiled once per instruction set (Highway's
// foreach_target re-includes this file for each): mix, saturation, volume and
// meter over each tile of frames, so that the meter's serial chain and the
// tanh run while the next tile's samples stream in.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "drum_render_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <math.h>
#include <string.h>

#include "drum_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace drum_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// The output stage of a vector of sums: tanh(sum * 0.9) * volume.
HWY_INLINE VF Saturate(DF d, VF sum, VF scale, VF volume)
{
    return hn::Mul(hn::Tanh(d, hn::Mul(sum, scale)), volume);
}

// The meter over frames already written: a chain from frame to frame.
HWY_INLINE float Meter(const float* y, int n, float peak, float decay)
{
    for (int i = 0; i < n; ++i) {
        const float level = fabsf(y[i]);
        peak = level > peak ? level : peak * decay;
    }
    return peak;
}

// One voice's frames added into a sum vector, as the per-frame loop adds them.
HWY_INLINE VF Accumulate(DF d, const float* x, VF gain, VF sum)
{
    return hn::Add(hn::Mul(hn::LoadU(d, x), gain), sum);
}

// The sums of one vector of frames from t on.
HWY_INLINE VF MixVector(DF d, const VoiceSpan* spans, int count, int t)
{
    VF sum = hn::Zero(d);
    for (int j = 0; j < count; ++j) {
        if (spans[j].count > t)
            sum = Accumulate(d, spans[j].x + t, hn::Set(d, spans[j].gain), sum);
    }
    return sum;
}

void RenderRun(const VoiceSpan* spans, int count, int n, float volume, float decay, float* peak_io, float* out)
{
    float peak = *peak_io;
    if (count == 0) {
        // Silence: every y is +0, so the meter only decays, and stays once
        // the decay no longer moves it (0, or the smallest subnormal).
        memset(out, 0, (size_t)n * sizeof(float));
        for (int i = 0; i < n; ++i) {
            const float next = peak * decay;
            if (next == peak)
                break;
            peak = next;
        }
        *peak_io = peak;
        return;
    }

    const DF d;
    const int lanes = (int)hn::Lanes(d);
    const VF scale = hn::Set(d, 0.9f);
    const VF gain_out = hn::Set(d, volume);

    // Tiles of eight vectors, their sums held in registers voice after voice.
    const int tile = 8 * lanes;
    int t = 0;
    for (; t + tile <= n; t += tile) {
        VF a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int j = 0; j < count; ++j) {
            const VoiceSpan& s = spans[j];
            if (s.count <= t)
                continue;
            const VF g = hn::Set(d, s.gain);
            const float* x = s.x + t;
            a0 = Accumulate(d, x, g, a0);
            a1 = Accumulate(d, x + lanes, g, a1);
            a2 = Accumulate(d, x + 2 * lanes, g, a2);
            a3 = Accumulate(d, x + 3 * lanes, g, a3);
            a4 = Accumulate(d, x + 4 * lanes, g, a4);
            a5 = Accumulate(d, x + 5 * lanes, g, a5);
            a6 = Accumulate(d, x + 6 * lanes, g, a6);
            a7 = Accumulate(d, x + 7 * lanes, g, a7);
        }
        float* y = out + t;
        hn::StoreU(Saturate(d, a0, scale, gain_out), d, y);
        hn::StoreU(Saturate(d, a1, scale, gain_out), d, y + lanes);
        hn::StoreU(Saturate(d, a2, scale, gain_out), d, y + 2 * lanes);
        hn::StoreU(Saturate(d, a3, scale, gain_out), d, y + 3 * lanes);
        hn::StoreU(Saturate(d, a4, scale, gain_out), d, y + 4 * lanes);
        hn::StoreU(Saturate(d, a5, scale, gain_out), d, y + 5 * lanes);
        hn::StoreU(Saturate(d, a6, scale, gain_out), d, y + 6 * lanes);
        hn::StoreU(Saturate(d, a7, scale, gain_out), d, y + 7 * lanes);
        peak = Meter(y, tile, peak, decay);
    }
    // What is left, a vector at a time; the last one partly, through a
    // scratch vector (the lanes past n are computed and dropped).
    for (; t < n; t += lanes) {
        const VF y = Saturate(d, MixVector(d, spans, count, t), scale, gain_out);
        if (t + lanes <= n) {
            hn::StoreU(y, d, out + t);
        } else {
            HWY_ALIGN float part[hn::MaxLanes(d)];
            hn::Store(y, d, part);
            memcpy(out + t, part, (size_t)(n - t) * sizeof(float));
        }
        peak = Meter(out + t, t + lanes <= n ? lanes : n - t, peak, decay);
    }
    *peak_io = peak;
}

void TanhBlock(float* v, int n)
{
    const DF d;
    const int lanes = (int)hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::Tanh(d, hn::LoadU(d, v + i)), d, v + i);
    if (i < n) {
        // Padded with zeros: each lane's result depends on its value alone.
        HWY_ALIGN float part[hn::MaxLanes(d)] = {};
        memcpy(part, v + i, (size_t)(n - i) * sizeof(float));
        hn::Store(hn::Tanh(d, hn::Load(d, part)), d, part);
        memcpy(v + i, part, (size_t)(n - i) * sizeof(float));
    }
}

float MaxMagnitude(const float* v, int n)
{
    const DF d;
    const int lanes = (int)hn::Lanes(d);
    VF largest = hn::Zero(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        largest = hn::Max(largest, hn::Abs(hn::LoadU(d, v + i)));
    float m = hn::GetLane(hn::MaxOfLanes(d, largest));
    for (; i < n; ++i)
        m = fabsf(v[i]) > m ? fabsf(v[i]) : m;
    return m;
}

void ScaleBlock(float* v, int n, float scale)
{
    const DF d;
    const int lanes = (int)hn::Lanes(d);
    const VF k = hn::Set(d, scale);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::Mul(hn::LoadU(d, v + i), k), d, v + i);
    for (; i < n; ++i)
        v[i] *= scale;
}

int64_t ActiveTarget()
{
    return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace drum_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drum_kernels {

HWY_EXPORT(RenderRun);
HWY_EXPORT(TanhBlock);
HWY_EXPORT(MaxMagnitude);
HWY_EXPORT(ScaleBlock);
HWY_EXPORT(ActiveTarget);

void render_run(const VoiceSpan* spans, int count, int n, float volume, float decay, float* peak, float* out)
{
    HWY_DYNAMIC_DISPATCH(RenderRun)(spans, count, n, volume, decay, peak, out);
}

void tanh_block(float* values, int count)
{
    HWY_DYNAMIC_DISPATCH(TanhBlock)(values, count);
}

float max_magnitude(const float* values, int count)
{
    return HWY_DYNAMIC_DISPATCH(MaxMagnitude)(values, count);
}

void scale_block(float* values, int count, float scale)
{
    HWY_DYNAMIC_DISPATCH(ScaleBlock)(values, count, scale);
}

int64_t active_instruction_set()
{
    return HWY_DYNAMIC_DISPATCH(ActiveTarget)();
}

}  // namespace drum_kernels
#endif
