// What the cron runner costs while nothing is due: one simulated hour of polls (every 30 s) over a database of 100
// scheduled prompts whose next runs all lie ahead. The clock is simulated, so an hour passes in one iteration; the
// CPU time of an iteration is the runner's CPU per hour of a running program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "scheduler/runner/cron_runner.h"
#include "scheduler/scheduled_task_store.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A clock whose sleeps return at once with the time moved to their deadline; past `end` it cancels `stop`.
class JumpingClock final : public core::Clock {
public:
    JumpingClock(core::CancellationToken stop, core::SteadyTime end) : stop_(std::move(stop)), end_(end) {}
    core::SteadyTime steady_now() const override { return core::SteadyTime(steady_.load()); }
    core::SystemTime system_now() const override {
        return core::SystemTime(std::chrono::duration_cast<core::SystemTime::duration>(
            std::chrono::seconds(1735689600) + steady_.load()));  // 2025-01-01T00:00:00Z + elapsed
    }
    core::Result<void> sleep_until(core::SteadyTime deadline, const core::CancellationToken& token) const override {
        if (deadline > steady_now()) steady_.store(deadline.time_since_epoch());
        if (steady_now() > end_) stop_.cancel();
        if (token.is_cancelled()) return core::fail("cancelled");
        return {};
    }

private:
    core::CancellationToken stop_;
    core::SteadyTime end_;
    mutable std::atomic<core::SteadyTime::duration> steady_{};
};

void BM_RunnerIdleHourWith100Prompts(benchmark::State& state) {
    testing_support::TempDir dir("lumora-cron-bench");
    lumora::store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    auto pool = *lumora::store::DbPool::open(options);
    if (!lumora::store::initialize_schema(*pool)) state.SkipWithError("schema");
    auto store = std::make_shared<lumora::scheduler::ScheduledTaskStore>(pool);
    for (int i = 0; i < 100; ++i) {
        // Yearly prompts in the real present: none falls due within the simulated hour.
        auto created = store->create_scheduled_task(fmt::format("Tarea {}", i), fmt::format("{} 9 1 1 *", i % 60),
                                                    "UTC", "Resume mi correo", std::nullopt, nullptr);
        if (!created) state.SkipWithError(created.error().message().c_str());
    }
    std::size_t polls = 0;
    for (auto _ : state) {
        core::CancellationToken stop;
        JumpingClock clock(stop, core::SteadyTime(1h));
        lumora::scheduler::ScheduledRunServices services;
        services.pool = pool;
        services.store = store;
        services.clock = &clock;
        lumora::scheduler::CronRunner runner(std::move(services));
        runner.run(stop);
        polls += 121;  // at 0 s, then every 30 s up to the hour
    }
    state.counters["polls_per_hour"] = benchmark::Counter(double(polls) / double(state.iterations()));
}
BENCHMARK(BM_RunnerIdleHourWith100Prompts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-cron-bench");
    return run_registered_benchmarks(argc, argv);
}
