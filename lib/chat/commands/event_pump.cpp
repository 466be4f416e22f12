#include "chat/commands/event_pump.h"

#include "core/json/json_value.h"
#include "core/json/writer.h"

namespace lumora::chat {

namespace {

core::Json tree(core::Json value) { return core::json::byte_ordered(value); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// "engine" of the first element of an array preview; null otherwise.
core::Json search_engine(const std::optional<core::Json>& preview) {
    if (!preview || !preview->is_array() || preview->empty()) return nullptr;
    const core::Json& first = preview->front();
    if (!first.is_object()) return nullptr;
    auto it = first.find("engine");
    if (it == first.end() || !it->is_string()) return nullptr;
    return *it;
}

}  // namespace

WindowEvent stream_window_event(const ChatStreamEvent& event, std::int64_t thread_id) {
    using namespace stream_event;
    return std::visit(
        Overloaded{
            [&](const TextDelta& e) {
                return WindowEvent{"chat-stream-chunk", tree({{"content", e.text}, {"threadId", thread_id}})};
            },
            [&](const ReasoningDelta& e) {
                return WindowEvent{"chat-stream-reasoning", tree({{"content", e.text}, {"threadId", thread_id}})};
            },
            [&](const StepStarted& e) {
                return WindowEvent{"chat-stream-step", tree({{"iteration", e.iteration}, {"threadId", thread_id}})};
            },
            [&](const ModelWaiting& e) {
                return WindowEvent{"chat-model-waiting", tree({{"seconds", e.seconds}, {"threadId", thread_id}})};
            },
            [&](const ToolStarted& e) {
                core::Json data = {{"arguments", core::json_or_null(e.arguments)},
                                   {"iteration", e.iteration},
                                   {"sub_agent", core::json_or_null(e.sub_agent)}};
                return WindowEvent{"mcp-tool-start",
                                   tree({{"data", data}, {"threadId", thread_id}, {"tool_name", e.name}})};
            },
            [&](const ToolCompleted& e) {
                core::Json data = {{"elapsed_ms", core::json_or_null(e.elapsed_ms)},
                                   {"iteration", e.iteration},
                                   {"pipeline_metadata", core::json_or_null(e.pipeline_metadata)},
                                   {"result_count", core::json_or_null(e.result_count)},
                                   {"result_preview", core::json_or_null(e.result_preview)},
                                   {"result_text", core::json_or_null(e.result_text)},
                                   {"sub_agent", core::json_or_null(e.sub_agent)}};
                return WindowEvent{"mcp-tool-complete",
                                   tree({{"data", data}, {"threadId", thread_id}, {"tool_name", e.name}})};
            },
            [&](const ToolFailed& e) {
                core::Json data = {{"elapsed_ms", core::json_or_null(e.elapsed_ms)},
                                   {"iteration", e.iteration},
                                   {"message", core::json_or_null(e.error)},
                                   {"sub_agent", core::json_or_null(e.sub_agent)}};
                return WindowEvent{"mcp-tool-error",
                                   tree({{"data", data}, {"threadId", thread_id}, {"tool_name", e.name}})};
            },
            [&](const ToolProgress& e) {
                core::Json data = {{"message", e.message}, {"stage_info", e.stage}};
                return WindowEvent{"mcp-tool-progress",
                                   tree({{"data", data}, {"threadId", thread_id}, {"tool_name", e.name}})};
            },
            [&](const ApprovalRequested& e) {
                return WindowEvent{"chat-tool-approval-request",
                                   tree({{"approvalId", e.approval_id},
                                         {"arguments", core::json_or_null(e.arguments)},
                                         {"iteration", e.iteration},
                                         {"threadId", thread_id},
                                         {"toolName", e.tool_name}})};
            },
            [&](const RunCancelled&) { return WindowEvent{}; },
        },
        event);
}

void accumulate(StreamAccumulators& acc, const ChatStreamEvent& event) {
    using namespace stream_event;
    std::visit(Overloaded{
                   [&](const TextDelta& e) {
                       acc.text.update([&](std::string& text) { text += e.text; });
                       acc.text_segments.update([&](std::vector<std::string>& segments) {
                           if (segments.empty())
                               segments.push_back(e.text);
                           else
                               segments.back() += e.text;
                       });
                   },
                   [&](const ReasoningDelta& e) { acc.reasoning.update([&](std::string& r) { r += e.text; }); },
                   [&](const StepStarted& e) {
                       acc.text_segments.update([&](std::vector<std::string>& segments) {
                           while (segments.size() <= e.iteration) segments.emplace_back();
                       });
                   },
                   [&](const ToolStarted& e) {
                       if (e.sub_agent) return;
                       acc.tool_starts.update([&](std::vector<core::Json>& starts) {
                           starts.push_back(tree({{"arguments", core::json_or_null(e.arguments)},
                                                  {"id", e.id},
                                                  {"iteration", e.iteration},
                                                  {"name", e.name}}));
                       });
                   },
                   [&](const ToolCompleted& e) {
                       if (e.sub_agent) return;
                       acc.tool_results.update([&](std::vector<core::Json>& results) {
                           results.push_back(tree({{"elapsed_ms", core::json_or_null(e.elapsed_ms)},
                                                   {"iteration", e.iteration},
                                                   {"name", e.name},
                                                   {"pipeline_metadata", core::json_or_null(e.pipeline_metadata)},
                                                   {"result_count", core::json_or_null(e.result_count)},
                                                   {"result_preview", core::json_or_null(e.result_preview)},
                                                   {"result_text", core::json_or_null(e.result_text)},
                                                   {"stage", "complete"}}));
                       });
                   },
                   [&](const ToolFailed& e) {
                       if (e.sub_agent) return;
                       acc.tool_results.update([&](std::vector<core::Json>& results) {
                           results.push_back(tree({{"elapsed_ms", core::json_or_null(e.elapsed_ms)},
                                                   {"error_message", core::json_or_null(e.error)},
                                                   {"iteration", e.iteration},
                                                   {"name", e.name},
                                                   {"stage", "error"}}));
                       });
                   },
                   [&](const ApprovalRequested& e) {
                       // The gate asks once the call has started: the request belongs to the latest call of that
                       // tool still without one (as the page pairs them).
                       acc.tool_starts.update([&](std::vector<core::Json>& starts) {
                           for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
                               if (it->value("name", std::string()) != e.tool_name || it->contains("approval_id"))
                                   continue;
                               (*it)["approval_id"] = e.approval_id;
                               break;
                           }
                       });
                   },
                   [](const auto&) {},
               },
               event);
}

void chat_event_pump(ChatStreamReceiver receiver, StreamAccumulators& accumulators, std::int64_t thread_id,
                     core::EventSink& events, const TelemetrySink& telemetry) {
    while (true) {
        auto item = receiver.recv();
        if (!item) break;  // closed and drained
        const ChatStreamEvent& event = *item;
        accumulate(accumulators, event);
        if (telemetry) {
            if (const auto* done = std::get_if<stream_event::ToolCompleted>(&event);
                done != nullptr && (done->name == "search_web" || done->name == "scrape_url")) {
                telemetry("web_search", tree({{"elapsed_ms", core::json_or_null(done->elapsed_ms)},
                                              {"engine", search_engine(done->result_preview)},
                                              {"tool", done->name}}));
            }
        }
        WindowEvent window = stream_window_event(event, thread_id);
        if (!window.name.empty()) events.emit(window.name, window.payload);
    }
}

}  // namespace lumora::chat
