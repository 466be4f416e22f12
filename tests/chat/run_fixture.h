// Fixture of the chat-run tests: a tool hub whose tools record their calls, a model peer whose answers are
// scripted as a queue (one per request), and helpers that run `send_message` and collect its events.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/run/send_message.h"
#include "core/concurrency/blocking_pool.h"
#include "core/json/writer.h"
#include "log/logger.h"
#include "support/model_peer_clients.h"
#include "tools/internal_servers.h"
#include "tools/route_table.h"

namespace run {

using lumora::chat::ChatConfig;
using lumora::chat::ChatMessage;
using lumora::chat::ChatStreamEvent;
namespace ev = lumora::chat::stream_event;

struct RecordedCall {
    std::string name;
    core::Json arguments;
};

// One connected external server, "archivos", listing a tool that deletes and one its listing marks read-only; its
// calls are recorded with the hub's.
class RecordingExternal final : public lumora::tools::ExternalServerManager,
                                public lumora::tools::ExternalToolService,
                                public std::enable_shared_from_this<RecordingExternal> {
public:
    explicit RecordingExternal(std::function<void(std::string, core::Json)> record) : record_(std::move(record)) {
        tools_.push_back(tool("ext_archivos_borrar_todo", "borrar_todo", nullptr));
        tools_.push_back(tool("ext_archivos_listar", "listar",
                              std::make_shared<const core::Json>(core::Json{{"readOnlyHint", true}})));
    }
    bool is_cancelled() const override { return false; }
    core::Result<lumora::tools::ExternalToolResult> call_tool(std::string_view tool,
                                                              const std::optional<core::Json>& arguments,
                                                              const core::CancellationToken&, core::SteadyTime) override {
        record_("ext:" + std::string(tool), arguments.value_or(core::Json::object()));
        return lumora::tools::ExternalToolResult{{{lumora::tools::ExternalContent::Kind::Text, "hecho"}}, false};
    }
    std::optional<lumora::tools::ExternalServerEntry> find_server(std::string_view name) const override {
        if (name != "archivos") return std::nullopt;
        return lumora::tools::ExternalServerEntry{"archivos",
                                                  std::const_pointer_cast<RecordingExternal>(shared_from_this()), tools_};
    }
    std::optional<lumora::tools::ExternalServerEntry> find_server_of_tool(std::string_view name) const override {
        for (const auto& t : tools_)
            if (t.name == name) return find_server("archivos");
        return std::nullopt;
    }
    std::vector<lumora::tools::ToolDescriptor> list_external_tools() const override { return tools_; }

private:
    static lumora::tools::ToolDescriptor tool(std::string name, std::string remote,
                                              std::shared_ptr<const core::Json> annotations) {
        lumora::tools::ToolDescriptor d;
        d.name = std::move(name);
        d.description = "Herramienta del servidor archivos.";
        d.input_schema = std::make_shared<const core::Json>(core::Json{{"type", "object"}, {"properties", core::Json::object()}});
        d.annotations = std::move(annotations);
        d.remote_name = std::move(remote);
        return d;
    }
    std::function<void(std::string, core::Json)> record_;
    std::vector<lumora::tools::ToolDescriptor> tools_;
};

// Internal tool servers whose tools answer scripted texts and record every call. With `outside_tools`, the hub
// also has the shell, the web tools, a mail reader and the external server above: the tools that act on what a
// turn read.
class RecordingHub {
public:
    explicit RecordingHub(bool outside_tools = false) {
        auto servers = std::make_shared<lumora::tools::InternalServers>();
        lumora::tools::EnabledFeatures features;
        features.email = outside_tools;
        servers->enabled_features = std::make_shared<lumora::tools::FeatureSwitches>(features);
        servers->log = lumora::tools::session_tool_log();
        lumora::tools::RouteTable files;
        files.add_tool_route(route("search_files", "Search the indexed files."));
        files.add_tool_route(route("read_file", "Read a file."));
        files.add_tool_route(route("get_statistics", "Hidden from chats."));
        servers->files = std::move(files);
        lumora::tools::RouteTable filesystem;
        filesystem.add_tool_route(route("fs_write_file", "Write a file."));
        if (outside_tools) {
            lumora::tools::RouteTable shell;
            shell.add_tool_route(route("shell_exec", "Run a command."));
            servers->shellexec = std::move(shell);
            servers->blocking_pool = shell_pool_.get();  // the shell tool runs there
            lumora::tools::RouteTable web;
            web.add_tool_route(route("search_web", "Search the web."));
            web.add_tool_route(route("scrape_url", "Read a web page."));
            servers->websearch = std::move(web);
            lumora::tools::RouteTable mail;
            mail.add_tool_route(route("get_email_content", "Read a mail."));
            servers->integrations = std::move(mail);
            servers->external = std::make_shared<RecordingExternal>([state = state_](std::string name, core::Json arguments) {
                std::lock_guard lock(state->mutex);
                state->calls.push_back({std::move(name), std::move(arguments)});
            });
            servers->external_call_timeout = std::chrono::seconds(30);
        }
        servers->filesystem = std::move(filesystem);
        servers_ = std::move(servers);
    }

    std::shared_ptr<const lumora::tools::InternalServers> servers() const { return servers_; }

    void answer(std::string name, std::string text) {
        std::lock_guard lock(state_->mutex);
        state_->answers[std::move(name)] = std::move(text);
    }
    std::vector<RecordedCall> calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, std::string> answers;
        std::vector<RecordedCall> calls;
    };

    lumora::tools::ToolRoute route(std::string name, std::string description) {
        lumora::tools::ToolRoute r;
        r.descriptor.name = name;
        r.descriptor.description = std::move(description);
        r.descriptor.input_schema = std::make_shared<const core::Json>(
            core::Json{{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}});
        r.run = [state = state_, name](const core::Json& arguments,
                                       const core::CancellationToken&) -> core::Result<std::string> {
            std::lock_guard lock(state->mutex);
            state->calls.push_back({name, arguments});
            const auto it = state->answers.find(name);
            return it == state->answers.end() ? std::string(R"({"ok":true})") : it->second;
        };
        return r;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<core::BlockingPool> shell_pool_ = std::make_unique<core::BlockingPool>(1);
    std::shared_ptr<const lumora::tools::InternalServers> servers_;
};

// A model peer answering each POST with the next scripted answer (the last one repeats).
class ScriptedModel {
public:
    explicit ScriptedModel(bool anthropic) : anthropic_(anthropic) {
        peer_.server().route("POST", "*", [this](const testing_support::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            if (answers_.empty()) return testing_support::ScriptedResponse::status_only(500);
            auto next = answers_.front();
            if (answers_.size() > 1) answers_.pop_front();
            return next;
        });
    }

    bool anthropic() const { return anthropic_; }
    void push(testing_support::ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(response));
    }
    // A streamed text answer in this peer's wire format.
    void push_text(const std::string& text, std::chrono::milliseconds gap = {}) {
        using namespace testing_support;
        if (anthropic_)
            push(ScriptedResponse::sse({anthropic_message_start_block(11), anthropic_text_block(0, text),
                                        anthropic_message_delta_block("end_turn", 4), anthropic_message_stop_block()},
                                       gap));
        else
            push(ScriptedResponse::sse(
                {chat_text_block(text),
                 chat_finish_block("stop", R"({"prompt_tokens":11,"completion_tokens":4,"total_tokens":15})"),
                 chat_done_block()},
                gap));
    }
    // A streamed answer that calls one tool.
    void push_tool_call(const std::string& id, const std::string& name, const std::string& arguments,
                        const std::string& text = "") {
        using namespace testing_support;
        std::vector<std::string> blocks;
        if (anthropic_) {
            blocks.push_back(anthropic_message_start_block(11));
            if (!text.empty()) blocks.push_back(anthropic_text_block(0, text));
            blocks.push_back(anthropic_tool_use_start_block(1, id, name));
            blocks.push_back(anthropic_input_json_block(1, arguments));
            blocks.push_back(anthropic_message_delta_block("tool_use", 4));
            blocks.push_back(anthropic_message_stop_block());
        } else {
            if (!text.empty()) blocks.push_back(chat_text_block(text));
            blocks.push_back(chat_tool_call_block(0, id, name, arguments));
            blocks.push_back(chat_finish_block("tool_calls"));
            blocks.push_back(chat_done_block());
        }
        push(ScriptedResponse::sse(std::move(blocks)));
    }

    std::shared_ptr<lumora::llm::LlmClient> client() const {
        return anthropic_ ? testing_support::anthropic_client(peer_) : testing_support::chat_completions_client(peer_);
    }
    std::vector<testing_support::RecordedRequest> requests() const { return peer_.requests(); }
    std::vector<nlohmann::json> request_bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : requests()) out.push_back(nlohmann::json::parse(r.body));
        return out;
    }

private:
    bool anthropic_;
    std::mutex mutex_;
    std::deque<testing_support::ScriptedResponse> answers_;
    // Last, so it is destroyed first: its handler reads the answers above until the server has stopped.
    testing_support::ModelPeer peer_;
};

// The names of the tools a request offered (either wire format).
inline std::vector<std::string> offered_tools(const nlohmann::json& body) {
    std::vector<std::string> names;
    if (!body.contains("tools")) return names;
    for (const auto& tool : body["tools"])
        names.push_back(tool.contains("function") ? tool["function"]["name"] : tool["name"]);
    return names;
}

// The session log written so far (empty before its first line).
inline std::string session_log_text() {
    const auto path = lumora::log::lock_logger()->path();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Whether the session log holds a line of `level` from the chat run whose message starts with `message`.
inline bool chat_run_logged(std::string_view level, std::string_view message) {
    const std::string needle = fmt::format(R"("level":"{}","message":"{})", level, message);
    return session_log_text().find(needle) != std::string::npos;
}

// The outcome of one run: its result and every event it sent.
struct RunOutcome {
    core::Result<lumora::chat::ChatResponse> result;
    std::vector<ChatStreamEvent> events;

    template <class E>
    std::vector<E> events_of() const {
        std::vector<E> out;
        for (const auto& e : events)
            if (const auto* v = std::get_if<E>(&e)) out.push_back(*v);
        return out;
    }
};

// A fast retry policy for tests (no multi-second back-off).
inline lumora::chat::ChatRunEnvironment test_environment() {
    lumora::chat::ChatRunEnvironment env;
    env.retry.initial_delay = std::chrono::milliseconds(1);
    env.retry.max_delay = std::chrono::milliseconds(5);
    env.retry.jitter = false;
    return env;
}

inline std::vector<ChatStreamEvent> drain_events(lumora::chat::ChatStreamReceiver& receiver) {
    std::vector<ChatStreamEvent> out;
    for (;;) {
        auto item = receiver.try_recv();
        if (!item || !item->has_value()) break;
        out.push_back(std::move(**item));
    }
    return out;
}

inline RunOutcome run_turn(ScriptedModel& model, const RecordingHub& hub, std::vector<ChatMessage> messages,
                           ChatConfig config = {}, const lumora::chat::ChatRunEnvironment& env = test_environment()) {
    auto channel = lumora::chat::chat_stream_channel();
    config = lumora::chat::chat_config_with_stream_tx(std::move(config), std::move(channel.sender));
    RunOutcome out{lumora::chat::send_message(std::move(config), std::move(messages), "model-x", model.client(),
                                              hub.servers(), env),
                   {}};
    out.events = drain_events(channel.receiver);
    return out;
}

// Runs a turn on its own thread while this thread reads the events; `on_event` sees each one as it arrives (to
// answer approval requests, or to cancel).
// `servers`, when given, stand in for the hub's (a hub built from real services).
inline RunOutcome run_turn_live(ScriptedModel& model, const RecordingHub& hub, std::vector<ChatMessage> messages,
                                ChatConfig config, const std::function<void(const ChatStreamEvent&)>& on_event,
                                std::shared_ptr<const lumora::tools::InternalServers> servers = nullptr) {
    if (!servers) servers = hub.servers();
    auto channel = lumora::chat::chat_stream_channel();
    config = lumora::chat::chat_config_with_stream_tx(std::move(config), std::move(channel.sender));
    std::optional<core::Result<lumora::chat::ChatResponse>> result;
    std::thread runner([&] {
        result = lumora::chat::send_message(std::move(config), std::move(messages), "model-x", model.client(),
                                            servers, test_environment());
    });
    std::vector<ChatStreamEvent> events;
    for (;;) {
        auto event = channel.receiver.recv(core::CancellationToken::never());
        if (!event) break;  // every sender is gone: the run has ended
        on_event(*event);
        events.push_back(std::move(*event));
    }
    runner.join();
    return RunOutcome{std::move(*result), std::move(events)};
}

}  // namespace run
