// Fixtures of the chat tooling tests: a recording chat stream and a recording log.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "chat/tooling/chat_events.h"
#include "tools/tool_log.h"

namespace tooling_test {

using StreamEvent = std::variant<lumora::chat::ApprovalRequestEvent, lumora::chat::SubAgentToolStarted,
                                 lumora::chat::SubAgentToolCompleted, lumora::chat::SubAgentToolFailed>;

// The four overrides all pass through add(), so events of different kinds land in one list in the
// order they were sent, and a test can check that order across kinds. The mutex lets a tool
// running on another thread send while the test reads.
class RecordingStream final : public lumora::chat::ToolEventSink {
public:
    // add() reads this under the mutex but a test writes it directly, so set it while no other
    // thread is sending.
    bool open = true;  // false: the receiving end is gone

    bool approval_requested(lumora::chat::ApprovalRequestEvent e) override { return add(std::move(e)); }
    bool tool_started(lumora::chat::SubAgentToolStarted e) override { return add(std::move(e)); }
    bool tool_completed(lumora::chat::SubAgentToolCompleted e) override { return add(std::move(e)); }
    bool tool_failed(lumora::chat::SubAgentToolFailed e) override { return add(std::move(e)); }

    std::vector<StreamEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `n` approval requests were sent; returns them.
    std::vector<lumora::chat::ApprovalRequestEvent> wait_for_requests(std::size_t n) {
        std::unique_lock lock(mutex_);
        std::vector<lumora::chat::ApprovalRequestEvent> found;
        // The predicate runs again at each wake-up, so it rebuilds the list from nothing;
        // otherwise requests already found would be added twice. After 20 seconds it gives up and
        // returns what is there, so a caller has to check the size before indexing.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            found.clear();
            for (const auto& e : events_)
                if (auto* r = std::get_if<lumora::chat::ApprovalRequestEvent>(&e)) found.push_back(*r);
            return found.size() >= n;
        });
        return found;
    }

private:
    bool add(StreamEvent e) {
        std::lock_guard lock(mutex_);
        // A closed stream keeps nothing: the sender gets false and the event does not appear in
        // events().
        if (!open) return false;
        events_.push_back(std::move(e));
        changed_.notify_all();
        return true;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StreamEvent> events_;
};

struct LogLine {
    std::string level, module, message;
};

class RecordingLog {
public:
    lumora::tools::ToolLog sink() {
        // The callback holds a pointer to this object, so the log must outlive each copy of the
        // sink. The views are copied into strings because the text behind them may be gone after
        // the call.
        return [this](std::string_view level, std::string_view module, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({std::string(level), std::string(module), std::string(message)});
        };
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace tooling_test
