#include "autosync/scheduler_state.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::autosync {

namespace {

constexpr std::string_view kInitLog = "scheduler_commands";

// An event sink that drops everything, for a program run without windows.
class NoEvents final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

}  // namespace

SchedulerState::SchedulerState(AutoSyncServices services) : services_(std::move(services)) {
    if (!services_.events) services_.events = std::make_shared<NoEvents>();
}

std::shared_ptr<SyncScheduler> SchedulerState::scheduler() const {
    std::lock_guard lock(slot_mutex_);
    return scheduler_;
}

core::Result<void> SchedulerState::initialize() {
    if (scheduler()) return {};
    std::lock_guard guard(init_mutex_);
    if (scheduler()) return {};

    auto channel = core::bounded_channel<scheduler::SchedulerEvent>(scheduler::kSchedulerEventCapacity);
    auto receiver = std::make_shared<core::Receiver<scheduler::SchedulerEvent>>(std::move(channel.receiver));
    if (services_.executor != nullptr) {
        // Ends when the scheduler is gone or the program stops, so the task pool's shutdown never waits on it.
        auto spawned = services_.executor->spawn([receiver, events = services_.events, stop = services_.stop] {
            while (auto event = receiver->recv(stop)) {
                try {
                    events->emit("scheduler://event", scheduler::scheduler_event_json(*event));
                } catch (...) {
                    // A failed delivery loses this event only.
                }
            }
        });
        if (!spawned) log::error(kInitLog, fmt::format("Failed to start the scheduler event forwarder: {}",
                                                      spawned.error().message()));
    }
    auto created = std::make_shared<SyncScheduler>(SyncSchedulerParts{
        .pool = services_.pool,
        .events = std::move(channel.sender),
        .stop = services_.stop,
        .clock = services_.clock,
        .jitter = services_.jitter,
        .settings = {},
    });
    if (auto loaded = created->load_state(); !loaded) {
        const std::string text = loaded.error().message();
        log::error(kInitLog, fmt::format("Failed to load scheduler state: {}", text));
        // Dropping the scheduler drops the only sender, which ends the forwarder.
        return core::fail(fmt::format("Failed to load scheduler state: {}", text));
    }
    if (services_.executor != nullptr) {
        auto spawned = services_.executor->spawn(
            [created, run = services_.run, tick = services_.tick] { run_auto_sync_loop(created, run, tick); });
        if (!spawned) log::error(kInitLog, fmt::format("Failed to start the auto-sync loop: {}", spawned.error().message()));
    }
    log::info(kInitLog, "Scheduler initialized and background loop started");
    std::lock_guard lock(slot_mutex_);
    scheduler_ = std::move(created);
    return {};
}

}  // namespace lumora::autosync
