// An independent reference for the sample bank: the sound formulas worked
// through one frame at a time, in double precision with the C library's exp
// and sin, and with the steps the sounds define in single precision (noise,
// metallic source, one-pole filters) in single precision. Written from the
// sound descriptions, not from the engine's code.

#ifndef TALLOWMERE_TESTS_BANK_REFERENCE_H
#define TALLOWMERE_TESTS_BANK_REFERENCE_H

#include <cstdint>
#include <vector>

namespace bankref
{

struct Bank
{
    std::vector<float> sounds[12];  // normalized, in sample index order
    uint32_t noise_state;           // the generator after the last draw
};

Bank synthesize (double sample_rate);

}  // namespace bankref

#endif
