// Benchmark entry point. With JUCE linked in, the framework is initialised
// first (message manager, fonts) for the processor and editor cases.

#include <benchmark/benchmark.h>

#if TALLOWMERE_BENCH_WITH_JUCE
#include <juce_events/juce_events.h>
#endif

int main (int argc, char** argv)
{
#if TALLOWMERE_BENCH_WITH_JUCE
    juce::ScopedJuceInitialiser_GUI juce;
#endif
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
