// Running a test once per instruction set the engine carries and this CPU
// runs: the list for ::testing::ValuesIn, readable parameter names, and a
// fixture that forces the set for the test's length.

#ifndef TALLOWMERE_TESTS_SIMD_PATHS_H
#define TALLOWMERE_TESTS_SIMD_PATHS_H

#include "drum_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simdtest
{

inline std::vector<int64_t> paths()
{
    std::vector<int64_t> all ((size_t) drum_engine_simd_paths (nullptr, 0));
    drum_engine_simd_paths (all.data(), (int) all.size());
    return all;
}

inline std::string name (int64_t path) { return drum_engine_simd_name (path); }

// Forces the set; every kernel call made meanwhile must run it.
class ForcedPath
{
public:
    explicit ForcedPath (int64_t path)
    {
        EXPECT_EQ (drum_engine_simd_force (path), 1) << name (path);
        EXPECT_EQ (drum_engine_simd_active(), path)
            << "asked for " << name (path) << ", running " << name (drum_engine_simd_active());
    }
    ~ForcedPath() { drum_engine_simd_force (0); }
    ForcedPath (const ForcedPath&) = delete;
    ForcedPath& operator= (const ForcedPath&) = delete;
};

// A test run once per set; the set's name ends the test's name.
class PerPath : public ::testing::TestWithParam<int64_t>
{
protected:
    PerPath() : forced (GetParam()) { RecordProperty ("instruction_set", name (GetParam())); }
    ForcedPath forced;
};

struct PathName
{
    std::string operator() (const ::testing::TestParamInfo<int64_t>& info) const { return name (info.param); }
};

}  // namespace simdtest

#endif
