/*
 * Flattens an answer into one ordered list of JSON parts. build_message_parts groups the tool
 * entries by iteration, then walks the text segments with the segment's index as step number, so a
 * call lands behind the text of its own step. answer_parts adds the media part at the very end.
 * Tool entries come in with snake_case keys and leave with camelCase ones.
 */
#include "chat/commands/message_parts.h"

#include <map>

#include "core/json/writer.h"
#include "core/text/white_space.h"

namespace lumora::chat {

namespace {

// An entry that is not an object, or whose iteration is absent, null or a fraction such as 2.5,
// lands in step 0.
std::int64_t entry_iteration(const core::Json& entry) {
    if (!entry.is_object()) return 0;
    auto it = entry.find("iteration");
    if (it == entry.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
    }
    return 0;
}

// For fields that must be text: an absent, null or numeric value gives way to the fallback.
core::Json string_or(const core::Json& entry, const char* key, const char* fallback) {
    if (entry.is_object()) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_string()) return *it;
    }
    return fallback;
}

// Keeps whatever type the entry holds and gives null for an absent key, so the part has the same
// keys either way.
core::Json copied(const core::Json& entry, const char* key) {
    if (entry.is_object()) {
        auto it = entry.find(key);
        if (it != entry.end()) return *it;
    }
    return nullptr;
}

core::Json sorted_object(std::initializer_list<std::pair<const char*, core::Json>> members) {
    core::Json out = core::Json::object();
    for (const auto& [key, value] : members) out[key] = value;
    return core::json::byte_ordered(out);
}

}  // namespace

core::Json tool_call_part(std::int64_t iteration, const core::Json& entry) {
    core::Json part = sorted_object({{"type", "tool-call"},
                          {"id", string_or(entry, "id", "")},
                          {"name", string_or(entry, "name", "")},
                          {"stage", string_or(entry, "stage", "complete")},
                          {"iteration", iteration},
                          {"arguments", copied(entry, "arguments")},
                          {"resultCount", copied(entry, "result_count")},
                          {"resultPreview", copied(entry, "result_preview")},
                          {"resultText", copied(entry, "result_text")},
                          {"pipelineMetadata", copied(entry, "pipeline_metadata")},
                          {"elapsedMs", copied(entry, "elapsed_ms")},
                          {"errorMessage", copied(entry, "error_message")}});
    // The user's answer to the call's approval request, for the badge its row keeps.
    if (const core::Json decision = copied(entry, "approval_decision"); decision.is_string()) {
        // The key is added behind the sorted ones, so the part is ordered again: approvalDecision
        // belongs before arguments.
        part["approvalDecision"] = decision;
        part = core::json::byte_ordered(part);
    }
    return part;
}

std::vector<core::Json> build_message_parts(const std::vector<std::string>& text_segments,
                                            const std::vector<core::Json>& tool_entries,
                                            const std::optional<std::string>& reasoning) {
    std::vector<core::Json> parts;
    // Only an empty reasoning is left out; unlike the step texts it is stored untrimmed.
    if (reasoning && !reasoning->empty()) parts.push_back(sorted_object({{"type", "reasoning"}, {"text", *reasoning}}));

    // Grouped by iteration; walking the groups that exist (not every number up to the largest) keeps the cost
    // linear whatever iteration an entry claims.
    std::map<std::int64_t, std::vector<const core::Json*>> groups;
    // The groups point into tool_entries and keep the input order within an iteration.
    for (const auto& entry : tool_entries) groups[entry_iteration(entry)].push_back(&entry);

    const auto n = static_cast<std::int64_t>(text_segments.size());
    // Segments "Hola ", "" and "Fin" with calls at iterations 0 and 5 give: text Hola, call 0,
    // step-start 0, step-start 1, text Fin, call 5. The blank step loses its text but keeps its
    // separator.
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string_view trimmed = core::trim(text_segments[static_cast<std::size_t>(i)]);
        if (!trimmed.empty()) parts.push_back(sorted_object({{"type", "text"}, {"text", std::string(trimmed)}}));
        if (auto it = groups.find(i); it != groups.end())
            for (const core::Json* entry : it->second) parts.push_back(tool_call_part(i, *entry));
        if (i < n - 1) parts.push_back(sorted_object({{"type", "step-start"}, {"iteration", i}}));
    }
    // Starts at n, past the groups the loop has placed. With no segments n is 0, so every call
    // from iteration 0 up lands here, without separators.
    for (auto it = groups.lower_bound(n); it != groups.end(); ++it)
        for (const core::Json* entry : it->second) parts.push_back(tool_call_part(it->first, *entry));
    return parts;
}

std::string escape_html_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so an ampersand written by a replacement is not escaped a second
    // time.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string generated_media_suffix(const std::vector<std::string>& images, const std::vector<std::string>& videos) {
    std::string out;
    // The blank line in front parts each tag from what precedes it; two empty lists give an empty
    // string.
    for (const auto& path : images)
        out += "\n\n<generated-image path=\"" + escape_html_attr(path) + "\" alt=\"Imagen generada\"/>";
    for (const auto& path : videos)
        out += "\n\n<generated-video path=\"" + escape_html_attr(path) + "\" alt=\"Video generado\"/>";
    return out;
}

std::vector<core::Json> answer_parts(const std::vector<std::string>& text_segments,
                                     const std::vector<core::Json>& tool_entries,
                                     const std::optional<std::string>& reasoning, std::string_view media_suffix) {
    auto parts = build_message_parts(text_segments, tool_entries, reasoning);
    // Trimming drops the line breaks before the first tag, and a suffix without tags adds no part.
    const std::string_view media = core::trim(media_suffix);
    if (!media.empty()) parts.push_back(sorted_object({{"type", "text"}, {"text", std::string(media)}}));
    return parts;
}

}  // namespace lumora::chat
