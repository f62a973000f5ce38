// Runs a fuzz target over files without libFuzzer, so the seed corpus and
// every regression case run with the ordinary test suite. Arguments are files
// or folders (every regular file inside, in name order); any failed check
// aborts, which fails the test.
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const fs::path arg (argv[i]);
        if (fs::is_directory (arg))
        {
            std::vector<fs::path> inside;
            for (const auto& entry : fs::directory_iterator (arg))
                if (entry.is_regular_file())
                    inside.push_back (entry.path());
            std::sort (inside.begin(), inside.end());
            inputs.insert (inputs.end(), inside.begin(), inside.end());
        }
        else if (fs::is_regular_file (arg))
            inputs.push_back (arg);
        else
        {
            std::fprintf (stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }

    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs\n");
        return 2;
    }

    LLVMFuzzerInitialize (&argc, &argv);

    for (const auto& path : inputs)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::fprintf (stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    }

    std::printf ("%zu inputs passed\n", inputs.size());
    return 0;
}
