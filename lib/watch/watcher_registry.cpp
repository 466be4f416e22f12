#include "watch/watcher_registry.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/fs/os_error.h"
#include "log/logger.h"
#include "watch/recursive_watch.h"

namespace lumora::watch {

namespace {

constexpr std::string_view kRegistryLog = "file_watcher";
constexpr std::size_t kEventChannelCapacity = 100;

// Counts a chain stage as running from its creation until its job ends (or is refused).
class StageCount {
public:
    explicit StageCount(std::shared_ptr<WatcherRegistry::Chains> chains) : chains_(std::move(chains)) {
        std::lock_guard lock(chains_->mutex);
        ++chains_->running;
    }
    StageCount(StageCount&& other) noexcept = default;
    StageCount(const StageCount&) = delete;
    ~StageCount() {
        if (!chains_) return;
        std::lock_guard lock(chains_->mutex);
        --chains_->running;
        chains_->ended.notify_all();
    }

private:
    std::shared_ptr<WatcherRegistry::Chains> chains_;
};

}  // namespace

struct WatcherRegistry::Watcher {
    std::unique_ptr<RecursiveWatch> watch;  // null when the folder's own watch failed
    std::string failure;                    // why, then
    bool limit_reached = false;             // the failure was the system's limit of watches

    WatchCoverage coverage() const {
        if (watch) return watch->coverage();
        return WatchCoverage{false, 1, {}, failure, limit_reached};
    }
};

WatcherRegistry::WatcherRegistry(WatcherServices services) : services_(std::move(services)) {
    sweeper_ = std::thread([this] { sweep_loop(); });
}

WatcherRegistry::~WatcherRegistry() {
    {
        std::lock_guard lock(sweep_mutex_);
        stopping_ = true;
    }
    sweep_wake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    std::unique_lock lock(mutex_);
    watchers_.clear();
}

bool WatcherRegistry::refresh_partial() {
    bool any = false;
    std::shared_lock lock(mutex_);
    for (const auto& [key, watcher] : watchers_) {
        // A watch can become partial later (a sub-folder created once the limit was reached).
        const bool partial = !watcher->coverage().complete;
        if (services_.queue) services_.queue->set_watched_in_part(key, partial);
        any = any || partial;
    }
    return any;
}

void WatcherRegistry::sweep_loop() {
    std::unique_lock lock(sweep_mutex_);
    while (!stopping_) {
        if (sweep_wake_.wait_for(lock, services_.walk_interval, [this] { return stopping_; })) return;
        lock.unlock();
        if (refresh_partial()) {
            log::info(kRegistryLog, "Walking the folders that are watched in part");
            if (services_.on_recorded) services_.on_recorded();
        }
        lock.lock();
    }
}

std::string WatcherRegistry::key_of(std::string_view folder) {
    auto normal = std::filesystem::path(folder).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}

core::Result<void> WatcherRegistry::start(std::string_view folder) {
    log::info(kRegistryLog, fmt::format("Starting file watcher for: {}", folder));
    const std::string key = key_of(folder);
    std::lock_guard starting(start_mutex_);
    {
        std::unique_lock lock(mutex_);
        const auto found = watchers_.find(key);
        if (found != watchers_.end() && found->second->watch) {
            log::info(kRegistryLog, fmt::format("Watcher already exists for: {}", folder));
            return {};
        }
        // A folder whose watch failed before is tried again.
        if (found != watchers_.end()) watchers_.erase(found);
    }
    auto notifications = core::unbounded_channel<Notification>();
    auto events = core::bounded_channel<WatchEvent>(kEventChannelCapacity);
    auto watch = RecursiveWatch::start(
        key,
        [sender = std::move(notifications.sender)](Notification notification) {
            // Fails only once the handler has ended, when nobody wants the notification any more.
            (void)sender.send(std::move(notification));
        },
        services_.add_watch);
    if (!watch) {
        // An existing folder nothing watches is walked instead (a missing one has nothing to walk).
        std::error_code ec;
        if (std::filesystem::is_directory(key, ec)) {
            log::warn(kRegistryLog, fmt::format("Folder {} is not watched ({}); it is walked on every run instead",
                                                folder, watch.error().message()));
            auto unwatched = std::make_unique<Watcher>();
            unwatched->failure = watch.error().message();
            unwatched->limit_reached = core::os_error_number(watch.error()) == ENOSPC;
            if (services_.queue) services_.queue->set_watched_in_part(key, true);
            std::unique_lock lock(mutex_);
            watchers_.emplace(key, std::move(unwatched));
        }
        return core::fail(watch.error());
    }
    if (const auto coverage = (*watch)->coverage(); !coverage.complete) {
        log::warn(kRegistryLog, fmt::format("Folder {} is watched in part ({} folders unwatched: {}); it is walked on "
                                            "every run instead",
                                            folder, coverage.unwatched_folders, coverage.reason));
        if (services_.queue) services_.queue->set_watched_in_part(key, true);
    }

    core::Executor& executor = *services_.executor;
    auto handler_job = [config = services_.handler, input = std::move(notifications.receiver),
                        output = std::move(events.sender), key, stop = services_.stop,
                        count = StageCount(chains_)]() mutable {
        auto sender = std::move(output);  // released when the handler ends, which closes the processor's input
        run_event_handler(config, input, sender, key, stop);
    };
    if (auto spawned = executor.spawn(std::move(handler_job)); !spawned) return core::fail(spawned.error());
    auto processor = std::make_shared<WatchedChangeProcessor>(key, services_.queue, services_.events,
                                                              services_.load_settings, services_.pauses,
                                                              services_.on_recorded);
    auto processor_job = [processor, input = std::move(events.receiver), stop = services_.stop,
                          count = StageCount(chains_)]() mutable { processor->run(input, stop); };
    // A refused processor leaves the handler with a closed output; dropping the watch then ends it.
    if (auto spawned = executor.spawn(std::move(processor_job)); !spawned) return core::fail(spawned.error());

    auto watcher = std::make_unique<Watcher>();
    watcher->watch = std::move(*watch);
    std::unique_lock lock(mutex_);
    watchers_.emplace(key, std::move(watcher));
    return {};
}

void WatcherRegistry::stop(std::string_view folder) {
    std::unique_lock lock(mutex_);
    const auto found = watchers_.find(key_of(folder));
    if (found == watchers_.end()) return;
    auto watcher = std::move(found->second);
    watchers_.erase(found);
    if (services_.queue) services_.queue->set_watched_in_part(key_of(folder), false);
    log::info(kRegistryLog, fmt::format("Stopped file watcher for: {}", folder));
    log::info(kRegistryLog, fmt::format("Stopping file watcher for: {}", folder));
    watcher.reset();
}

std::vector<std::string> WatcherRegistry::active() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> folders;
    folders.reserve(watchers_.size());
    for (const auto& [key, watcher] : watchers_) {
        if (watcher->watch && watcher->coverage().complete) folders.push_back(key);
    }
    return folders;
}

std::vector<WatcherState> WatcherRegistry::states() const {
    std::shared_lock lock(mutex_);
    std::vector<WatcherState> states;
    states.reserve(watchers_.size());
    for (const auto& [key, watcher] : watchers_) {
        states.push_back(WatcherState{key, watcher->watch != nullptr, watcher->coverage()});
    }
    return states;
}

bool WatcherRegistry::wait_stopped_chains(std::chrono::milliseconds timeout) const {
    std::size_t live = 0;
    {
        std::shared_lock lock(mutex_);
        for (const auto& [key, watcher] : watchers_) live += watcher->watch ? 1 : 0;
    }
    std::unique_lock lock(chains_->mutex);
    // Each live watcher keeps its two stages running.
    return chains_->ended.wait_for(lock, timeout, [&] { return chains_->running <= static_cast<int>(2 * live); });
}

}  // namespace lumora::watch
