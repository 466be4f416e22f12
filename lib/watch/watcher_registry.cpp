#include "watch/watcher_registry.h"

#include <algorithm>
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
constexpr std::string_view kUnavailable =
    "la carpeta no está disponible (se eliminó, se movió o su disco no está conectado); sus archivos siguen en el "
    "índice y se vuelve a vigilar sola en cuanto vuelva";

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
    std::unique_ptr<RecursiveWatch> watch;  // null when the folder's own watch failed or its root was missing
    std::string failure;                    // why, then (Spanish, for the page)
    bool limit_reached = false;             // the failure was the system's limit of watches
    bool missing = false;                   // the root was not there to be watched
    std::optional<FolderIdentity> identity; // the root's when the watch was armed
    std::vector<std::filesystem::path> mounts;  // the mount points below the root when the watch was armed
    std::vector<std::filesystem::path> unmounted;  // mount points below it unmounted while watched, ascending
    // Those and the ones its stored files show away when the watch was armed, ascending.
    std::vector<std::filesystem::path> away_mounts;
    // The bare mount point an unmounted disk left at the place: the folder is away while it is what is there.
    std::optional<FolderIdentity> left_behind;

    bool away() const { return left_behind.has_value(); }

    bool available() const { return !missing && !away() && !(watch && watch->lost()); }
    WatchCoverage coverage() const {
        if (!available()) return WatchCoverage{false, 1, {}, std::string(kUnavailable), false};
        if (watch) return watch->coverage();
        return WatchCoverage{false, 1, {}, failure, limit_reached};
    }
};

WatcherRegistry::WatcherRegistry(WatcherServices services) : services_(std::move(services)) {
    if (!services_.wait_mount_change) {
        mount_notice_ = std::make_shared<MountTableNotice>();
        services_.wait_mount_change = [notice = mount_notice_](std::chrono::milliseconds timeout) {
            return notice->wait(timeout);
        };
    }
    sweeper_ = std::thread([this] { sweep_loop(); });
    mount_watcher_ = std::thread([this] { mount_loop(); });
}

WatcherRegistry::~WatcherRegistry() {
    {
        std::lock_guard lock(sweep_mutex_);
        stopping_ = true;
    }
    sweep_wake_.notify_all();
    if (mount_notice_) mount_notice_->wake();
    if (mount_watcher_.joinable()) mount_watcher_.join();
    if (sweeper_.joinable()) sweeper_.join();
    std::unique_lock lock(mutex_);
    watchers_.clear();
}

bool WatcherRegistry::refresh_partial() {
    bool any = false;
    std::shared_lock lock(mutex_);
    for (const auto& [key, watcher] : watchers_) {
        // A watch can become partial later (a sub-folder created once the limit was reached).
        // A folder that is not available has nothing to walk until it is back.
        const bool partial = watcher->available() && !watcher->coverage().complete;
        if (services_.queue) services_.queue->set_watched_in_part(key, partial);
        any = any || partial;
    }
    return any;
}

std::optional<FolderIdentity> WatcherRegistry::identity_of(const std::filesystem::path& path) const {
    return services_.identity_of ? services_.identity_of(path) : folder_identity(path);
}

std::vector<std::filesystem::path> WatcherRegistry::mounts_below(const std::filesystem::path& path) const {
    return services_.mounts_below ? services_.mounts_below(path) : mount_points_below(path);
}

namespace {

bool is_empty_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::directory_iterator(path, ec) == std::filesystem::directory_iterator() && !ec;
}

}  // namespace

bool WatcherRegistry::rearm_returned() {
    std::vector<std::string> returned;
    {
        std::unique_lock lock(mutex_);
        for (const auto& [key, watcher] : watchers_) {
            const auto identity = identity_of(key);
            if (!identity) continue;  // still away
            // An empty folder on another device than the one watched is the mount point a disk left (unmounted
            // with or without a word to the watch): away until something else is there.
            if (identity == watcher->left_behind && is_empty_folder(key)) continue;
            const bool changed = watcher->identity && identity != watcher->identity;
            if (changed && identity != watcher->left_behind && identity->device != watcher->identity->device &&
                is_empty_folder(key)) {
                log::warn(kRegistryLog, fmt::format("Watched folder is gone (its disk is not mounted): {}", key));
                watcher->left_behind = identity;
                continue;
            }
            // A root back after its loss, or another folder at the place than the one watched (a disk mounted
            // over the mount point, the folder made again before its loss was seen).
            const bool back = !watcher->available();
            const bool replaced = watcher->watch && !watcher->watch->lost() && changed;
            // A disk mounted or unmounted inside the folder: the watch of the place below sees nothing of what is
            // there now, and nothing of what happened on the disk meanwhile reached it.
            const bool remounted = !back && watcher->watch && mounts_below(key) != watcher->mounts;
            if (remounted) log::info(kRegistryLog, fmt::format("A disk was mounted or unmounted inside {}", key));
            if (back || replaced || remounted) returned.push_back(key);
        }
    }
    bool any = false;
    for (const auto& key : returned) {
        std::lock_guard starting(start_mutex_);
        {
            std::shared_lock lock(mutex_);
            if (!watchers_.contains(key)) continue;  // stopped meanwhile
        }
        log::info(kRegistryLog, fmt::format("Watched folder is back: {}", key));
        (void)arm(key, key);
        // Whatever happened while it was away reached no watcher.
        if (services_.queue) services_.queue->request_full_walk(key);
        any = true;
    }
    return any;
}

void WatcherRegistry::mount_loop() {
    for (;;) {
        {
            std::lock_guard lock(sweep_mutex_);
            if (stopping_) return;
        }
        if (!services_.wait_mount_change(std::chrono::milliseconds(250))) continue;
        {
            std::lock_guard lock(sweep_mutex_);
            look_now_ = true;
        }
        sweep_wake_.notify_all();
    }
}

void WatcherRegistry::sweep_loop() {
    using Clock = std::chrono::steady_clock;
    auto next_walk = Clock::now() + services_.walk_interval;
    auto next_rearm = Clock::now() + services_.rearm_interval;
    std::unique_lock lock(sweep_mutex_);
    while (!stopping_) {
        sweep_wake_.wait_until(lock, std::min(next_walk, next_rearm), [this] { return stopping_ || look_now_; });
        if (stopping_) return;
        // A disk mounted or unmounted: its folder is walked now, not at the next look.
        if (std::exchange(look_now_, false)) next_rearm = Clock::now();
        lock.unlock();
        bool walk = false;
        if (Clock::now() >= next_rearm) {
            walk = rearm_returned();
            next_rearm = Clock::now() + services_.rearm_interval;
        }
        if (Clock::now() >= next_walk) {
            if (refresh_partial()) {
                log::info(kRegistryLog, "Walking the folders that are watched in part");
                walk = true;
            }
            if (services_.queue && services_.queue->take_retry()) {
                log::info(kRegistryLog, "Trying again the files the last run could not store");
                walk = true;
            }
            next_walk = Clock::now() + services_.walk_interval;
        }
        if (walk && services_.on_recorded) services_.on_recorded();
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
        std::shared_lock lock(mutex_);
        const auto found = watchers_.find(key);
        if (found != watchers_.end() && found->second->watch && found->second->available()) {
            log::info(kRegistryLog, fmt::format("Watcher already exists for: {}", folder));
            return {};
        }
    }
    // A folder whose watch failed before, or whose root went away, is tried again.
    return arm(key, folder);
}

core::Result<void> WatcherRegistry::arm(const std::string& key, std::string_view folder) {
    // Takes the place of the folder's previous watcher, if any: its watch ends once out of the lock, and the rest
    // of its chain passes on what it holds and ends on its own.
    const auto keep = [&](std::unique_ptr<Watcher> watcher) {
        std::unique_ptr<Watcher> previous;
        std::unique_lock lock(mutex_);
        if (const auto found = watchers_.find(key); found != watchers_.end()) previous = std::move(found->second);
        watchers_.insert_or_assign(key, std::move(watcher));
        lock.unlock();
    };
    // Read before the watch is armed: a root replaced while it is armed is seen at the next look.
    const auto identity = identity_of(key);
    const auto mounts = mounts_below(key);
    // The mount points gone since the folder's last watch are away, those there now are not.
    std::vector<std::filesystem::path> unmounted;
    {
        std::shared_lock lock(mutex_);
        if (const auto found = watchers_.find(key); found != watchers_.end()) {
            unmounted = found->second->unmounted;
            unmounted.insert(unmounted.end(), found->second->mounts.begin(), found->second->mounts.end());
        }
    }
    const auto ascending = [&](std::vector<std::filesystem::path>& places) {
        std::erase_if(places, [&](const auto& place) { return std::ranges::find(mounts, place) != mounts.end(); });
        std::ranges::sort(places);
        places.erase(std::unique(places.begin(), places.end()), places.end());
    };
    ascending(unmounted);
    // Asked anew at each arming, so a place they named is not kept once the disk is back under it.
    std::vector<std::filesystem::path> away_mounts = unmounted;
    if (services_.stored_away_mounts) {
        const auto stored = services_.stored_away_mounts(key);
        away_mounts.insert(away_mounts.end(), stored.begin(), stored.end());
    }
    ascending(away_mounts);
    // The stored files name the first folder gone on the way to a disk; a mount point seen below it is the one named.
    const auto named = away_mounts;
    std::erase_if(away_mounts, [&](const auto& place) {
        return std::ranges::any_of(named, [&](const auto& other) {
            const auto inside = other.lexically_relative(place);
            return !inside.empty() && inside != "." && *inside.begin() != "..";
        });
    });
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
        auto unwatched = std::make_unique<Watcher>();
        std::error_code ec;
        if (std::filesystem::is_directory(key, ec)) {
            // An existing folder nothing watches is walked instead.
            log::warn(kRegistryLog, fmt::format("Folder {} is not watched ({}); it is walked on every run instead",
                                                folder, watch.error().message()));
            const int error = core::os_error_number(watch.error());
            unwatched->failure = error != 0 ? watch_failure_reason(error) : std::string("la carpeta no se puede vigilar");
            unwatched->limit_reached = error == ENOSPC;
            if (services_.queue) services_.queue->set_watched_in_part(key, true);
            // Its walks keep a disk away inside it and tell nobody else: the page names it.
            unwatched->away_mounts = away_mounts;
        } else {
            // A missing root (a disk not connected, a folder not made yet) is looked for again on a schedule.
            log::warn(kRegistryLog, fmt::format("Folder {} is not available; it is watched once it is back", folder));
            unwatched->missing = true;
        }
        keep(std::move(unwatched));
        return core::fail(watch.error());
    }
    if (const auto coverage = (*watch)->coverage(); !coverage.complete) {
        log::warn(kRegistryLog, fmt::format("Folder {} is watched in part ({} folders unwatched: {}); it is walked on "
                                            "every run instead",
                                            folder, coverage.unwatched_folders, coverage.reason));
        if (services_.queue) services_.queue->set_watched_in_part(key, true);
    } else if (services_.queue) {
        services_.queue->set_watched_in_part(key, false);
    }

    core::Executor& executor = *services_.executor;
    auto handler_job = [config = services_.handler, input = std::move(notifications.receiver),
                        output = std::move(events.sender), key, stop = services_.stop,
                        count = StageCount(chains_)]() mutable {
        auto sender = std::move(output);  // released when the handler ends, which closes the processor's input
        run_event_handler(config, input, sender, key, stop);
    };
    if (auto spawned = executor.spawn(std::move(handler_job)); !spawned) {
        std::unique_lock lock(mutex_);
        watchers_.erase(key);
        return core::fail(spawned.error());
    }
    auto processor = std::make_shared<WatchedChangeProcessor>(key, services_.queue, services_.events,
                                                              services_.load_settings, services_.pauses,
                                                              services_.on_recorded);
    auto processor_job = [processor, input = std::move(events.receiver), stop = services_.stop,
                          count = StageCount(chains_)]() mutable { processor->run(input, stop); };
    // A refused processor leaves the handler with a closed output; dropping the watch then ends it.
    if (auto spawned = executor.spawn(std::move(processor_job)); !spawned) {
        std::unique_lock lock(mutex_);
        watchers_.erase(key);
        return core::fail(spawned.error());
    }

    auto watcher = std::make_unique<Watcher>();
    watcher->watch = std::move(*watch);
    watcher->identity = identity;
    watcher->mounts = mounts;
    watcher->unmounted = std::move(unmounted);
    watcher->away_mounts = std::move(away_mounts);
    if (services_.root_left_behind && identity && is_empty_folder(key) && services_.root_left_behind(key)) {
        // Started while its disk is not mounted: away until a disk is at the place.
        log::warn(kRegistryLog, fmt::format("Watched folder is away (its disk is not mounted): {}", folder));
        watcher->left_behind = identity;
    }
    keep(std::move(watcher));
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
        if (watcher->watch && watcher->available() && watcher->coverage().complete) folders.push_back(key);
    }
    return folders;
}

std::vector<WatcherState> WatcherRegistry::states() const {
    std::shared_lock lock(mutex_);
    std::vector<WatcherState> states;
    states.reserve(watchers_.size());
    for (const auto& [key, watcher] : watchers_) {
        const bool available = watcher->available();
        WatcherState state{key, watcher->watch != nullptr && available, available, watcher->coverage(), {}};
        for (const auto& place : watcher->away_mounts) state.away_mounts.push_back(place.string());
        states.push_back(std::move(state));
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
