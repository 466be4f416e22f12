#include "mcp/tool_listing.h"

#include <cstdint>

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

// One line (control characters become spaces), valid UTF-8, at most kMaxSchemaTextBytes.
std::string one_bounded_line(std::string_view text) {
    std::string line = core::repair_utf8(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(core::cut_at_bytes(line, kMaxSchemaTextBytes));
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
        } else {
            bound_texts(it.value(), mode);
        }
        ++it;
    }
}

}  // namespace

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
