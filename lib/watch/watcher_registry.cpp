#include "watch/watcher_registry.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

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
    std::unique_ptr<RecursiveWatch> watch;
};

WatcherRegistry::WatcherRegistry(WatcherServices services) : services_(std::move(services)) {}

WatcherRegistry::~WatcherRegistry() {
    std::unique_lock lock(mutex_);
    watchers_.clear();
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
        std::shared_lock lock(mutex_);
        if (watchers_.contains(key)) {
            log::info(kRegistryLog, fmt::format("Watcher already exists for: {}", folder));
            return {};
        }
    }
    auto notifications = core::unbounded_channel<Notification>();
    auto events = core::bounded_channel<WatchEvent>(kEventChannelCapacity);
    auto watch = RecursiveWatch::start(key, [sender = std::move(notifications.sender)](Notification notification) {
        // Fails only once the handler has ended, when nobody wants the notification any more.
        (void)sender.send(std::move(notification));
    });
    if (!watch) return core::fail(watch.error());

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
    log::info(kRegistryLog, fmt::format("Stopped file watcher for: {}", folder));
    log::info(kRegistryLog, fmt::format("Stopping file watcher for: {}", folder));
    watcher.reset();
}

std::vector<std::string> WatcherRegistry::active() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> folders;
    folders.reserve(watchers_.size());
    for (const auto& [key, watcher] : watchers_) folders.push_back(key);
    return folders;
}

bool WatcherRegistry::wait_stopped_chains(std::chrono::milliseconds timeout) const {
    std::size_t live = 0;
    {
        std::shared_lock lock(mutex_);
        live = watchers_.size();
    }
    std::unique_lock lock(chains_->mutex);
    // Each live watcher keeps its two stages running.
    return chains_->ended.wait_for(lock, timeout, [&] { return chains_->running <= static_cast<int>(2 * live); });
}

}  // namespace lumora::watch
