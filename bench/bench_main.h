// The body of a benchmark program's main: Google Benchmark's command line, the registered benchmarks, its
// shutdown. Returns 1 when the command line holds an argument it does not know.
#pragma once

#include <benchmark/benchmark.h>

inline int run_registered_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
