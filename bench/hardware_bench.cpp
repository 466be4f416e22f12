// The hardware check as the local-models page runs it: one full read of the machine (memory, processors, graphics
// adapters through DRM) and one feature comparison, each measured afresh since nothing is cached.
#include <benchmark/benchmark.h>

#include "hardware/feature_requirements.h"
#include "hardware/system_capabilities.h"

namespace {

void BM_DetectSystemCapabilities(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lumora::hardware::detect_system_capabilities());
}
BENCHMARK(BM_DetectSystemCapabilities)->Unit(benchmark::kMillisecond);

void BM_CheckFeatureCapability(benchmark::State& state) {
    const auto machine = lumora::hardware::detect_system_capabilities();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::hardware::check_feature("phi3_vision", machine));
}
BENCHMARK(BM_CheckFeatureCapability)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
