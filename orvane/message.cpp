/*
 * Describes the JSON form of the image and document sources, reads attachments through it, and
 * flattens content to plain text. An attachments array is walked element by element; the `source`
 * of an element goes through the tagged union, which picks one of the three record tables. Readers
 * return errors as values, and the array reader puts the element's position in front.
 */
#include "orvane/message.h"

#include "core/json/record.h"
#include "core/text/debug_quote.h"

namespace orvane {

const core::json::Record<Base64Source>& json_record(core::json::Tag<Base64Source>) {
    using core::json::field;
    // A function-local static is built once, on first use and safely across threads, so the
    // returned reference stays valid for later callers.
    static const core::json::Record<Base64Source> record("Base64Source", field("media_type", &Base64Source::media_type),
                                                         field("data", &Base64Source::data));
    return record;
}
const core::json::Record<UrlSource>& json_record(core::json::Tag<UrlSource>) {
    using core::json::field;
    static const core::json::Record<UrlSource> record("UrlSource", field("url", &UrlSource::url));
    return record;
}
const core::json::Record<FileIdSource>& json_record(core::json::Tag<FileIdSource>) {
    using core::json::field;
    static const core::json::Record<FileIdSource> record("FileIdSource", field("id", &FileIdSource::id));
    return record;
}
const core::json::Union<Source>& json_union(core::json::Tag<Source>) {
    // The strings are the values of `type` in the JSON, so renaming one breaks existing input.
    // {"type": "url", "url": "x"} yields a UrlSource holding "x".
    static const auto u = core::json::Union<Source>("Source", "type", &Source::value)
                              .alternative<Base64Source>("base64")
                              .alternative<UrlSource>("url")
                              .alternative<FileIdSource>("file_id");
    return u;
}

core::Result<Source> source_from_json(const core::Json& value) { return core::json::record_from_json<Source>(value); }

ToolOutput new_text_tool_result(std::string text) { return ToolOutput{{TextPart{std::move(text)}}, false}; }
ToolOutput new_error_tool_result(std::string text) { return ToolOutput{{TextPart{std::move(text)}}, true}; }

std::string content_to_text(const SystemContent& content) {
    if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
    std::string out;
    // With the string alternative ruled out, the list is the one left. An empty list gives an
    // empty string.
    const auto& parts = std::get<std::vector<std::string>>(content.value);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += parts[i];
    }
    return out;
}

std::string join_tool_result_text(std::span<const ToolResultPart> parts) {
    std::string out;
    // A flag rather than the index decides on the separator, because skipped images would
    // otherwise leave a stray newline: image, "a", image, "b" gives "a\nb". An empty text part
    // still counts as a part.
    bool first = true;
    for (const auto& part : parts) {
        const auto* text = std::get_if<TextPart>(&part);
        if (text == nullptr) continue;
        if (!first) out.push_back('\n');
        out += text->text;
        first = false;
    }
    return out;
}

namespace {

std::expected<UserBlock, std::string> parse_attachment(const core::Json& element) {
    const core::Json* type = nullptr;
    // A non-object element, a missing `type` and a `type` that is not a string all end in the same
    // error. Past that check the element is known to be an object, so the `source` lookup needs no
    // check of its own.
    if (element.is_object()) {
        auto it = element.find("type");
        if (it != element.end() && it->is_string()) type = &*it;
    }
    if (type == nullptr) return std::unexpected(std::string("attachment missing required `type` field"));
    auto source_it = element.find("source");
    if (source_it == element.end()) return std::unexpected(std::string("attachment missing required `source` field"));
    auto source = source_from_json(*source_it);
    if (!source) return std::unexpected("invalid `source`: " + source.error().message());
    // The kind is looked at after the source has been read, so an element with both a bad source
    // and an unknown type reports the source.
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "image") return UserBlock(UserImage{std::move(*source)});
    if (kind == "document") return UserBlock(UserDocument{std::move(*source)});
    return std::unexpected("unknown attachment `type` " + core::debug_quote(kind) + R"(: expected "image" or "document")");
}

}  // namespace

std::expected<std::vector<UserBlock>, std::string> parse_attachments(const core::Json& array) {
    std::vector<UserBlock> out;
    std::size_t index = 0;
    for (const auto& element : array) {
        auto block = parse_attachment(element);
        // Positions count from 0: a bad second element reports "attachments[1]: ..." and the
        // blocks read so far are dropped.
        if (!block) return std::unexpected("attachments[" + std::to_string(index) + "]: " + block.error());
        out.push_back(std::move(*block));
        ++index;
    }
    return out;
}

}  // namespace orvane
