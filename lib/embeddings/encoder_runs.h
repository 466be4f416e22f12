// EncoderRuns: the turns of one encoder's runs. At most `limit` runs are in flight at once (0: no limit); a run
// that finds them all taken waits, and when one ends the waiting run of a user's request (Interactive: a search
// by meaning, from whichever screen or tool) goes before every waiting background run (indexing of files, mail,
// Teams, OneNote), so a query waits at most for the runs already in flight. A background run that can be cut
// short (a `cut` given) is cut once when a user's run starts waiting for it, so the query waits only until the
// encoder notices; the cut run's texts then go again, uncut. Runs of one priority take their turns in the order
// they asked.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace lumora::embeddings {

enum class RunPriority { Background, Interactive };

class EncoderRuns {
public:
    explicit EncoderRuns(std::size_t limit) : limit_(limit) {}
    EncoderRuns(const EncoderRuns&) = delete;
    EncoderRuns& operator=(const EncoderRuns&) = delete;

    // When a run asked for its turn, got it and ended.
    struct TurnTimes {
        std::chrono::steady_clock::time_point asked, granted, ended;
    };
    // The calling thread's latest run that ended (for measuring how long a query waits); all equal before its first.
    static TurnTimes last_turn_on_this_thread();

    // Holds one run's turn from its construction (which waits for it) to its end. `cut`, called at most once and
    // with the runs' lock held (it must only flag the run to stop), asks a background run in flight to end early
    // for a user's run that waits.
    class Turn {
    public:
        Turn(EncoderRuns& runs, RunPriority priority, std::function<void()> cut = {});
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        EncoderRuns& runs_;
        bool held_ = false;
        TurnTimes times_;
        std::function<void()> cut_;
    };

    // Runs of `priority` waiting for their turn now (for tests that hold a run in flight).
    std::size_t waiting(RunPriority priority) const;
    std::size_t in_flight() const;

private:
    struct Queue {
        std::uint64_t next_ticket = 0;  // given to the next run that waits
        std::uint64_t serving = 0;      // the ticket whose run goes next
        std::size_t waiting() const { return static_cast<std::size_t>(next_ticket - serving); }
    };
    Queue& queue(RunPriority priority) { return priority == RunPriority::Interactive ? interactive_ : background_; }

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t in_flight_ = 0;
    Queue interactive_;
    Queue background_;
    // The background runs in flight that may still be cut, latest first.
    std::vector<Turn*> cuttable_;
};

}  // namespace lumora::embeddings
