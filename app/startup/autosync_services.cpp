#include "startup/autosync_services.h"

#include <fmt/format.h>

#include "autosync/scheduled_sync.h"
#include "log/logger.h"

namespace lumora::app {

namespace {

class AutoSyncHold final : public files::IndexingControl {
public:
    AutoSyncHold(files::IndexingControl* pipeline, std::shared_ptr<autosync::SchedulerState> auto_sync)
        : pipeline_(pipeline), auto_sync_(std::move(auto_sync)) {}

    void pause() override {
        // Held before the runs are cancelled, so the loop starts no new one in between.
        if (auto scheduler = auto_sync_ ? auto_sync_->scheduler() : nullptr) scheduler->hold();
        if (pipeline_ != nullptr) pipeline_->pause();
    }
    bool wait_until_idle(std::chrono::steady_clock::time_point deadline) override {
        return pipeline_ == nullptr || pipeline_->wait_until_idle(deadline);
    }
    void resume() override {
        if (pipeline_ != nullptr) pipeline_->resume();
        // A release without a hold (the scheduler appeared during the pause) does nothing.
        if (auto scheduler = auto_sync_ ? auto_sync_->scheduler() : nullptr) scheduler->release();
    }

private:
    files::IndexingControl* pipeline_;
    std::shared_ptr<autosync::SchedulerState> auto_sync_;
};

}  // namespace

std::shared_ptr<autosync::SchedulerState> start_auto_sync(AutoSyncInputs inputs, core::CancellationToken stop) {
    auto read_integrations = [config = inputs.config]() -> config::IntegrationsConfig {
        if (!config) return {};
        auto guard = config->lock.acquire(core::CancellationToken::never());
        return config->value.integrations;
    };
    auto state = std::make_shared<autosync::SchedulerState>(autosync::AutoSyncServices{
        .pool = inputs.pool,
        .events = inputs.events,
        .run = autosync::scheduled_sync_over_pipeline(inputs.pipeline, std::move(read_integrations)),
        .executor = inputs.executor,
        .stop = std::move(stop),
        .clock = inputs.clock,
        .tick = autosync::kAutoSyncTick,
        .jitter = {},
    });
    if (inputs.executor != nullptr) {
        auto spawned = inputs.executor->spawn([state] { (void)state->initialize(); });
        if (!spawned) {
            log::error("startup", fmt::format("Failed to start the integration sync scheduler: {}",
                                              spawned.error().message()));
        }
    }
    return state;
}

std::unique_ptr<files::IndexingControl> hold_auto_sync_with(files::IndexingControl* pipeline,
                                                            std::shared_ptr<autosync::SchedulerState> auto_sync) {
    return std::make_unique<AutoSyncHold>(pipeline, std::move(auto_sync));
}

}  // namespace lumora::app
