#include "mcp/tool_listing.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace lumora::mcp {

namespace {

constexpr std::string_view kPrefix = "ext_";
constexpr std::size_t kHashDigits = 8;

bool allowed_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// 32-bit FNV-1a: small, and the same on every build (std::hash is not).
std::uint32_t fnv1a(std::string_view bytes, std::uint32_t hash = 2166136261u) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// `text` with every run of bytes outside the allowed set turned into one "_".
std::string allowed_form(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed_byte(c)) {
            out += c;
        } else if (out.empty() || out.back() != '_') {
            out += '_';
        }
    }
    return out;
}

enum class SchemaTexts { Cut, Drop };

bool is_free_text_key(std::string_view key) { return key == "description" || key == "title"; }

// Members whose value is data rather than schema: every text in it is bounded like a free text. Without the free
// texts, the example values go too; the values that constrain the arguments (enum, const) stay.
bool is_value_key(std::string_view key) {
    return key == "enum" || key == "const" || key == "default" || key == "examples";
}
bool is_droppable_value_key(std::string_view key) { return key == "default" || key == "examples"; }

// Members whose value maps names (of properties, of definitions) to schemas: their names are never keywords.
bool is_schema_map_key(std::string_view key) {
    return key == "properties" || key == "patternProperties" || key == "$defs" || key == "definitions" ||
           key == "dependentSchemas";
}

bool allowed_property_byte(char c) { return allowed_byte(c) || c == '.'; }

// One line (control characters become spaces), valid UTF-8, at most kMaxSchemaTextBytes.
std::string one_bounded_line(std::string_view text) {
    std::string line = core::repair_utf8(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(core::cut_at_bytes(line, kMaxSchemaTextBytes));
}

// Every text inside a value (at any depth) made one bounded line.
void bound_value_texts(core::Json& value) {
    if (value.is_string()) {
        value = one_bounded_line(value.get_ref<const std::string&>());
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& item : value) bound_value_texts(item);
}

void bound_texts(core::Json& value, SchemaTexts mode);

// A map of names to schemas: every member is a schema, whatever its name.
void bound_schema_map(core::Json& map, SchemaTexts mode) {
    for (auto& schema : map) bound_texts(schema, mode);
}

void bound_texts(core::Json& value, SchemaTexts mode) {
    if (value.is_array()) {
        for (auto& item : value) bound_texts(item, mode);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end();) {
        if (it.value().is_string() && is_free_text_key(it.key())) {
            if (mode == SchemaTexts::Drop) {
                it = value.erase(it);
                continue;
            }
            it.value() = one_bounded_line(it.value().get_ref<const std::string&>());
        } else if (is_value_key(it.key())) {
            if (mode == SchemaTexts::Drop && is_droppable_value_key(it.key())) {
                it = value.erase(it);
                continue;
            }
            bound_value_texts(it.value());
        } else if (is_schema_map_key(it.key()) && it.value().is_object()) {
            bound_schema_map(it.value(), mode);
        } else {
            bound_texts(it.value(), mode);
        }
        ++it;
    }
}

// The first property name in `schema` (at any depth) that is not a provider property name.
std::optional<std::string> first_refused_property(const core::Json& schema) {
    if (schema.is_array()) {
        for (const auto& item : schema)
            if (auto found = first_refused_property(item)) return found;
        return std::nullopt;
    }
    if (!schema.is_object()) return std::nullopt;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        if (is_value_key(it.key())) continue;  // data, not names
        if (is_schema_map_key(it.key()) && it.value().is_object()) {
            for (auto member = it.value().begin(); member != it.value().end(); ++member) {
                if (it.key() == "properties" && !is_provider_property_name(member.key())) return member.key();
                if (auto found = first_refused_property(member.value())) return found;
            }
            continue;
        }
        if (auto found = first_refused_property(it.value())) return found;
    }
    return std::nullopt;
}

}  // namespace

bool is_provider_property_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxExposedNameBytes) return false;
    for (char c : name)
        if (!allowed_property_byte(c)) return false;
    return true;
}

std::optional<std::string> refused_property_name(const core::Json& schema) { return first_refused_property(schema); }

bool is_provider_tool_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxExposedNameBytes) return false;
    for (char c : name)
        if (!allowed_byte(c)) return false;
    return true;
}

std::string exposed_tool_name(std::string_view server, std::string_view tool) {
    std::string name(kPrefix);
    name += server;
    name += '_';
    name += tool;
    if (is_provider_tool_name(name)) return name;

    // The hash covers both names and where one ends, so "a b"/"c" and "a"/"b c" map apart.
    const std::uint32_t hash = fnv1a(tool, fnv1a(std::string_view("\0", 1), fnv1a(server)));
    std::string mapped(kPrefix);
    mapped += allowed_form(server);
    mapped += '_';
    mapped += allowed_form(tool);
    mapped.resize(std::min(mapped.size(), kMaxExposedNameBytes - kHashDigits - 1));
    mapped += fmt::format("_{:08x}", hash);
    return mapped;
}

std::shared_ptr<const core::Json> bounded_input_schema(const core::Json& schema) {
    auto bounded = std::make_shared<core::Json>(schema);
    bound_texts(*bounded, SchemaTexts::Cut);
    if (core::json::write_record(*bounded).size() <= kMaxToolSchemaBytes) return bounded;
    bound_texts(*bounded, SchemaTexts::Drop);
    if (core::json::write_record(*bounded).size() <= kMaxToolSchemaBytes) return bounded;
    return nullptr;
}

}  // namespace lumora::mcp
