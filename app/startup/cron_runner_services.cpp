/*
 * Gathers what unattended prompt runs need from the application state into one set of services,
 * builds the runner on it and spawns its loop on the executor. The model client and the settings
 * are handed over as functions, so they are looked up whenever the runner asks rather than fixed
 * at start-up. A missing part of the state, or a refused spawn, is logged and gives null.
 */
#include "startup/cron_runner_services.h"

#include <fmt/format.h>

#include "config/ai_models_config.h"
#include "log/logger.h"
#include "scheduler/runner/cron_runner.h"

namespace lumora::app {

std::shared_ptr<scheduler::CronRunner> start_cron_runner(CronRunnerInputs inputs, core::Executor& executor,
                                                         core::CancellationToken stop) {
    const auto& state = inputs.state;
    if (!state || !state->pool || !state->scheduled_tasks || !state->config) {
        log::error("cron_runner", "Cron runner not started: the database or the scheduled-prompt store is missing");
        return nullptr;
    }
    scheduler::ScheduledRunServices services;
    services.pool = state->pool;
    services.store = state->scheduled_tasks;
    services.events = inputs.events.get();
    services.clock = inputs.clock ? inputs.clock : &core::system_clock();
    // Captures the slot, not its present client, so a client put there later is found. Without a
    // slot the answer is a null client.
    services.model.active_client = [slot = state->llm_client_slot] {
        return slot ? slot->get() : std::shared_ptr<llm::LlmClient>();
    };
    services.model.client_ready = state->client_ready;
    services.model.refresh_remote_config = std::move(inputs.refresh_remote_config);
    // A plain pointer: the executor must outlive the runner.
    services.model.executor = &executor;
    services.model.clock = services.clock;
    // Everything is copied under one hold of the lock, so the mode, permissions and model belong
    // to the same configuration. `model_id` keeps its default when the active entry is not found.
    services.settings = [config = state->config] {
        scheduler::ScheduledRunSettings settings;
        auto guard = config->lock.acquire(core::CancellationToken::never());
        settings.developer_mode = config->value.developer_mode;
        settings.tool_permissions = config->value.tool_permissions;
        const auto& models = config->value.ai_models;
        if (const auto* entry = config::find_model_entry(models, models.active_selection.model_entry_id))
            settings.model_id = entry->model_id;
        return settings;
    };
    services.app_data_dir = std::move(inputs.app_data_dir);
    services.tool_hub = state->internal_servers;
    services.run = std::move(inputs.run);

    auto runner = std::make_shared<scheduler::CronRunner>(std::move(services));
    // The job keeps the runner and the event sink alive for as long as it runs.
    core::Job loop = [runner, events = inputs.events, stop] { runner->run(stop); };
    if (inputs.work) loop = inputs.work->track("cron runner", std::move(loop));
    auto spawned = executor.spawn(std::move(loop));
    if (!spawned) {
        log::error("startup", fmt::format("Failed to start the cron runner: {}", spawned.error().message()));
        return nullptr;
    }
    return runner;
}

}  // namespace lumora::app
