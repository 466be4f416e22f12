// The model readiness wait of a scheduled run: right after start-up, or before the user has signed in, the active
// model client is a placeholder that refuses to answer. The wait returns the active client at once when it is
// ready; otherwise it gives the remote configuration one chance to be fetched again and waits, at most
// `max_wait` on the given clock, for the model-client notification, then looks once more. No ready client:
// nothing, and the caller skips its run.
//
// Thread-safety: any number of waits may run at once; each starts its own refetch and timer jobs on the executor
// and stops them before it returns (a job that ignores its token is left to finish on its own).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/notify.h"
#include "core/error.h"

namespace lumora::llm {
class LlmClient;
}

namespace lumora::scheduler {

struct ModelReadiness {
    // The active model client (a copy taken under the slot's lock); null when none is installed.
    std::function<std::shared_ptr<llm::LlmClient>()> active_client;
    // Woken whenever a client that may be ready is installed.
    std::shared_ptr<core::Notify> client_ready;
    // Fetches the remote configuration again (which installs the system models); empty: no refetch.
    std::function<core::Result<bool>(const core::CancellationToken&)> refresh_remote_config;
    core::Executor* executor = nullptr;  // runs the refetch and the timer; null: the wait uses real time only
    const core::Clock* clock = &core::system_clock();
};

inline constexpr std::chrono::seconds kModelReadyWait{20};

// The ready active client, or null. `stop` cancels the wait early (the result is then whatever the slot holds).
std::shared_ptr<llm::LlmClient> wait_for_llm_ready(const ModelReadiness& model, std::chrono::nanoseconds max_wait,
                                                   const core::CancellationToken& stop);

}  // namespace lumora::scheduler
