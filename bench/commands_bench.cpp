// Dispatcher overhead per invocation: a no-op command run synchronously, on the task pool (dispatch to answer),
// with one decoded argument, and a name that is not in the table.
#include <benchmark/benchmark.h>

#include "bench_data_dir.h"
#include "bench_main.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/concurrency/notify.h"
#include "core/concurrency/task_pool.h"
#include "state/llm_client_slot.h"
#include "core/json/json_value.h"

namespace {

using lumora::commands::CommandContext;
using lumora::commands::CommandResult;
using lumora::commands::CommandTable;
using lumora::commands::RunMode;

// Times dispatch_command with handlers that do no work, so what remains is lookup, argument
// decoding and delivery of the answer. The benchmarks share one Bench, whose table holds the
// registered commands plus three no-ops. The synchronous cases read their flag straight after the
// call, the pooled case waits on a condition variable, and the unknown name is judged by the
// returned bool.
struct NameArgs {
    std::string name;
};
// The Tag parameter selects this overload for NameArgs, and the static record is built once, on
// the first call.
const core::json::Record<NameArgs>& json_record(core::json::Tag<NameArgs>) {
    static const core::json::Record<NameArgs> record("NameArgs", core::json::field("name", &NameArgs::name));
    return record;
}

struct Bench {
    lumora::Folders folders = lumora::Folders::from_environment();
    core::AsyncMutex lock;
    lumora::config::AppConfig config;
    lumora::app::LlmClientSlot model;
    core::Notify client_ready;
    core::TaskPool pool{8};
    CommandContext context{folders, lock, config, model, client_ready};
    CommandTable table{context, pool};

    Bench() {
        // The real table's names, so lookups search a table of realistic size.
        lumora::commands::register_all_commands(table);
        // One handler serves both run modes, so the two timings differ by the mode and not by the
        // work done.
        auto noop = [](CommandContext&, const core::Json&) { return CommandResult(core::Json()); };
        table.add("noop_sync", RunMode::Synchronous, noop);
        table.add("noop_task", RunMode::Task, noop);
        table.add_with_args<NameArgs>("noop_args", RunMode::Synchronous,
                                      [](CommandContext&, const NameArgs&) { return CommandResult(core::Json()); });
    }
};

// Built on the first call, which each benchmark makes before its loop, so registering the commands
// is never timed.
Bench& bench() {
    static Bench b;
    return b;
}

void BM_DispatchSynchronousNoop(benchmark::State& state) {
    auto& b = bench();
    const core::Json args = core::Json::object();
    for (auto _ : state) {
        bool answered = false;
        b.table.dispatch_command("noop_sync", args, [&](CommandResult r) { answered = r.has_value(); });
        benchmark::DoNotOptimize(answered);
    }
}
BENCHMARK(BM_DispatchSynchronousNoop);

void BM_DispatchSynchronousWithOneArgument(benchmark::State& state) {
    auto& b = bench();
    const core::Json args = {{"name", "value"}};
    for (auto _ : state) {
        bool answered = false;
        b.table.dispatch_command("noop_args", args, [&](CommandResult r) { answered = r.has_value(); });
        benchmark::DoNotOptimize(answered);
    }
}
BENCHMARK(BM_DispatchSynchronousWithOneArgument);

// From the call to the answer arriving back on the calling thread.
void BM_DispatchTaskNoopRoundTrip(benchmark::State& state) {
    auto& b = bench();
    const core::Json args = core::Json::object();
    std::mutex mutex;
    std::condition_variable answered;
    for (auto _ : state) {
        bool done = false;
        b.table.dispatch_command("noop_task", args, [&](CommandResult) {
            // Notifying under the lock keeps the waiter from returning, and ending the lifetime of
            // the condition variable, while it is still being notified.
            std::lock_guard guard(mutex);
            done = true;
            answered.notify_one();
        });
        std::unique_lock guard(mutex);
        // The predicate covers an answer that arrives before the wait begins: done is already
        // true, so the wait returns at once. It also absorbs spurious wake-ups.
        answered.wait(guard, [&] { return done; });
    }
}
// The calling thread sleeps while the pool works, so its CPU time would understate the round trip;
// wall time is used instead.
BENCHMARK(BM_DispatchTaskNoopRoundTrip)->UseRealTime();

void BM_DispatchUnknownName(benchmark::State& state) {
    auto& b = bench();
    const core::Json args = core::Json::object();
    for (auto _ : state) {
        bool found = b.table.dispatch_command("not_a_command_name", args, [](CommandResult) {});
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_DispatchUnknownName);

}  // namespace

int main(int argc, char** argv) {
    // Declared before the run so that it already exists when bench() first builds the table.
    BenchDataDir data("lumora-commands-bench");
    return run_registered_benchmarks(argc, argv);
}
