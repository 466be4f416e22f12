// The cron runner of scheduled prompts in the running program: started once the back end has its remote-
// configuration refresh and the chat's run environment, so an unattended run waits for the models, refetches
// them, and runs through the same agent assembly (prompt files, tool hub, server instructions) as a chat turn.
// It runs on the task pool until the given token (a child of the shutdown token) is cancelled; after
// "Restablecer aplicación" the program restarts, and the new process starts it again.
//
// Thread-safety: call once from the start-up thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "chat/run/agent_assembly.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "startup/running_work.h"
#include "state/app_state.h"

namespace lumora::scheduler {
class CronRunner;
}

namespace lumora::app {

struct CronRunnerInputs {
    std::shared_ptr<AppState> state;
    std::shared_ptr<core::EventSink> events;
    // Fetches the remote configuration again; empty: the readiness wait only waits.
    std::function<core::Result<bool>(const core::CancellationToken&)> refresh_remote_config;
    chat::ChatRunEnvironment run;
    std::optional<std::filesystem::path> app_data_dir;
    const core::Clock* clock = &core::system_clock();
    // Where the runner's loop is counted as running, so the shutdown waits for its run to be stored.
    RunningWork* work = nullptr;
};

// Builds the runner and spawns its loop on `executor`; returns the runner (null when it could not start, which is
// logged).
std::shared_ptr<scheduler::CronRunner> start_cron_runner(CronRunnerInputs inputs, core::Executor& executor,
                                                         core::CancellationToken stop);

}  // namespace lumora::app
