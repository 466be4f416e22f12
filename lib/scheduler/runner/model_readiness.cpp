/*
 * Looks for a ready client, and if there is none starts a refetch and a timer as executor jobs,
 * sleeps on the notification and looks again. One child token ties these together: the timer
 * cancels it to end the wait, and the waiting function cancels it to end both jobs.
 */
#include "scheduler/runner/model_readiness.h"

#include <fmt/format.h>

#include "llm/llm_client.h"
#include "log/logger.h"

namespace lumora::scheduler {

namespace {

constexpr std::string_view kReadinessModule = "cron_runner";

// An installed client that is not ready counts as absent, so callers need only one null test.
std::shared_ptr<llm::LlmClient> ready_client(const ModelReadiness& model) {
    if (!model.active_client) return nullptr;
    auto client = model.active_client();
    if (client && client->is_ready()) return client;
    return nullptr;
}

}  // namespace

std::shared_ptr<llm::LlmClient> wait_for_llm_ready(const ModelReadiness& model, std::chrono::nanoseconds max_wait,
                                                   const core::CancellationToken& stop) {
    if (auto client = ready_client(model)) return client;
    if (!model.client_ready) return nullptr;

    // One token ends the wait on the first of: the time-out, the caller's stop. The refetch hangs off it, so it
    // is stopped where it stands once the wait is over.
    const core::CancellationToken wake = stop.child();
    if (model.refresh_remote_config && model.executor) {
        // The job owns copies of the function and a token and holds no reference to `model`, since
        // it may outlive this call.
        auto spawned = model.executor->spawn([refresh = model.refresh_remote_config, token = wake.child()] {
            auto refreshed = refresh(token);
            if (!refreshed && !token.is_cancelled()) {
                log::warn(kReadinessModule, fmt::format("Refetch during LLM ready wait failed: {}", refreshed.error().message()));
            }
        });
        if (!spawned) log::warn(kReadinessModule, "Refetch during LLM ready wait could not start: the task pool is full");
    }
    bool timer_running = false;
    if (model.executor) {
        const core::Clock* clock = model.clock ? model.clock : &core::system_clock();
        const auto deadline = core::saturating_add(clock->steady_now(), max_wait);
        timer_running = bool(model.executor->spawn([clock, deadline, wake] {
            if (clock->sleep_until(deadline, wake)) wake.cancel();
        }));
    }
    // When no timer job could be started, the wait carries its own real-time deadline, so it stays
    // bounded either way.
    if (timer_running) {
        (void)model.client_ready->wait(wake);
    } else {
        (void)model.client_ready->wait(wake, core::saturating_add(std::chrono::steady_clock::now(), max_wait));
    }
    // Stops both jobs whatever ended the wait. The slot is then read again, because being woken
    // does not prove that a client is ready.
    wake.cancel();
    return ready_client(model);
}

}  // namespace lumora::scheduler
