// The one turn the program's background writers of a database file share: the batches of a bulk removal, the
// removal of the tables set aside, the keyword heads' upkeep, the paced re-signing and the files keyword refill. One
// of them writes at a time, in the order they asked, and after each commit none begins a transaction before the
// committer's pause has passed.
//
// Each of them pauses after its own commits, so that a writer kept waiting by SQLite's busy handler (which tries
// again every 100 ms at most) finds the lock free; but two of them alternating leave each other's pauses gaps of
// microseconds, which the waiting writer misses transaction after transaction. Taking turns, a waiting writer
// finds the lock free within one background transaction plus one pause. Foreground writers (a run's chunks, a chat
// answer, a setting) never take the turn and never wait for it.
//
// Thread-safety: every function may be called from any thread. A thread that holds the turn and asks for it again
// (a background write inside another) gets it at once; only the outermost hold's release counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumora::store {

class Connection;
class BackgroundTurn;

// A taken turn; released when destroyed, and the turn stays closed for the pause given at the take.
class [[nodiscard]] HeldTurn {
public:
    HeldTurn(HeldTurn&& other) noexcept;
    HeldTurn& operator=(HeldTurn&&) = delete;
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;
    ~HeldTurn();

private:
    friend class BackgroundTurn;
    HeldTurn(BackgroundTurn* turn, std::chrono::milliseconds pause, bool shared)
        : turn_(turn), pause_(pause), shared_(shared) {}
    BackgroundTurn* turn_ = nullptr;  // null once moved from
    std::chrono::milliseconds pause_{0};
    bool shared_ = true;  // taken while turns were shared (released the same way)
};

class BackgroundTurn {
public:
    BackgroundTurn();
    ~BackgroundTurn();
    BackgroundTurn(const BackgroundTurn&) = delete;
    BackgroundTurn& operator=(const BackgroundTurn&) = delete;

    // Waits until no other background writer holds the turn, the pause of the last one has passed and every writer
    // that asked before this one has had it, then holds it; `pause` is how long it stays closed after this hold's
    // release. nullopt when `stopped` (asked every few milliseconds while waiting) answers true first.
    std::optional<HeldTurn> take(std::chrono::milliseconds pause, const std::function<bool()>& stopped = {});

    // How many writers wait for the turn now.
    std::size_t waiting() const;

private:
    friend class HeldTurn;
    void release(std::chrono::milliseconds pause, bool shared);

    struct State;
    std::unique_ptr<State> state_;
};

// The turn of the database file `database` (one a file, however the path is spelled), or of `connection`'s;
// databases without a file share one.
BackgroundTurn& background_turn(const std::filesystem::path& database);
BackgroundTurn& background_turn(Connection& connection);

// For a writer that pauses after each of its commits by `pause` on its own (the re-signing, the files keyword
// refill): a paced one is a background writer and takes the turn (held: the hold, the pause its release leaves); an
// unpaced one (nothing waits for the lock then) takes none and is not held back.
std::optional<HeldTurn> take_turn_if_paced(Connection& connection, std::chrono::milliseconds pause);

// Whether background writers share their turn (true unless a benchmark measuring the earlier form set it false:
// each writer then only pauses after its own commits, as before the turn).
void set_background_turns_shared(bool shared);

}  // namespace lumora::store
