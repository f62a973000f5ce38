// The instruction sets the engine carries: every one this CPU runs is there,
// and forcing one makes the kernels run it. The per-set suites (render
// equivalence, saturation, bank) take their list from the same place, so a
// set missing here would go untested there.

#include "drum_engine.h"
#include "simd_paths.h"

#include <hwy/highway.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace
{

std::set<std::string> names (const std::vector<int64_t>& paths)
{
    std::set<std::string> out;
    for (int64_t p : paths)
        out.insert (simdtest::name (p));
    return out;
}

TEST (SimdPaths, EverySetThisCpuRunsIsCompiledIn)
{
    const std::vector<int64_t> paths = simdtest::paths();
    std::string list;
    for (int64_t p : paths)
        list += " " + simdtest::name (p);
    std::printf ("instruction sets run by the per-set tests, best first:%s\n", list.c_str());
    RecordProperty ("instruction_sets", list);

    // The portable one always (SCALAR where the compiler's EMU128 is broken).
    std::set<std::string> want = { names (paths).count ("SCALAR") ? "SCALAR" : "EMU128" };
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // What the CPU has, asked independently of Highway.
    __builtin_cpu_init();
#if HWY_MAJOR > 1 || HWY_MINOR >= 1
    want.insert ("SSE2");  // every x86-64 CPU
#else
    if (__builtin_cpu_supports ("ssse3"))
        want.insert ("SSSE3");  // Highway 1.0's lowest 128-bit set
#endif
    const bool avx2 =
        __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi2");
    if (avx2)
        want.insert ("AVX2");
    if (avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl"))
        want.insert ("AVX3");
#endif
    EXPECT_EQ (names (paths), want);
    EXPECT_EQ ((int) names (paths).size(), (int) paths.size()) << "a set listed twice";
}

TEST (SimdPaths, ForcingASetMakesTheKernelsRunIt)
{
    const std::vector<int64_t> paths = simdtest::paths();
    ASSERT_FALSE (paths.empty());
    for (int64_t p : paths)
    {
        ASSERT_EQ (drum_engine_simd_force (p), 1) << simdtest::name (p);
        EXPECT_EQ (drum_engine_simd_active(), p) << simdtest::name (p);
        // The list does not shrink to the forced set.
        EXPECT_EQ (simdtest::paths(), paths);
    }
    ASSERT_EQ (drum_engine_simd_force (0), 1);
    EXPECT_EQ (drum_engine_simd_active(), paths.front()) << "back to the best";
}

TEST (SimdPaths, ForcingAnythingElseIsRefused)
{
    const std::vector<int64_t> paths = simdtest::paths();
    ASSERT_FALSE (paths.empty());
    const int64_t best = paths.front();
    int64_t all = 0;
    for (int64_t p : paths)
        all |= p;
    int64_t missing = 0;  // a set bit the CPU does not run or the build lacks
    for (int bit = 0; bit < 63 && missing == 0; ++bit)
    {
        if ((all & (1LL << bit)) == 0)
            missing = 1LL << bit;
    }
    for (int64_t bad : { missing, all, (int64_t) -1 })
    {
        if (bad == all && paths.size() == 1)
            continue;  // a single set is a valid choice
        EXPECT_EQ (drum_engine_simd_force (bad), 0) << std::hex << bad;
        EXPECT_EQ (drum_engine_simd_active(), best) << std::hex << bad;
    }
}

}  // namespace
