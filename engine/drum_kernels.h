// Internal to the engine: the vector kernels behind the render and the bank.
//
// Each is written once with Google Highway and compiled for every instruction
// set the build carries; a call goes to the best set the CPU runs, or to the
// one drum_engine_simd_force chose. Nothing here allocates, locks or makes a
// system call.

#ifndef TALLOWMERE_DRUM_KERNELS_H
#define TALLOWMERE_DRUM_KERNELS_H

#include "drum_engine.h"

namespace drum_kernels
{

// Zero frames kept after the end of every sample buffer. The mix reads whole
// vector tiles, so a voice ending inside a tile reads these zeros; adding
// 0 * gain to a sum never changes it (the sums are never -0).
const int kBufferPadFrames = 256;

// One voice's part of a run of frames: its frames from x[0], `count` of them
// (at least 1); from there on it is silent.
struct VoiceSpan
{
    const float* x;
    float gain;
    int count;
};

// One uninterrupted run of `n` frames: per frame, the voices' sum in span
// order (sum = x * gain + sum from 0, every product and sum rounded on its
// own), then y = tanh(sum * 0.9) * volume into out[0..n), then the meter,
// *peak = |y| > *peak ? |y| : *peak * decay. Mix, saturation, volume and meter
// go in one pass over each tile of frames.
void render_run (const VoiceSpan* spans, int count, int n, float volume, float decay, float* peak, float* out);

// tanh of each value in place, the same function render_run saturates with.
void tanh_block (float* values, int count);

// Largest magnitude of the values (0 for none), and values *= scale.
float max_magnitude (const float* values, int count);
void scale_block (float* values, int count, float scale);

// Fills buf[0..frames) with bank sound `index` (0..11) at the record's rate,
// drawing its noise from the record's generator. The caller normalizes.
void synthesize_sound (DrumEngine* e, int index, float* buf, int frames);

// Makes the dispatch choose now (creation time) rather than at the first
// call, which would then fall on the audio thread.
void choose_instruction_set();

// The instruction set the kernels dispatch to now.
int64_t active_instruction_set();

}  // namespace drum_kernels

#endif
