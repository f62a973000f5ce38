// Which instruction set the kernels run: Highway's dispatch, chosen when an
// engine is created, and the override that tests and benchmarks use.

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "drum_kernels.h"

namespace
{

// The set drum_engine_simd_force imposed, 0 for none.
int64_t forced_set = 0;

// Instruction sets compiled in and run by this CPU, as Highway target bits,
// whatever is forced at the moment.
int64_t runnable_sets()
{
    if (forced_set != 0)
        hwy::SetSupportedTargetsForTest (0);
    const int64_t sets = hwy::SupportedTargets() & HWY_TARGETS;
    if (forced_set != 0)
    {
        hwy::SetSupportedTargetsForTest (forced_set);
        drum_kernels::choose_instruction_set();
    }
    return sets;
}

}  // namespace

namespace drum_kernels
{

void choose_instruction_set() { hwy::GetChosenTarget().Update (hwy::SupportedTargets()); }

}  // namespace drum_kernels

extern "C"
{

int drum_engine_simd_paths (int64_t* paths, int capacity)
{
    int n = 0;
    // Highway numbers better sets with lower bits: lowest bit first is best first.
    for (int64_t sets = runnable_sets(); sets != 0; sets &= sets - 1)
    {
        if (paths != nullptr && n < capacity)
            paths[n] = sets & -sets;
        ++n;
    }
    return n;
}

const char* drum_engine_simd_name (int64_t path) { return hwy::TargetName (path); }

int drum_engine_simd_force (int64_t path)
{
    if (path != 0 && ((path & (path - 1)) != 0 || (runnable_sets() & path) == 0))
        return 0;
    forced_set = path;
    hwy::SetSupportedTargetsForTest (path);
    drum_kernels::choose_instruction_set();
    return 1;
}

int64_t drum_engine_simd_active (void) { return drum_kernels::active_instruction_set(); }

}  // extern "C"
