#include "embeddings/encoder_runs.h"

#include <algorithm>

namespace lumora::embeddings {

namespace {
thread_local EncoderRuns::TurnTimes last_turn;
}  // namespace

EncoderRuns::TurnTimes EncoderRuns::last_turn_on_this_thread() { return last_turn; }

EncoderRuns::Turn::Turn(EncoderRuns& runs, RunPriority priority, std::function<void()> cut)
    : runs_(runs), cut_(std::move(cut)) {
    times_.asked = std::chrono::steady_clock::now();
    times_.granted = times_.asked;
    if (runs_.limit_ == 0) return;
    std::unique_lock lock(runs_.mutex_);
    Queue& mine = runs_.queue(priority);
    const std::uint64_t ticket = mine.next_ticket++;
    // A user's run that would wait cuts the latest background run in flight that can still be cut (one run for
    // each query that waits).
    if (priority == RunPriority::Interactive && runs_.in_flight_ >= runs_.limit_ && !runs_.cuttable_.empty()) {
        Turn* cut_run = runs_.cuttable_.front();
        runs_.cuttable_.erase(runs_.cuttable_.begin());
        cut_run->cut_();
    }
    // Every waiter is woken when a run ends (one woken run could be one that must keep waiting), and each checks
    // that its ticket is next in its queue and, for a background run, that no user's run waits.
    runs_.freed_.wait(lock, [&] {
        if (runs_.in_flight_ >= runs_.limit_ || mine.serving != ticket) return false;
        return priority == RunPriority::Interactive || runs_.interactive_.waiting() == 0;
    });
    ++mine.serving;
    ++runs_.in_flight_;
    held_ = true;
    if (priority == RunPriority::Background && cut_) runs_.cuttable_.insert(runs_.cuttable_.begin(), this);
    times_.granted = std::chrono::steady_clock::now();
    // The next run of the same queue may now be the one to go, if another run can be in flight.
    if (runs_.in_flight_ < runs_.limit_) runs_.freed_.notify_all();
}

EncoderRuns::Turn::~Turn() {
    times_.ended = std::chrono::steady_clock::now();
    last_turn = times_;
    if (!held_) return;
    {
        std::lock_guard lock(runs_.mutex_);
        --runs_.in_flight_;
        std::erase(runs_.cuttable_, this);
    }
    runs_.freed_.notify_all();
}

std::size_t EncoderRuns::waiting(RunPriority priority) const {
    std::lock_guard lock(mutex_);
    return priority == RunPriority::Interactive ? interactive_.waiting() : background_.waiting();
}

std::size_t EncoderRuns::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

}  // namespace lumora::embeddings
