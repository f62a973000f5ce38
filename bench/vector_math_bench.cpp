// The vector math the engine could use, side by side: Highway's contrib math
// (what the engine uses) on each instruction set, SLEEF's AVX2 and AVX-512
// functions (1-ulp exp, 3.5-ulp sin and tanhf), and the C library's scalar
// functions. Arguments as the engine sees them: exp of -30..0 (envelopes),
// sin of 0..24000 rad (swept sines, the ride's bell), tanhf of -4..4.
// Built only where SLEEF is installed (libsleef-dev).

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each further instruction set
// it compiles for, so the code below is compiled several times within one translation unit. The
// name has to lead back to this file, and the #undef comes first because every pass defines it
// anew.
#define HWY_TARGET_INCLUDE "vector_math_bench.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#ifndef TALLOWMERE_VECTOR_MATH_BENCH_ONCE
#define TALLOWMERE_VECTOR_MATH_BENCH_ONCE
namespace mathbench
{

// The vector loops below have no code for a remainder, so this has to stay a multiple of every
// vector width: 4096 is 1024 steps of 4, 512 of 8 or 256 of 16. With any other count the last load
// and store would run past the arrays.
const int kValues = 4096;

// Kept behind the guard above because a second definition on a later pass would not compile.
struct Inputs
{
    std::vector<double> exp_args, sin_args;
    std::vector<float> tanh_args;
    Inputs() : exp_args (kValues), sin_args (kValues), tanh_args (kValues)
    {
        // The fixed seed gives every run the same arguments. All three arrays draw from this one
        // generator in turn, so reordering the draws changes the values.
        std::mt19937 rng (1);
        for (int i = 0; i < kValues; ++i)
        {
            exp_args[i] = std::uniform_real_distribution<double> (-30.0, 0.0) (rng);
            sin_args[i] = std::uniform_real_distribution<double> (0.0, 24000.0) (rng);
            tanh_args[i] = std::uniform_real_distribution<float> (-4.0f, 4.0f) (rng);
        }
    }
};

// The static is built on the first call, so it is ready even while other statics are still being
// initialised, and it lives until exit, which lets the registered benchmarks keep a reference to
// it.
const Inputs& inputs()
{
    static const Inputs in;
    return in;
}

}  // namespace mathbench
#endif

// From here to HWY_AFTER_NAMESPACE the compiler may use the instructions of the current target.
// HWY_NAMESPACE has a different name on each pass, so the versions of the three functions can
// stand side by side.
HWY_BEFORE_NAMESPACE();
namespace mathbench
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

void Exp (const double* in, double* out)
{
    // The lane count follows the target: 4 doubles with AVX2 make 1024 steps, 8 with AVX-512 make
    // 512. Loads and stores are unaligned because a std::vector does not promise vector alignment.
    const hn::ScalableTag<double> d;
    for (int i = 0; i < kValues; i += (int) hn::Lanes (d))
        hn::StoreU (hn::Exp (d, hn::LoadU (d, in + i)), d, out + i);
}

void Sin (const double* in, double* out)
{
    const hn::ScalableTag<double> d;
    for (int i = 0; i < kValues; i += (int) hn::Lanes (d))
        hn::StoreU (hn::Sin (d, hn::LoadU (d, in + i)), d, out + i);
}

void Tanh (const float* in, float* out)
{
    const hn::ScalableTag<float> d;
    for (int i = 0; i < kValues; i += (int) hn::Lanes (d))
        hn::StoreU (hn::Tanh (d, hn::LoadU (d, in + i)), d, out + i);
}

}  // namespace HWY_NAMESPACE
}  // namespace mathbench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <immintrin.h>

// SLEEF's header declares these only when the file itself is built for AVX2
// or AVX-512; here they are called from functions that are, on CPUs that have it.
extern "C"
{
// C linkage makes these match the library's unmangled symbols. Nothing checks the signatures, so
// they must be kept equal to SLEEF's by hand.
__m256d Sleef_expd4_u10avx2 (__m256d);
__m256d Sleef_sind4_u35avx2 (__m256d);
__m256 Sleef_tanhf8_u35avx2 (__m256);
__m512d Sleef_expd8_u10avx512f (__m512d);
__m512d Sleef_sind8_u35avx512f (__m512d);
__m512 Sleef_tanhf16_u35avx512f (__m512);
}

namespace mathbench
{
namespace
{

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from. It belongs in the
// HWY_ONCE part, where all the versions have been compiled.
HWY_EXPORT (Exp);
HWY_EXPORT (Sin);
HWY_EXPORT (Tanh);

// Times f over the whole input; one iteration is kValues results. The output is allocated before
// the loop so that allocation is not timed.
template <typename T, typename F>
void run (benchmark::State& state, const std::vector<T>& in, F&& f)
{
    std::vector<T> out (in.size());
    for (auto _ : state)
    {
        f (in.data(), out.data());
        // Without these two calls the compiler could see that the results are never read and drop
        // the work.
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the values by the measured time and kInvert turns that over, giving seconds
    // per value: 1000 iterations are 4,096,000 values, and in 4.096 ms that is 1e-9, printed as
    // 1n.
    state.counters["ns_per_value"] = benchmark::Counter ((double) state.iterations() * kValues,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#if defined(__x86_64__)
// The target attribute allows AVX2 code in this one function while the rest of the file keeps its
// baseline, so it may run only after the CPU check in registerAll().
__attribute__ ((target ("avx2,fma"))) void sleefExpAvx2 (const double* x, double* y)
{
    for (int i = 0; i < kValues; i += 4)
        _mm256_storeu_pd (y + i, Sleef_expd4_u10avx2 (_mm256_loadu_pd (x + i)));
}
__attribute__ ((target ("avx2,fma"))) void sleefSinAvx2 (const double* x, double* y)
{
    for (int i = 0; i < kValues; i += 4)
        _mm256_storeu_pd (y + i, Sleef_sind4_u35avx2 (_mm256_loadu_pd (x + i)));
}
__attribute__ ((target ("avx2,fma"))) void sleefTanhAvx2 (const float* x, float* y)
{
    for (int i = 0; i < kValues; i += 8)
        _mm256_storeu_ps (y + i, Sleef_tanhf8_u35avx2 (_mm256_loadu_ps (x + i)));
}
__attribute__ ((target ("avx512f"))) void sleefExpAvx512 (const double* x, double* y)
{
    for (int i = 0; i < kValues; i += 8)
        _mm512_storeu_pd (y + i, Sleef_expd8_u10avx512f (_mm512_loadu_pd (x + i)));
}
__attribute__ ((target ("avx512f"))) void sleefSinAvx512 (const double* x, double* y)
{
    for (int i = 0; i < kValues; i += 8)
        _mm512_storeu_pd (y + i, Sleef_sind8_u35avx512f (_mm512_loadu_pd (x + i)));
}
__attribute__ ((target ("avx512f"))) void sleefTanhAvx512 (const float* x, float* y)
{
    for (int i = 0; i < kValues; i += 16)
        _mm512_storeu_ps (y + i, Sleef_tanhf16_u35avx512f (_mm512_loadu_ps (x + i)));
}
#endif

int registerAll()
{
    const Inputs& in = inputs();
    // Only targets that were both compiled in and are supported by this CPU are listed, so no
    // benchmark meets an instruction it cannot run.
    for (const int64_t target : hwy::SupportedAndGeneratedTargets())
    {
        const std::string name = hwy::TargetName (target);
        benchmark::RegisterBenchmark (("BM_Exp/highway_" + name).c_str(), [target, &in] (benchmark::State& s) {
            // Narrows dispatch to this one target. It has to come before HWY_DYNAMIC_DISPATCH,
            // which otherwise picks the best target; the 0 afterwards lifts the restriction for
            // the next benchmark.
            hwy::SetSupportedTargetsForTest (target);
            run (s, in.exp_args, HWY_DYNAMIC_DISPATCH (Exp));
            hwy::SetSupportedTargetsForTest (0);
        });
        benchmark::RegisterBenchmark (("BM_Sin/highway_" + name).c_str(), [target, &in] (benchmark::State& s) {
            hwy::SetSupportedTargetsForTest (target);
            run (s, in.sin_args, HWY_DYNAMIC_DISPATCH (Sin));
            hwy::SetSupportedTargetsForTest (0);
        });
        benchmark::RegisterBenchmark (("BM_Tanhf/highway_" + name).c_str(), [target, &in] (benchmark::State& s) {
            hwy::SetSupportedTargetsForTest (target);
            run (s, in.tanh_args, HWY_DYNAMIC_DISPATCH (Tanh));
            hwy::SetSupportedTargetsForTest (0);
        });
    }

    benchmark::RegisterBenchmark ("BM_Exp/libc_scalar", [&in] (benchmark::State& s) {
        run (s, in.exp_args, [] (const double* x, double* y) {
            for (int i = 0; i < kValues; ++i)
                y[i] = std::exp (x[i]);
        });
    });
    benchmark::RegisterBenchmark ("BM_Sin/libc_scalar", [&in] (benchmark::State& s) {
        run (s, in.sin_args, [] (const double* x, double* y) {
            for (int i = 0; i < kValues; ++i)
                y[i] = std::sin (x[i]);
        });
    });
    benchmark::RegisterBenchmark ("BM_Tanhf/libc_scalar", [&in] (benchmark::State& s) {
        run (s, in.tanh_args, [] (const float* x, float* y) {
            // The argument is a float, so this is the float overload of std::tanh, comparable with
            // the float vector versions.
            for (int i = 0; i < kValues; ++i)
                y[i] = std::tanh (x[i]);
        });
    });

#if defined(__x86_64__)
    // This runs during static initialisation, when the data that __builtin_cpu_supports reads may
    // not be filled in yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
    {
        benchmark::RegisterBenchmark ("BM_Exp/sleef_avx2_u10",
                                      [&in] (benchmark::State& s) { run (s, in.exp_args, sleefExpAvx2); });
        benchmark::RegisterBenchmark ("BM_Sin/sleef_avx2_u35",
                                      [&in] (benchmark::State& s) { run (s, in.sin_args, sleefSinAvx2); });
        benchmark::RegisterBenchmark ("BM_Tanhf/sleef_avx2_u35",
                                      [&in] (benchmark::State& s) { run (s, in.tanh_args, sleefTanhAvx2); });
    }
    if (__builtin_cpu_supports ("avx512f"))
    {
        benchmark::RegisterBenchmark ("BM_Exp/sleef_avx512f_u10",
                                      [&in] (benchmark::State& s) { run (s, in.exp_args, sleefExpAvx512); });
        benchmark::RegisterBenchmark ("BM_Sin/sleef_avx512f_u35",
                                      [&in] (benchmark::State& s) { run (s, in.sin_args, sleefSinAvx512); });
        benchmark::RegisterBenchmark ("BM_Tanhf/sleef_avx512f_u35",
                                      [&in] (benchmark::State& s) { run (s, in.tanh_args, sleefTanhAvx512); });
    }
#endif
    return 0;
}

// The initialiser is what makes registerAll() run before main().
const int kRegistered = registerAll();

}  // namespace
}  // namespace mathbench
#endif
