// WriteTurns: the turns of this process's writers of one database file at the write lock.
//
// SQLite's own busy handler sleeps longer and longer between tries (up to 100 ms), so a writer that waits behind
// back-to-back short transactions of another connection misses every gap between them and may wait for seconds.
// Here a connection that waits for the write lock makes itself known and tries again every millisecond, and a
// connection of the same file that is about to take the write lock while another one waits gives way until that
// one got in — never longer than `give_way_ceiling`, so a waiter held back by another process (or by a long
// transaction that the one giving way could not end) costs it at most that. When nobody waits, nothing is waited
// for: a writer only reads an atomic count.
//
// Thread-safety: every member may be called from any thread; a `Wait` belongs to the thread that runs the step.
// Lock order: the file's mutex is the innermost lock (nothing else is taken while it is held).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumora::store {

class WriteTurns {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds give_way_ceiling{100};
    static constexpr std::chrono::milliseconds try_again_after{1};

    // One connection's ask for the write lock: from just before its first step to the end of that step.
    struct Wait {
        Clock::time_point deadline;
        bool counted = false;  // known to the others as waiting
    };

    // The turns of the database file `file` (SQLite's full name of it), shared by every connection of this process
    // that opens it; null for a database without a file (in memory, temporary), which no other connection shares.
    static std::shared_ptr<WriteTurns> of(std::string_view file);

    // Waits, while another connection of the file waits for the write lock, until one of them got in, `until` or
    // the ceiling, whichever comes first.
    void give_way(Clock::time_point until);

    // The busy handler's step: false once the ask's deadline passed (the ask then fails as busy); otherwise the
    // ask is counted as waiting and this returns after a short pause or as soon as the lock may be free.
    bool keep_waiting(Wait& wait);

    // The ask is over (it got in, or failed for a reason other than the time-out): the others stop giving way.
    void finished(Wait& wait);

    int waiting() const { return waiting_.load(std::memory_order_acquire); }
    // How often a writer of the file gave way so far (what a bench or a test reads to see the rule at work).
    std::uint64_t gave_way() const { return gave_way_.load(std::memory_order_relaxed); }

    // Process-wide, for benches that show the plain busy handler beside this one: connections opened while it is
    // off neither wait their turn nor give way.
    static void set_enabled(bool enabled);
    static bool enabled();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> waiting_ = 0;  // changed under the mutex, read without it on the way in
    std::uint64_t admitted_ = 0;
    std::atomic<std::uint64_t> gave_way_ = 0;
};

}  // namespace lumora::store
