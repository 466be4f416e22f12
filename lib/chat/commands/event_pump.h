// The chat stream event pump: drains a running turn's ChatStreamEvent channel, turns each item into one window
// event ("chat-stream-chunk", "chat-stream-reasoning", "chat-stream-step", "mcp-tool-start", "mcp-tool-complete",
// "mcp-tool-error", "mcp-tool-progress", "chat-tool-approval-request"; none for RunCancelled), and keeps what
// streamed in the StreamAccumulators, which the turn reads once the pump has ended. Every payload carries the
// turn's `threadId`, so the page can tell two streaming threads apart.
//
// Thread-safety: one pump per turn, the accumulators' only writer; each accumulator has its own mutex, held for one
// append (pump) or one copy (turn), never across an emit or a wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "chat/run/chat_config.h"
#include "chat/tooling/telemetry_middleware.h"
#include "core/event_sink.h"

namespace lumora::chat {

template <class T>
class Guarded {
public:
    explicit Guarded(T initial = {}) : value_(std::move(initial)) {}
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        f(value_);
    }
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

struct StreamAccumulators {
    Guarded<std::string> text;
    Guarded<std::vector<std::string>> text_segments{std::vector<std::string>{std::string()}};
    Guarded<std::string> reasoning;
    Guarded<std::vector<core::Json>> tool_starts;   // {"arguments","id","iteration","name"[,"approval_id"]}
    Guarded<std::vector<core::Json>> tool_results;  // completion and failure records
};

// The window event of one stream item (name and payload), or an empty name for RunCancelled.
struct WindowEvent {
    std::string name;
    core::Json payload;
};
WindowEvent stream_window_event(const ChatStreamEvent& event, std::int64_t thread_id);

// Records the item in the accumulators (main-agent tool events only; an approval request marks the start of the
// call it asks about with its "approval_id") — what the pump does before each emit.
void accumulate(StreamAccumulators& accumulators, const ChatStreamEvent& event);

// Runs until the channel is closed and drained. A completed "search_web" or "scrape_url" call is reported to
// `telemetry` (when set) as "web_search" {tool, engine, elapsed_ms} before its window event.
void chat_event_pump(ChatStreamReceiver receiver, StreamAccumulators& accumulators, std::int64_t thread_id,
                     core::EventSink& events, const TelemetrySink& telemetry);

}  // namespace lumora::chat
