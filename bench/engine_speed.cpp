// The engine's speed with nothing but the standard library, so that the same
// program builds for Linux and for Windows (run under Wine) and the two
// builds can be set side by side on one machine (bench/windows_speed.sh).
//
//   drum_engine_speed [repetitions]
//
// Prints, per case, the real-time factor on one core (seconds of audio per
// second of wall time): the best, the median and the worst of the repetitions,
// which run the cases in turn so that a change of clock speed hits all alike.

#include "hit_stream.h"

#include "drum_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

const double kRate = 48000.0;
const int kBlock = 512;

double seconds_since (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// One case: runs once and returns the seconds of audio it made and the
// seconds it took.
struct Case
{
    std::string name;
    std::function<void (double& audio, double& took)> run;
    std::vector<double> factors;
};

Case ringing (int voices)
{
    auto stream = std::make_shared<bench::HitStream> (bench::makeRingingStream (kRate, kBlock, voices, 4.0));
    auto engine = std::shared_ptr<DrumEngine> (drum_engine_create (kRate), drum_engine_destroy);
    auto out = std::make_shared<std::vector<float>> ((size_t) kBlock);
    return { "render, " + std::to_string (voices) + " voices ringing, 48 kHz, 512-frame blocks",
             [stream, engine, out] (double& audio, double& took) {
                 DrumEngine* e = engine.get();
                 bench::silence (e);
                 const auto start = std::chrono::steady_clock::now();
                 size_t h = 0;
                 for (int b = 0; b < stream->blocks; ++b)
                 {
                     for (; h < stream->hits.size() && stream->hits[h].block == b; ++h)
                         bench::startHit (e, stream->hits[h].sample, stream->hits[h].velocity);
                     drum_engine_render (e, out->data(), nullptr, kBlock);
                 }
                 took = seconds_since (start);
                 audio = stream->blocks * (double) kBlock / kRate;
             },
             {} };
}

Case bank()
{
    return { "bank synthesis, 48 kHz",
             [] (double& audio, double& took) {
                 const auto start = std::chrono::steady_clock::now();
                 DrumEngine* e = drum_engine_create (kRate);
                 took = seconds_since (start);
                 audio = 0.0;
                 for (int i = 0; i < DRUM_ENGINE_SAMPLE_COUNT; ++i)
                     audio += e->sample_length[i] / kRate;
                 drum_engine_destroy (e);
             },
             {} };
}

}  // namespace

int main (int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi (argv[1]) : 15;
    std::vector<Case> cases = { ringing (32), ringing (0), bank() };
    int64_t best = 0;
    drum_engine_simd_paths (&best, 1);
    std::printf ("instruction set: %s\n", drum_engine_simd_name (best));
    for (int r = 0; r < repetitions; ++r)
    {
        for (Case& c : cases)
        {
            double audio = 0.0, took = 0.0;
            c.run (audio, took);
            c.factors.push_back (audio / took);
        }
    }
    for (Case& c : cases)
    {
        std::sort (c.factors.begin(), c.factors.end());
        std::printf ("%-55s best %8.0fx  median %8.0fx  worst %8.0fx\n", c.name.c_str(), c.factors.back(),
                     c.factors[c.factors.size() / 2], c.factors.front());
    }
    return 0;
}
