/*
 * Writers meet through one mutex, one condition variable and two counters: `waiting_` for asks
 * still pending and `admitted_` for asks that ended through `finished`. `keep_waiting` counts a
 * `Wait` once, and either its time-out branch or `finished` takes it off again. A counted ask that
 * reached neither would make every later `give_way` pause.
 */
#include "store/write_turns.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace lumora::store {

namespace {

std::atomic<bool> turns_enabled = true;

}  // namespace

void WriteTurns::set_enabled(bool enabled) { turns_enabled.store(enabled); }
bool WriteTurns::enabled() { return turns_enabled.load(); }

std::shared_ptr<WriteTurns> WriteTurns::of(std::string_view file) {
    if (file.empty() || !enabled()) return nullptr;
    // Never destroyed, so a connection opened while the process ends finds it still there.
    static auto* files_mutex = new std::mutex;
    static auto* files = new std::unordered_map<std::string, std::weak_ptr<WriteTurns>>;
    std::lock_guard lock(*files_mutex);
    auto& slot = (*files)[std::string(file)];
    // The map holds weak pointers, so the turns live only as long as someone uses them; a new or
    // expired slot gets a fresh object.
    if (auto turns = slot.lock()) return turns;
    auto turns = std::make_shared<WriteTurns>();
    slot = turns;
    // The local `turns` keeps the new entry from counting as expired here.
    std::erase_if(*files, [](const auto& entry) { return entry.second.expired(); });
    return turns;
}

void WriteTurns::give_way(Clock::time_point until) {
    if (waiting() == 0) return;
    until = std::min(until, Clock::now() + give_way_ceiling);
    std::unique_lock lock(mutex_);
    // Checked again under the mutex, as the last waiter may have left since the first look.
    if (waiting_ == 0) return;
    // With two waiters, one getting in leaves `waiting_` at 1 but moves `admitted_` from, say, 5
    // to 6, which ends the wait below.
    const auto seen = admitted_;
    gave_way_.fetch_add(1, std::memory_order_relaxed);
    // The waiters try again at once rather than at their next pause.
    changed_.notify_all();
    changed_.wait_until(lock, until, [&] { return waiting_ == 0 || admitted_ != seen; });
}

bool WriteTurns::keep_waiting(Wait& wait) {
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    if (now >= wait.deadline) {
        // A timed-out ask leaves `admitted_` alone, so a writer giving way goes on waiting for the
        // others. Clearing `counted` turns a later `finished` into a no-op.
        if (wait.counted) {
            wait.counted = false;
            --waiting_;
            changed_.notify_all();
        }
        return false;
    }
    if (!wait.counted) {
        wait.counted = true;
        ++waiting_;
    }
    changed_.wait_until(lock, std::min(wait.deadline, now + try_again_after));
    return true;
}

void WriteTurns::finished(Wait& wait) {
    // An ask that never had to wait was not counted, so it skips the mutex.
    if (!wait.counted) return;
    {
        std::lock_guard lock(mutex_);
        wait.counted = false;
        --waiting_;
        ++admitted_;
    }
    changed_.notify_all();
}

}  // namespace lumora::store
