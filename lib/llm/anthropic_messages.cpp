#include "llm/anthropic_messages.h"

#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::llm::anthropic {

using core::json::field;
namespace cj = core::json;

namespace {

constexpr std::string_view anthropic_module = "anthropic_client";

void write_in_order(cj::Writer& writer, const core::Json& value) { writer.value_in_order(value); }

std::string_view json_kind(const core::Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "bool";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    return "array";
}

// The arguments text as the object "input" needs: anything that is not a JSON object becomes {}.
core::Json tool_input(const std::string& arguments) {
    auto value = cj::parse_value(arguments);
    if (!value) return core::Json::object();
    if (value->is_object()) return std::move(*value);
    log::debug(anthropic_module, fmt::format("tool_use.input was non-object ({}); coercing to {{}}", json_kind(*value)));
    return core::Json::object();
}

// One sanitised id per original id within a request, never the same for two originals.
class ToolIdMap {
public:
    const std::string& get(std::string_view id) {
        const std::string key(id);
        if (auto it = by_original_.find(key); it != by_original_.end()) return it->second;
        const std::string base = sanitize_tool_id(id);
        std::string candidate = base;
        for (int n = 2; used_.contains(candidate); ++n) candidate = fmt::format("{}_{}", base, n);
        if (candidate != base)
            log::debug(anthropic_module, fmt::format("Tool id '{}' renamed to '{}' to stay distinct", id, candidate));
        used_.insert(candidate);
        return by_original_.emplace(key, std::move(candidate)).first->second;
    }

private:
    std::map<std::string, std::string> by_original_;
    std::set<std::string> used_;
};

}  // namespace

std::string sanitize_tool_id(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    std::string_view rest = id;
    while (!rest.empty()) {
        const auto decoded = core::decode_utf8(rest);
        const char32_t c = decoded.code_point;
        const bool keep = decoded.valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                            (c >= '0' && c <= '9') || c == '-');
        out.push_back(keep ? static_cast<char>(c) : '_');
        rest.remove_prefix(decoded.length);
    }
    if (out.empty()) return "tool_id_missing";
    if (out != id) log::debug(anthropic_module, fmt::format("Sanitized tool id '{}' -> '{}'", id, out));
    return out;
}

ConvertedMessages convert_messages(const std::vector<LlmMessage>& messages) {
    ConvertedMessages out;
    std::vector<std::string_view> system_texts;
    ToolIdMap ids;
    for (const auto& m : messages) {
        if (m.role == "system") {
            if (!m.content.empty()) system_texts.push_back(m.content);
            continue;
        }
        if (m.role == "assistant") {
            if (!m.tool_calls) {
                // The service refuses an empty assistant turn; it carries nothing, so it is left out.
                if (m.content.empty()) continue;
                out.messages.push_back({"assistant", m.content});
                continue;
            }
            std::vector<ContentBlock> blocks;
            if (!m.content.empty()) blocks.push_back({TextBlock{m.content}});
            for (const auto& call : *m.tool_calls)
                blocks.push_back({ToolUseBlock{ids.get(call.id), call.function.name, tool_input(call.function.arguments)}});
            if (blocks.empty()) continue;
            out.messages.push_back({"assistant", std::move(blocks)});
            continue;
        }
        if (m.role == "tool") {
            ContentBlock block{ToolResultBlock{ids.get(m.tool_call_id.value_or("")), m.content}};
            if (!out.messages.empty() && out.messages.back().role == "user") {
                if (auto* list = std::get_if<std::vector<ContentBlock>>(&out.messages.back().content)) {
                    list->push_back(std::move(block));
                    continue;
                }
            }
            out.messages.push_back({"user", std::vector<ContentBlock>{std::move(block)}});
            continue;
        }
        out.messages.push_back({"user", m.content});
    }
    if (!system_texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system_texts.size(); ++i) {
            if (i) joined += "\n\n";
            joined += system_texts[i];
        }
        out.system = std::move(joined);
    }
    return out;
}

std::optional<std::vector<Tool>> convert_tools(const std::optional<std::vector<api::ToolDefinition>>& tools) {
    if (!tools) return std::nullopt;
    std::vector<Tool> out;
    out.reserve(tools->size());
    for (const auto& t : *tools) out.push_back({t.function.name, t.function.description, t.function.parameters});
    return out;
}

Request build_request(const LlmRequest& request, const std::string& model, std::uint32_t default_max_tokens,
                      bool stream) {
    auto converted = convert_messages(request.messages);
    Request out;
    out.model = model;
    out.system = std::move(converted.system);
    out.messages = std::move(converted.messages);
    out.max_tokens = request.max_tokens.value_or(default_max_tokens);
    out.temperature = request.temperature;
    if (stream) out.stream = true;
    out.tools = convert_tools(request.tools);
    out.top_p = request.top_p;
    out.top_k = request.top_k;
    return out;
}

std::string write_request(const Request& request) { return cj::write_record(request); }

core::Result<Response> read_response(std::string_view body) { return cj::parse_record<Response>(body); }

const cj::Record<TextBlock>& json_record(cj::Tag<TextBlock>) {
    static const cj::Record<TextBlock> r("TextBlock", field("text", &TextBlock::text));
    return r;
}
const cj::Record<ToolUseBlock>& json_record(cj::Tag<ToolUseBlock>) {
    static const cj::Record<ToolUseBlock> r("ToolUseBlock", field("id", &ToolUseBlock::id),
                                            field("name", &ToolUseBlock::name),
                                            field("input", &ToolUseBlock::input).write_with(write_in_order));
    return r;
}
const cj::Record<ToolResultBlock>& json_record(cj::Tag<ToolResultBlock>) {
    static const cj::Record<ToolResultBlock> r("ToolResultBlock", field("tool_use_id", &ToolResultBlock::tool_use_id),
                                               field("content", &ToolResultBlock::content));
    return r;
}
const cj::Union<ContentBlock>& json_union(cj::Tag<ContentBlock>) {
    static const auto u = cj::Union<ContentBlock>("AnthropicContentBlock", "type", &ContentBlock::value)
                              .alternative<TextBlock>("text")
                              .alternative<ToolUseBlock>("tool_use")
                              .alternative<ToolResultBlock>("tool_result");
    return u;
}
const cj::Record<Message>& json_record(cj::Tag<Message>) {
    static const cj::Record<Message> r("AnthropicMessage", field("role", &Message::role),
                                       field("content", &Message::content));
    return r;
}
const cj::Record<Tool>& json_record(cj::Tag<Tool>) {
    static const cj::Record<Tool> r("AnthropicTool", field("name", &Tool::name),
                                    field("description", &Tool::description),
                                    field("input_schema", &Tool::input_schema).write_with(write_in_order));
    return r;
}
const cj::Record<Request>& json_record(cj::Tag<Request>) {
    static const cj::Record<Request> r(
        "AnthropicRequest", field("model", &Request::model), field("system", &Request::system).skip_if_absent(),
        field("messages", &Request::messages), field("max_tokens", &Request::max_tokens),
        field("temperature", &Request::temperature).skip_if_absent(), field("stream", &Request::stream).skip_if_absent(),
        field("tools", &Request::tools).skip_if_absent(), field("top_p", &Request::top_p).skip_if_absent(),
        field("top_k", &Request::top_k).skip_if_absent());
    return r;
}
const cj::Record<Usage>& json_record(cj::Tag<Usage>) {
    static const cj::Record<Usage> r("AnthropicUsage", field("input_tokens", &Usage::input_tokens),
                                     field("output_tokens", &Usage::output_tokens));
    return r;
}
const cj::Record<ResponseBlock::Text>& json_record(cj::Tag<ResponseBlock::Text>) {
    static const cj::Record<ResponseBlock::Text> r("variant AnthropicResponseBlock::Text",
                                                   field("text", &ResponseBlock::Text::text));
    return r;
}
const cj::Record<ResponseBlock::ToolUse>& json_record(cj::Tag<ResponseBlock::ToolUse>) {
    using T = ResponseBlock::ToolUse;
    static const cj::Record<T> r("variant AnthropicResponseBlock::ToolUse", field("id", &T::id),
                                 field("name", &T::name), field("input", &T::input));
    return r;
}
const cj::Record<Response>& json_record(cj::Tag<Response>) {
    static const cj::Record<Response> r("AnthropicResponse", field("id", &Response::id),
                                        field("content", &Response::content), field("model", &Response::model),
                                        field("stop_reason", &Response::stop_reason), field("usage", &Response::usage));
    return r;
}

}  // namespace lumora::llm::anthropic

namespace core::json {

using lumora::llm::anthropic::ContentBlock;
using lumora::llm::anthropic::ResponseBlock;

bool Codec<ResponseBlock>::read(Reader& reader, ResponseBlock& out) {
    Json value;
    if (!reader.read_value(value)) return false;
    if (!value.is_object()) return reader.fail_invalid_type("internally tagged enum AnthropicResponseBlock");
    auto tag = value.find("type");
    if (tag == value.end()) return reader.fail("missing field `type`");
    if (!tag->is_string()) return reader.fail("invalid type for `type`, expected a string");
    const auto& name = tag->get_ref<const std::string&>();
    auto take = [&](auto decoded) {
        if (!decoded) return reader.fail(decoded.error().message());
        out.value = std::move(*decoded);
        return true;
    };
    if (name == "text") return take(record_from_json<ResponseBlock::Text>(value));
    if (name == "tool_use") return take(record_from_json<ResponseBlock::ToolUse>(value));
    out.value = ResponseBlock::Skipped{};
    return true;
}

void Codec<ResponseBlock>::write(Writer& writer, const ResponseBlock&) { writer.null(); }
void Codec<ResponseBlock>::schema(SchemaBuilder& builder, Json& out) { schema_parts::any(builder, out); }

using MessageContentVariant = std::variant<std::string, std::vector<ContentBlock>>;

bool Codec<MessageContentVariant>::read(Reader& reader, MessageContentVariant& out) {
    if (reader.peek_next() == Next::String) {
        std::string text;
        if (!reader.read_string(text)) return false;
        out = std::move(text);
        return true;
    }
    std::vector<ContentBlock> blocks;
    if (!Codec<std::vector<ContentBlock>>::read(reader, blocks)) return false;
    out = std::move(blocks);
    return true;
}

void Codec<MessageContentVariant>::write(Writer& writer, const MessageContentVariant& value) {
    if (const auto* text = std::get_if<std::string>(&value)) writer.string(*text);
    else Codec<std::vector<ContentBlock>>::write(writer, std::get<1>(value));
}

void Codec<MessageContentVariant>::schema(SchemaBuilder& builder, Json& out) { schema_parts::any(builder, out); }

}  // namespace core::json
