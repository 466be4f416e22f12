#include "chat/commands/chat_scope.h"

#include <fmt/format.h>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/text/debug_quote.h"

namespace lumora::chat {

namespace {

// "invalid type: {what the value is}, expected {expected}", in the reader's own words.
core::Error invalid_type(const core::Json& value, std::string_view expected) {
    const std::string text = core::json::detail::canonical_text(value);
    core::json::Reader reader(text, core::json::Source::Value);
    reader.fail_invalid_type(expected);
    return core::Error(reader.error_message());
}

core::Result<void> read_bool(const core::Json& value, std::optional<bool>& out) {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return core::fail(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

core::Result<void> read_text(const core::Json& value, std::optional<std::string>& out) {
    if (value.is_null()) return {};
    if (!value.is_string()) return core::fail(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

core::Result<void> read_field(std::string_view key, const core::Json& value, ChatScope& scope) {
    if (key == "all") return read_bool(value, scope.all);
    if (key == "source_type") return read_text(value, scope.source_type);
    if (key == "integration") return read_text(value, scope.integration);
    return {};
}

}  // namespace

core::Result<std::optional<ChatScope>> read_chat_scope(const core::Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<ChatScope>();
    ChatScope scope;
    if (value->is_object()) {
        // Keys in ascending byte order, as the reader meets them in a parsed value.
        std::vector<std::string> keys;
        for (auto it = value->begin(); it != value->end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        for (const auto& key : keys) TRY(read_field(key, (*value)[key], scope));
        return std::optional<ChatScope>(std::move(scope));
    }
    if (value->is_array()) {
        static constexpr std::string_view order[] = {"all", "source_type", "integration"};
        for (std::size_t i = 0; i < 3; ++i) {
            if (i >= value->size())
                return core::fail(fmt::format("invalid length {}, expected struct ChatScope with 3 elements", i));
            TRY(read_field(order[i], (*value)[i], scope));
        }
        if (value->size() > 3)
            return core::fail(fmt::format("invalid length {}, expected fewer elements in array", value->size()));
        return std::optional<ChatScope>(std::move(scope));
    }
    return core::fail(invalid_type(*value, "struct ChatScope"));
}

std::string chat_scope_debug(const std::optional<ChatScope>& scope) {
    if (!scope) return "None";
    auto text = [](const std::optional<std::string>& v) {
        return v ? fmt::format("Some({})", core::debug_quote(*v)) : std::string("None");
    };
    const std::string all = scope->all ? fmt::format("Some({})", *scope->all) : std::string("None");
    return fmt::format("Some(ChatScope {{ all: {}, source_type: {}, integration: {} }})", all,
                       text(scope->source_type), text(scope->integration));
}

std::vector<std::string> scope_source_filter(const std::optional<ChatScope>& scope) {
    if (scope && scope->all == true) return {};
    return {"LocalFile"};
}

}  // namespace lumora::chat
