// The event handler of a watched folder: it turns the watch's notifications into one event per path, leaves out
// temporary files, and coalesces the changes of each path: an event is passed on once its path has been quiet for
// the debounce interval (or has changed continuously for `max_delay`), with the latest kind, so a burst of changes
// to one file becomes one event and a deletion right after a creation is not lost. At most
// `max_events_per_second` events leave in any sliding second; the others wait, they are never dropped. A backlog
// larger than the rate limit lets through in `max_backlog` (or than `max_held_paths`) is replaced by one `Rescan`
// of the folder: a walk compares the whole folder with the index in far less time than the events would take to
// trickle through, and the held paths of a flood stay bounded. The changes that follow while the flood goes on are
// not held either: they end in one more `Rescan` once the folder has been quiet for the debounce interval (or
// `max_delay` after the flood began, for a flood that does not stop).
//
// Thread-safety: an EventCoalescer belongs to one thread. `run_event_handler` runs on the thread that calls it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/channel.h"
#include "core/concurrency/deadline.h"
#include "watch/recursive_watch.h"
#include "watch/watch_event.h"

namespace lumora::watch {

struct EventHandlerConfig {
    std::chrono::milliseconds debounce{300};
    // A path that keeps changing is passed on at the latest this long after its first held change.
    std::chrono::milliseconds max_delay{std::chrono::seconds(5)};
    std::uint64_t max_events_per_second = 20;  // 0: no limit
    bool ignore_temp_files = true;
    std::size_t max_held_paths = 100'000;
    // With a rate limit, at most the events it passes in this time are held; beyond them the folder is walked.
    std::chrono::seconds max_backlog{10};
};

class EventCoalescer {
public:
    explicit EventCoalescer(EventHandlerConfig config) : config_(config) {}

    void add(WatchEvent event, core::SteadyTime now);
    // The next event whose quiet period is over, when the rate limit lets one go at `now`.
    std::optional<WatchEvent> take_ready(core::SteadyTime now);
    // When `take_ready` may next give an event (nullopt: nothing is held).
    std::optional<core::SteadyTime> next_wake(core::SteadyTime now) const;
    // Every held event at once, oldest first (the input has ended).
    std::vector<WatchEvent> take_all();
    std::size_t held() const { return held_.size() + (rescan_ || (flood_ && flood_->more) ? 1 : 0); }

private:
    using DueKey = std::pair<core::SteadyTime, std::uint64_t>;
    struct Held {
        PendingChangeKind kind;
        core::SteadyTime first_seen;
        DueKey due;
    };
    std::optional<core::SteadyTime> rate_reopens_at(core::SteadyTime now) const;
    std::size_t held_bound() const;

    EventHandlerConfig config_;
    std::unordered_map<std::string, Held> held_;
    std::map<DueKey, std::string> due_order_;
    std::deque<core::SteadyTime> recent_;  // instants of passed-on events, oldest first
    std::uint64_t sequence_ = 0;
    bool rescan_ = false;
    // A flood under way: when it began, its latest change, and whether changes came after its first rescan.
    struct Flood {
        core::SteadyTime since;
        core::SteadyTime latest;
        bool more = false;
    };
    std::optional<Flood> flood_;
    std::optional<core::SteadyTime> flood_ends_at() const;
    bool limited_logged_ = false;
};

// Reads notifications until `input` closes, passing the coalesced events into `output`; then passes on what it
// still holds (waiting for room) and logs "Event handler stopped for: {}" with `folder`. While `output` is full it
// keeps reading notifications, so a flood is coalesced (and bounded) here rather than piling up unread in `input`.
// A cancelled `stop` ends it at once (the process is closing).
void run_event_handler(const EventHandlerConfig& config, core::Receiver<Notification>& input,
                       const core::Sender<WatchEvent>& output, std::string_view folder,
                       const core::CancellationToken& stop);

}  // namespace lumora::watch
