// JSON, YAML and XML files rendered as key-path lines and tables; a file that does not parse (or nests deeper
// than the limit, or expands beyond it) is extracted as plain text instead.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "config/extraction_methods.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/document_frame.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/markdown_tables.h"
#include "extract/extraction_log.h"

namespace lumora::extract {

namespace {

struct ParseRefused {};

struct StructuredFormat {
    std::string_view default_name;
    std::string_view method;
    std::string_view type_word;
    std::string_view module;
    std::string_view log_text;
    std::string_view document_type;
};

constexpr StructuredFormat json_format{"data.json", extraction_method::json, "JSON", "json_extractor",
                                       "JSON extracted: {} tokens", "JSON File"};
constexpr StructuredFormat xml_format{"data.xml", extraction_method::xml, "XML", "xml_extractor",
                                      "XML extracted: {} tokens", "XML File"};
constexpr StructuredFormat yaml_format{"data.yaml", extraction_method::yaml, "YAML", "yaml_extractor",
                                       "YAML extracted: {} tokens", "YAML File"};

ExtractedDocument frame(const StructuredFormat& format, const Path& path, const std::string& body,
                        std::uint64_t max_tokens) {
    auto name = file_name_of(path, format.default_name);
    auto metadata = DocumentMetadata::of_type(format.document_type);
    metadata.page_count = 1;
    metadata.file_size = file_size_of(path);
    metadata.title = name;
    auto document = finish_document(structured_header(format.method, name, format.type_word) + body, max_tokens,
                                    std::move(metadata), format.method);
    document.pages.push_back(ExtractedPage::of(document.content, 1));
    elog::info(format.module, fmt::format(fmt::runtime(format.log_text), document.token_count));
    return document;
}

// ---- JSON ------------------------------------------------------------------------------------------------------

std::optional<nlohmann::json> parse_json(const std::string& text, std::uint32_t max_depth) {
    try {
        nlohmann::json::parser_callback_t guard = [max_depth](int depth, nlohmann::json::parse_event_t,
                                                              nlohmann::json&) {
            if (depth > static_cast<int>(max_depth)) throw ParseRefused{};
            return true;
        };
        return nlohmann::json::parse(text, guard);
    } catch (const ParseRefused&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- YAML ------------------------------------------------------------------------------------------------------

// Plain scalars typed by the YAML core schema; quoted or tagged ones stay strings.
nlohmann::json yaml_scalar(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    if (node.Tag() != "?") return text;
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    auto all_of = [&](std::string_view s, auto predicate) {
        return !s.empty() && std::all_of(s.begin(), s.end(), predicate);
    };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (all_of(digits, is_digit)) {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data() + (text[0] == '+'), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    if (digits.starts_with("0x") || digits.starts_with("0o")) {
        std::uint64_t value = 0;
        int base = digits[1] == 'x' ? 16 : 8;
        auto rest = digits.substr(2);
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
        if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size() &&
            value <= static_cast<std::uint64_t>(INT64_MAX))
            return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    }
    if (digits == ".inf" || digits == ".Inf" || digits == ".INF")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    bool has_digit = std::any_of(digits.begin(), digits.end(), is_digit);
    bool number_chars = all_of(digits, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    });
    if (has_digit && number_chars) {
        double value = 0;
        auto start = text.data() + (text[0] == '+');
        auto [end, error] = std::from_chars(start, text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    return text;
}

struct YamlBudget {
    std::uint32_t max_depth;
    std::uint64_t nodes_left;  // aliases can multiply a small file: the converted tree stays linear in the text
};

nlohmann::json yaml_to_json(const YAML::Node& node, std::uint32_t depth, YamlBudget& budget) {
    if (depth > budget.max_depth || budget.nodes_left == 0) throw ParseRefused{};
    --budget.nodes_left;
    switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return nullptr;
        case YAML::NodeType::Scalar:
            return yaml_scalar(node);
        case YAML::NodeType::Sequence: {
            auto array = nlohmann::json::array();
            for (const auto& item : node) array.push_back(yaml_to_json(item, depth + 1, budget));
            return array;
        }
        case YAML::NodeType::Map: {
            auto object = nlohmann::json::object();
            for (const auto& entry : node) {
                std::string key;
                if (entry.first.IsScalar()) key = entry.first.Scalar();
                else key = yaml_to_json(entry.first, depth + 1, budget).dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace);
                object[key] = yaml_to_json(entry.second, depth + 1, budget);
            }
            return object;
        }
    }
    return nullptr;
}

std::optional<nlohmann::json> parse_yaml(const std::string& text, const ExtractionLimits& limits) {
    try {
        auto documents = YAML::LoadAll(text);
        if (documents.size() != 1) return std::nullopt;
        YamlBudget budget{limits.max_nesting_depth, 2 * static_cast<std::uint64_t>(text.size()) + 10000};
        return yaml_to_json(documents[0], 0, budget);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- XML -------------------------------------------------------------------------------------------------------

std::string local_name(std::string_view name) {
    auto colon = name.find(':');
    return core::repair_utf8(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Attribute values are shown as written in the file: the parser decoded the predefined entities, so they are
// written back.
std::string raw_attribute(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return core::repair_utf8(out);
}

std::string join_path(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += " > ";
        out += name;
    }
    return out;
}

// Flattens the document: one line per text node under its element path, one per attribute of an empty element.
// Walks without recursion; refuses documents nested deeper than the limit.
std::optional<std::string> flatten_xml(const pugi::xml_document& document, std::uint32_t max_depth) {
    std::string out;
    std::vector<std::string> names;
    struct Frame {
        pugi::xml_node next;
    };
    std::vector<Frame> stack{{document.first_child()}};
    while (!stack.empty()) {
        auto node = stack.back().next;
        if (!node) {
            stack.pop_back();
            if (!names.empty() && !stack.empty()) names.pop_back();
            continue;
        }
        stack.back().next = node.next_sibling();
        switch (node.type()) {
            case pugi::node_element: {
                if (!node.first_child()) {
                    auto element_path = names.empty() ? local_name(node.name())
                                                      : join_path(names) + " > " + local_name(node.name());
                    for (auto attribute : node.attributes())
                        out += fmt::format("{}.{}: {}\n", element_path, local_name(attribute.name()),
                                           raw_attribute(attribute.value()));
                    break;
                }
                if (names.size() >= max_depth) return std::nullopt;
                names.push_back(local_name(node.name()));
                stack.push_back({node.first_child()});
                break;
            }
            case pugi::node_pcdata:
            case pugi::node_cdata: {
                auto text = core::trim(node.value());
                if (!text.empty()) out += fmt::format("{}: {}\n", join_path(names), core::repair_utf8(text));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

std::optional<std::string> parse_xml(const std::string& text, const ExtractionLimits& limits) {
    pugi::xml_document document;
    // No DOCTYPE processing: pugixml never expands declared entities, so entity bombs stay inert.
    auto result = document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                       pugi::encoding_utf8);
    if (!result) return std::nullopt;
    return flatten_xml(document, limits.max_nesting_depth);
}

// Reads the file, turns it into the Markdown body with `to_body`, and frames it; text that does not parse as the
// format is extracted as plain text instead.
template <class ToBody>
core::Result<ExtractedDocument> extract_structured(const Path& path, std::uint64_t max_tokens,
                                                   const ExtractionLimits& limits, const StructuredFormat& format,
                                                   ToBody&& to_body, TextKind kind = TextKind::Plain) {
    auto text = TRY(read_text_file(path, limits.max_text_bytes, kind));
    std::optional<std::string> body = to_body(text);
    if (!body) return extract_plain_text(path, max_tokens, limits);
    return frame(format, path, *body, max_tokens);
}

std::optional<std::string> rendered(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    std::string body;
    render_structured_value(*value, body);
    return body;
}

}  // namespace

core::Result<ExtractedDocument> extract_json(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits) {
    return extract_structured(path, max_tokens, limits, json_format, [&](const std::string& text) {
        return rendered(parse_json(text, limits.max_nesting_depth));
    });
}

core::Result<ExtractedDocument> extract_yaml(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits) {
    return extract_structured(path, max_tokens, limits, yaml_format,
                              [&](const std::string& text) { return rendered(parse_yaml(text, limits)); });
}

core::Result<ExtractedDocument> extract_xml(const Path& path, std::uint64_t max_tokens,
                                            const ExtractionLimits& limits) {
    return extract_structured(path, max_tokens, limits, xml_format,
                              [&](const std::string& text) { return parse_xml(text, limits); }, TextKind::Markup);
}

}  // namespace lumora::extract
