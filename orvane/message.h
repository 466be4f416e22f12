// The messages of an agent-loop conversation and their content: user and assistant turns, their blocks, tool
// results, the source of an image or document, the description of a tool and the system prompt of a request.
// There is no system message: the system prompt travels on the model request.
//
// All types here are plain values: a copy is deep and never shares mutable state with its original.
// Thread-safety: as for any value type.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json/json_fwd.h"

namespace orvane {

// Where the bytes of an image or document are. JSON form: {"type": "base64"|"url"|"file_id", ...}.
struct Base64Source {
    std::string media_type;
    std::string data;  // base64 text, never decoded here
    friend bool operator==(const Base64Source&, const Base64Source&) = default;
};
struct UrlSource {
    std::string url;
    friend bool operator==(const UrlSource&, const UrlSource&) = default;
};
struct FileIdSource {
    std::string id;
    friend bool operator==(const FileIdSource&, const FileIdSource&) = default;
};
struct Source {
    std::variant<Base64Source, UrlSource, FileIdSource> value;
    friend bool operator==(const Source&, const Source&) = default;
};

// Reads a Source from its JSON form (object with the tag anywhere, or the positional array form); the error is
// the JSON reader's ("missing field `id`", "unknown variant `x`, expected one of ...").
core::Result<Source> source_from_json(const core::Json& value);

// Parts of a tool result.
struct TextPart {
    std::string text;
    friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct ImagePart {
    Source source;
    friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
using ToolResultPart = std::variant<TextPart, ImagePart>;

// User blocks.
struct UserText {
    std::string text;
    friend bool operator==(const UserText&, const UserText&) = default;
};
struct ToolResult {
    std::string tool_call_id;
    std::vector<ToolResultPart> content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};
struct UserImage {
    Source source;
    friend bool operator==(const UserImage&, const UserImage&) = default;
};
struct UserDocument {
    Source source;
    friend bool operator==(const UserDocument&, const UserDocument&) = default;
};
using UserBlock = std::variant<UserText, ToolResult, UserImage, UserDocument>;

// Assistant blocks.
struct AssistantText {
    std::string text;
    friend bool operator==(const AssistantText&, const AssistantText&) = default;
};
struct ToolCall {
    std::string id;
    std::string name;
    core::Json arguments;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct Reasoning {
    std::string text;
    std::optional<std::string> signature;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
};
struct RedactedReasoning {
    std::string data;
    friend bool operator==(const RedactedReasoning&, const RedactedReasoning&) = default;
};
using AssistantBlock = std::variant<AssistantText, ToolCall, Reasoning, RedactedReasoning>;

struct UserMessage {
    std::vector<UserBlock> blocks;
    friend bool operator==(const UserMessage&, const UserMessage&) = default;
};
struct AssistantMessage {
    std::vector<AssistantBlock> blocks;
    friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

// One turn: `User` or `Assistant`, each a list of blocks (possibly empty).
class Message : public std::variant<UserMessage, AssistantMessage> {
public:
    using variant::variant;

    // A user message holding exactly one text block.
    static Message user_text(std::string text) { return UserMessage{{UserText{std::move(text)}}}; }

    bool is_user() const { return index() == 0; }
    bool is_assistant() const { return index() == 1; }
    const UserMessage* user() const { return std::get_if<UserMessage>(this); }
    const AssistantMessage* assistant() const { return std::get_if<AssistantMessage>(this); }
};

// What a tool call produced; every failure of a tool is an output with `is_error` set.
struct ToolOutput {
    std::vector<ToolResultPart> content;
    bool is_error = false;
    friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

// One text part, `is_error` false / true.
ToolOutput new_text_tool_result(std::string text);
ToolOutput new_error_tool_result(std::string text);

// A tool as the model sees it.
struct ToolSpec {
    std::string name;
    std::string description;
    core::Json input_schema;  // a JSON Schema object

    static ToolSpec make(std::string name, std::string description, core::Json input_schema) {
        return ToolSpec{std::move(name), std::move(description), std::move(input_schema)};
    }
};

// The system prompt of a request: one text or a list of text parts.
struct SystemContent {
    std::variant<std::string, std::vector<std::string>> value;
    static SystemContent text(std::string t) { return SystemContent{std::move(t)}; }
    static SystemContent parts(std::vector<std::string> p) { return SystemContent{std::move(p)}; }
};

// `Text` as is; `Parts` joined with "\n\n".
std::string content_to_text(const SystemContent& content);
// The Text parts joined with "\n" (image parts skipped).
std::string join_tool_result_text(std::span<const ToolResultPart> parts);

// Reads an `attachments` array (the caller checks it is one) into Image/Document user blocks. The error text is
// "attachments[i]: ..." for the first bad element; no partial list is returned.
std::expected<std::vector<UserBlock>, std::string> parse_attachments(const core::Json& array);

}  // namespace orvane
