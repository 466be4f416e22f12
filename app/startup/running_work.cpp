#include "startup/running_work.h"

#include <functional>

namespace lumora::app {

namespace {
// Ends the job's count when destroyed: when the job has returned, or when the pool dropped it unrun.
struct Ticket {
    std::function<void()> end;
    ~Ticket() {
        if (end) end();
    }
};
}  // namespace

core::Job RunningWork::track(std::string name, core::Job job) {
    std::multimap<std::string, int>::iterator entry;
    {
        std::lock_guard lock(state_->mutex);
        entry = state_->jobs.emplace(std::move(name), 0);
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->end = [state = state_, entry] {
        std::lock_guard lock(state->mutex);
        state->jobs.erase(entry);
        state->ended.notify_all();
    };
    return [ticket = std::move(ticket), job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what the job holds goes before the count ends
        ticket->end();
        ticket->end = nullptr;
    };
}

bool RunningWork::wait_idle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_until(lock, deadline, [&] { return state_->jobs.empty(); });
}

std::vector<std::string> RunningWork::running() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& [name, unused] : state_->jobs) names.push_back(name);
    return names;
}

}  // namespace lumora::app
