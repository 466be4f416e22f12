#include "core/json/writer.h"
#include "orvane/sub_agent_tool.h"

#include <nlohmann/json.hpp>

namespace orvane {

namespace {

// The texts of the Text blocks of the last assistant message, concatenated.
std::string final_text(const std::vector<Message>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const auto* assistant = it->assistant();
        if (assistant == nullptr) continue;
        std::string text;
        for (const auto& block : assistant->blocks)
            if (const auto* t = std::get_if<AssistantText>(&block)) text += t->text;
        return text;
    }
    return {};
}

}  // namespace

SubAgentTool::SubAgentTool(std::string name, std::string description, Conversation conversation,
                           std::optional<std::uint64_t> max_iterations, std::optional<std::uint32_t> max_tokens,
                           std::optional<std::chrono::nanoseconds> timeout)
    : name_(std::move(name)), description_(std::move(description)), conversation_(std::move(conversation)),
      max_iterations_(max_iterations), max_tokens_(max_tokens), timeout_(timeout) {
    for (const auto& [tool_name, tool] : conversation_.registry().tools.entries())
        if (tool->writes()) writes_ = true;
}

core::Json SubAgentTool::input_schema() {
    auto string_schema = [] { return core::Json{{"type", "string"}}; };
    auto variant = [&](const char* tag, std::vector<const char*> keys) {
        core::Json properties = core::Json::object();
        properties["type"] = core::Json{{"const", tag}};
        core::Json required = core::Json::array({"type"});
        for (const char* key : keys) {
            properties[key] = string_schema();
            required.push_back(key);
        }
        return core::Json{{"properties", properties}, {"required", required}};
    };
    core::Json source = {{"type", "object"},
                         {"oneOf", core::Json::array({variant("base64", {"media_type", "data"}), variant("url", {"url"}),
                                                      variant("file_id", {"id"})})}};
    core::Json item = {
        {"type", "object"},
        {"properties",
         {{"type", {{"type", "string"}, {"enum", core::Json::array({"image", "document"})}}}, {"source", source}}},
        {"required", core::Json::array({"type", "source"})}};
    core::Json attachments = {
        {"type", "array"},
        {"description",
         "Optional images or documents to attach to the prompt. Each entry mirrors Anthropic's content shape: "
         "{\"type\": \"image\"|\"document\", \"source\": {\"type\": \"base64\", \"media_type\": \"…\", \"data\": "
         "\"…\"} | {\"type\": \"url\", \"url\": \"…\"} | {\"type\": \"file_id\", \"id\": \"…\"}}."},
        {"items", item}};
    return {{"type", "object"},
            {"properties",
             {{"prompt", {{"type", "string"}, {"description", "Instruction or question to delegate to the sub-agent."}}},
              {"attachments", attachments}}},
            {"required", core::Json::array({"prompt"})}};
}

// Sent with its keys in byte order, like every other tool schema.
ToolSpec SubAgentTool::spec() const {
    // The same schema for every sub-agent and every request: built once.
    static const core::Json schema = core::json::byte_ordered(input_schema());
    return ToolSpec::make(name_, description_, schema);
}

ToolOutput SubAgentTool::call(core::Json arguments, const ToolContext& context) {
    std::string prompt;
    std::vector<UserBlock> attachments;
    if (arguments.is_object()) {
        if (auto it = arguments.find("prompt"); it != arguments.end() && it->is_string()) prompt = it->get<std::string>();
        if (auto it = arguments.find("attachments"); it != arguments.end() && !it->is_null()) {
            if (!it->is_array())
                return new_error_tool_result("sub-agent error: invalid attachments: `attachments` must be an array");
            auto parsed = parse_attachments(*it);
            if (!parsed) return new_error_tool_result("sub-agent error: invalid attachments: " + parsed.error());
            attachments = std::move(*parsed);
        }
    }

    UserMessage message;
    if (!attachments.empty()) {
        if (!prompt.empty()) message.blocks.emplace_back(UserText{prompt});
        for (auto& block : attachments) message.blocks.push_back(std::move(block));
    } else {
        message.blocks.emplace_back(UserText{prompt});
    }

    SendOptions options = SendOptions{}.with_cancel(context.cancel.child());
    options.max_iterations = max_iterations_;
    options.max_tokens = max_tokens_;
    options.timeout = timeout_;

    auto guard = lock_.acquire(context.cancel);
    if (!guard) return new_error_tool_result("sub-agent error: " + guard.error().message());
    auto finished = conversation_.run(std::move(message), std::move(options));
    if (!finished) return new_error_tool_result("sub-agent error: " + finished.error().display());

    std::string text = final_text(finished->new_messages);
    const auto kind = finished->stop_reason.kind;
    std::string reason = finished->stop_reason.detail;
    // A run cut by its step cap did not finish its task either.
    if (kind == StopReason::Kind::MaxIterations)
        reason = AgentError::max_iterations_exceeded(max_iterations_.value_or(RunOptions{}.max_iterations)).display();
    if (kind == StopReason::Kind::Aborted || kind == StopReason::Kind::MaxIterations) {
        if (text.empty()) return new_error_tool_result("sub-agent aborted: " + reason);
        return new_error_tool_result("sub-agent aborted (" + reason + "): " + text);
    }
    return new_text_tool_result(std::move(text));
}

}  // namespace orvane
