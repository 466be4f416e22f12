/*
 * Folds bursts of notifications into one event per path and passes it on once the path has been
 * quiet, at a limited rate. run_event_handler feeds the coalescer, drains take_ready into the
 * output and sleeps until next_wake. `held_` keeps the pending kind of each path and `due_order_`
 * sorts the same paths by due time, so the two must change together. Too many paths at once are
 * dropped in favour of a Rescan. When the input closes, take_all hands over the rest.
 */
#include "watch/watch_event_handler.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "log/logger.h"

namespace lumora::watch {

namespace {

constexpr std::string_view kHandlerLog = "watcher";

// A modification of a file whose creation is still held is part of that creation.
PendingChangeKind merge(PendingChangeKind held, PendingChangeKind later) {
    if (held == PendingChangeKind::Created && later == PendingChangeKind::Modified) return held;
    // The later kind wins: created then deleted is passed on as Deleted, deleted then created as
    // Created.
    return later;
}

PendingChangeKind kind_of(NotificationKind kind) {
    switch (kind) {
        case NotificationKind::Create: return PendingChangeKind::Created;
        case NotificationKind::Modify: return PendingChangeKind::Modified;
        case NotificationKind::Remove: return PendingChangeKind::Deleted;
        case NotificationKind::Rescan: return PendingChangeKind::Rescan;
    }
    return PendingChangeKind::Modified;
}

}  // namespace

void EventCoalescer::add(WatchEvent event, core::SteadyTime now) {
    if (event.kind == PendingChangeKind::Rescan) {
        rescan_ = true;
        return;
    }
    if (config_.ignore_temp_files && is_temp_file(event.path)) {
        log::debug(kHandlerLog, fmt::format("Ignoring temporary file: {}", path_text(event.path)));
        return;
    }
    if (flood_) {
        // The walk that ends the flood sees this change.
        flood_->latest = now;
        flood_->more = true;
        return;
    }
    if (auto found = held_.find(event.path); found != held_.end()) {
        log::debug(kHandlerLog, fmt::format("Debouncing event for: {}", path_text(event.path)));
        Held& held = found->second;
        held.kind = merge(held.kind, event.kind);
        // The old key has to go before `due` is overwritten, or its entry would stay behind in the
        // order.
        due_order_.erase(held.due);
        // Each new change pushes the due time back, but not past first_seen + max_delay. With a
        // debounce of 500 ms and a limit of 2 s, a change 1.8 s after the first makes the path due
        // at 2.0 s, not 2.3 s. The sequence number keeps keys with equal times apart.
        held.due = {std::min(now + config_.debounce, held.first_seen + config_.max_delay), sequence_++};
        due_order_.emplace(held.due, found->first);
        return;
    }
    if (held_.size() >= held_bound()) {
        // A flood this large is cheaper and safer to answer with one walk of the folder than path by path.
        log::warn(kHandlerLog, fmt::format("Too many changes at once ({} files); the folder will be walked again",
                                       held_.size() + 1));
        held_.clear();
        due_order_.clear();
        rescan_ = true;
        // One Rescan goes out at once; the flood then swallows further changes, and take_ready
        // sends a second one at its end if there were any.
        flood_ = Flood{now, now, false};
        return;
    }
    const DueKey due{now + config_.debounce, sequence_++};
    due_order_.emplace(due, event.path);
    held_.emplace(std::move(event.path), Held{event.kind, now, due});
}

// The bound is what the rate limit can pass on within the backlog: 100 events a second and a
// backlog of 30 give 3000, unless max_held_paths is lower. The floor of 1 lets a backlog of 0
// still hold one path.
std::size_t EventCoalescer::held_bound() const {
    if (config_.max_events_per_second == 0) return config_.max_held_paths;
    const auto trickle = config_.max_events_per_second * static_cast<std::uint64_t>(config_.max_backlog.count());
    return static_cast<std::size_t>(std::min<std::uint64_t>(config_.max_held_paths, std::max<std::uint64_t>(trickle, 1)));
}

std::optional<core::SteadyTime> EventCoalescer::rate_reopens_at(core::SteadyTime now) const {
    if (config_.max_events_per_second == 0) return std::nullopt;
    // An instant counts while it is strictly later than one second before now.
    const auto window_start = now - std::chrono::seconds(1);
    auto first = std::upper_bound(recent_.begin(), recent_.end(), window_start);
    const auto in_window = static_cast<std::uint64_t>(recent_.end() - first);
    // With a limit of 2 and instants 10.0 and 10.4, a call at 10.9 counts both and returns 11.0;
    // at 11.0 the first no longer counts and one more may pass.
    if (in_window < config_.max_events_per_second) return std::nullopt;
    // Passing one more needs the oldest counted instant(s) to leave the window.
    const auto oldest_to_leave = first + static_cast<std::ptrdiff_t>(in_window - config_.max_events_per_second);
    return *oldest_to_leave + std::chrono::seconds(1);
}

std::optional<core::SteadyTime> EventCoalescer::flood_ends_at() const {
    if (!flood_) return std::nullopt;
    return std::min(flood_->latest + config_.debounce, flood_->since + config_.max_delay);
}

std::optional<WatchEvent> EventCoalescer::take_ready(core::SteadyTime now) {
    // A Rescan passes ahead of held paths and does not count against the rate.
    if (rescan_) {
        rescan_ = false;
        return WatchEvent{PendingChangeKind::Rescan, {}};
    }
    if (flood_ && *flood_ends_at() <= now) {
        const bool more = flood_->more;
        flood_.reset();
        if (more) return WatchEvent{PendingChangeKind::Rescan, {}};
    }
    if (due_order_.empty() || due_order_.begin()->first.first > now) return std::nullopt;
    while (!recent_.empty() && recent_.front() <= now - std::chrono::seconds(1)) recent_.pop_front();
    if (rate_reopens_at(now)) {
        if (!limited_logged_) {
            log::debug(kHandlerLog, fmt::format("Rate limit reached, holding {} events", held_.size()));
            limited_logged_ = true;
        }
        return std::nullopt;
    }
    limited_logged_ = false;
    auto first = due_order_.begin();
    auto found = held_.find(first->second);
    WatchEvent event{found->second.kind, std::move(first->second)};
    due_order_.erase(first);
    held_.erase(found);
    if (config_.max_events_per_second != 0) recent_.push_back(now);
    return event;
}

std::optional<core::SteadyTime> EventCoalescer::next_wake(core::SteadyTime now) const {
    if (rescan_) return now;
    if (flood_) return flood_ends_at();
    if (due_order_.empty()) return std::nullopt;
    auto wake = due_order_.begin()->first.first;
    // The rate is asked about the moment the first path falls due, not about now. With a limit of
    // 1 and an event passed at 10.0, a path due at 10.5 wakes at 11.0, one due at 11.2 at 11.2.
    if (auto reopens = rate_reopens_at(std::max(now, wake))) wake = std::max(wake, *reopens);
    return wake;
}

// Ignores due times and the rate, and puts a Rescan before the paths, which keep their due order.
std::vector<WatchEvent> EventCoalescer::take_all() {
    std::vector<WatchEvent> events;
    if (rescan_ || (flood_ && flood_->more)) events.push_back({PendingChangeKind::Rescan, {}});
    rescan_ = false;
    flood_.reset();
    for (auto& [due, path] : due_order_) {
        const auto found = held_.find(path);
        events.push_back({found->second.kind, std::move(path)});
    }
    due_order_.clear();
    held_.clear();
    return events;
}

void run_event_handler(const EventHandlerConfig& config, core::Receiver<Notification>& input,
                       const core::Sender<WatchEvent>& output, std::string_view folder,
                       const core::CancellationToken& stop) {
    // How often a full output is tried again while notifications keep being read.
    constexpr auto retry_full = std::chrono::milliseconds(20);
    EventCoalescer coalescer(config);
    const auto closed_output = [] { log::warn(kHandlerLog, "Failed to send event to output channel: channel closed"); };
    std::optional<WatchEvent> outbox;  // taken from the coalescer, waiting for room in `output`
    while (true) {
        auto now = std::chrono::steady_clock::now();
        while (true) {
            if (!outbox) outbox = coalescer.take_ready(now);
            if (!outbox) break;
            // A full output leaves the event in `outbox`, where it is tried again before anything
            // newer is taken, so the order holds.
            auto sent = output.try_send(*outbox);
            if (!sent && sent.error().is(core::ConcurrencyError::Full)) break;
            if (!sent) closed_output();
            outbox.reset();
            now = std::chrono::steady_clock::now();
        }
        const auto wake = outbox ? std::optional<core::SteadyTime>(now + retry_full) : coalescer.next_wake(now);
        auto received = input.recv(stop, wake.value_or(core::no_deadline()));
        if (received) {
            const auto kind = kind_of(received->kind);
            const auto at = std::chrono::steady_clock::now();
            if (kind == PendingChangeKind::Rescan) {
                coalescer.add({kind, {}}, at);
                continue;
            }
            for (const auto& path : received->paths) coalescer.add({kind, path.native()}, at);
            continue;
        }
        if (received.error().is(core::ConcurrencyError::TimedOut)) continue;
        // A cancelled handler drops what it holds; a closed input leads to the final hand-over
        // below.
        if (received.error().is(core::ConcurrencyError::Cancelled)) return;
        break;  // closed: the watch is gone
    }
    // False when the handler must end now (the process is closing).
    const auto pass_on = [&](WatchEvent event) {
        auto sent = output.send(std::move(event), stop);
        if (sent) return true;
        if (sent.error().is(core::ConcurrencyError::Cancelled)) return false;
        closed_output();
        return true;
    };
    // Goes before take_all, since it left the coalescer earlier than what is still held.
    if (outbox && !pass_on(std::move(*outbox))) return;
    for (auto& event : coalescer.take_all()) {
        if (!pass_on(std::move(event))) return;
    }
    log::info("file_watcher", fmt::format("Event handler stopped for: {}", folder));
}

}  // namespace lumora::watch
