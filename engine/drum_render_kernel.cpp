// The render's inner pass, compiled once per instruction set (Highway's
// foreach_target re-includes this file for each): mix, saturation, volume and
// meter in one pass over each tile of frames, the tile's sums held in
// registers from the first voice to the written output.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "drum_render_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <math.h>
#include <string.h>

#include "drum_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace drum_kernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// The meter over frames already written: a chain from frame to frame, run
// after each tile. (Spreading it between the voices, or testing a whole tile
// against the decayed peak first, measured no faster: its serial multiply is
// the floor, see BENCHMARKS.md.)
HWY_INLINE float Meter (const float* y, int n, float peak, float decay)
{
    for (int i = 0; i < n; ++i)
    {
        const float level = fabsf (y[i]);
        peak = level > peak ? level : peak * decay;
    }
    return peak;
}

// K vectors of frames from t on: every sounding voice added into sums held in
// registers, as the per-frame loop adds them (sum = x * gain + sum), then
// saturated, scaled and written to y. A voice that ends inside the tile reads
// its buffer's zero padding for the rest, which leaves the sums as they are.
template <int K>
HWY_INLINE void Tile (DF d, const VoiceSpan* spans, int count, int t, VF scale, VF volume, float* y)
{
    const int lanes = (int) hn::Lanes (d);
    VF sum[K];
    for (int k = 0; k < K; ++k)
        sum[k] = hn::Zero (d);
    for (int j = 0; j < count; ++j)
    {
        const VoiceSpan& s = spans[j];
        if (s.count <= t)
            continue;
        const VF gain = hn::Set (d, s.gain);
        const float* x = s.x + t;
        for (int k = 0; k < K; ++k)
            sum[k] = hn::Add (hn::Mul (hn::LoadU (d, x + k * lanes), gain), sum[k]);
    }
    for (int k = 0; k < K; ++k)
        hn::StoreU (hn::Mul (hn::Tanh (d, hn::Mul (sum[k], scale)), volume), d, y + k * lanes);
}

void RenderRun (const VoiceSpan* spans, int count, int n, float volume, float decay, float* peak_io, float* out)
{
    float peak = *peak_io;
    if (count == 0)
    {
        // Silence: every y is +0, so the meter only decays, and stays once
        // the decay rounds it back to itself (0, or a tiny subnormal).
        memset (out, 0, (size_t) n * sizeof (float));
        for (int i = 0; i < n; ++i)
        {
            const float next = peak * decay;
            if (next == peak)
                break;
            peak = next;
        }
        *peak_io = peak;
        return;
    }

    const DF d;
    const int lanes = (int) hn::Lanes (d);
    const VF scale = hn::Set (d, 0.9f);
    const VF gain = hn::Set (d, volume);
    // Tiles of eight vectors, then of four, then single vectors; the last
    // one partly, through scratch (the lanes past n are computed and dropped;
    // the voices' buffers are padded for them).
    int t = 0;
    for (; t + 8 * lanes <= n; t += 8 * lanes)
    {
        Tile<8> (d, spans, count, t, scale, gain, out + t);
        peak = Meter (out + t, 8 * lanes, peak, decay);
    }
    if (t + 4 * lanes <= n)
    {
        Tile<4> (d, spans, count, t, scale, gain, out + t);
        peak = Meter (out + t, 4 * lanes, peak, decay);
        t += 4 * lanes;
    }
    for (; t + lanes <= n; t += lanes)
    {
        Tile<1> (d, spans, count, t, scale, gain, out + t);
        peak = Meter (out + t, lanes, peak, decay);
    }
    if (t < n)
    {
        HWY_ALIGN float part[hn::MaxLanes (d)];
        Tile<1> (d, spans, count, t, scale, gain, part);
        memcpy (out + t, part, (size_t) (n - t) * sizeof (float));
        peak = Meter (part, n - t, peak, decay);
    }
    *peak_io = peak;
}

void TanhBlock (float* v, int n)
{
    const DF d;
    const int lanes = (int) hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU (hn::Tanh (d, hn::LoadU (d, v + i)), d, v + i);
    if (i < n)
    {
        // Padded with zeros: each lane's result depends on its value alone.
        HWY_ALIGN float part[hn::MaxLanes (d)] = {};
        memcpy (part, v + i, (size_t) (n - i) * sizeof (float));
        hn::Store (hn::Tanh (d, hn::Load (d, part)), d, part);
        memcpy (v + i, part, (size_t) (n - i) * sizeof (float));
    }
}

float MaxMagnitude (const float* v, int n)
{
    const DF d;
    const int lanes = (int) hn::Lanes (d);
    VF largest = hn::Zero (d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        largest = hn::Max (largest, hn::Abs (hn::LoadU (d, v + i)));
    float m = hn::GetLane (hn::MaxOfLanes (d, largest));
    for (; i < n; ++i)
        m = fabsf (v[i]) > m ? fabsf (v[i]) : m;
    return m;
}

void ScaleBlock (float* v, int n, float scale)
{
    const DF d;
    const int lanes = (int) hn::Lanes (d);
    const VF k = hn::Set (d, scale);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU (hn::Mul (hn::LoadU (d, v + i), k), d, v + i);
    for (; i < n; ++i)
        v[i] *= scale;
}

int64_t ActiveTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace drum_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drum_kernels
{

HWY_EXPORT (RenderRun);
HWY_EXPORT (TanhBlock);
HWY_EXPORT (MaxMagnitude);
HWY_EXPORT (ScaleBlock);
HWY_EXPORT (ActiveTarget);

void render_run (const VoiceSpan* spans, int count, int n, float volume, float decay, float* peak, float* out)
{
    HWY_DYNAMIC_DISPATCH (RenderRun) (spans, count, n, volume, decay, peak, out);
}

void tanh_block (float* values, int count) { HWY_DYNAMIC_DISPATCH (TanhBlock) (values, count); }

float max_magnitude (const float* values, int count) { return HWY_DYNAMIC_DISPATCH (MaxMagnitude) (values, count); }

void scale_block (float* values, int count, float scale) { HWY_DYNAMIC_DISPATCH (ScaleBlock) (values, count, scale); }

int64_t active_instruction_set() { return HWY_DYNAMIC_DISPATCH (ActiveTarget)(); }

}  // namespace drum_kernels
#endif
