/*
 * Turns the raw output of a chat run into the fields of its response and writes that response as
 * JSON. clean_answer drives the text work: each segment first loses a trailing reference list,
 * then its unusable citation markers, and the cleaned pieces are joined without a separator into
 * the message. Separate helpers map the stop reason to a word and the usage counters to optional
 * token counts. The JSON writers nest, with chat_response_json calling those for usage, citations
 * and tool records. No state is kept between calls.
 */
#include "chat/run/chat_response.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/run/run_errors.h"
#include "core/json/number_format.h"
#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "chat/run/run_log.h"
#include "log/logger.h"

namespace lumora::chat {

namespace {


// The views point into `text`, which must outlive them. A final newline adds no empty last line:
// "a\nb\n" gives "a" and "b", while "a\n\nb" keeps its blank middle line. Empty text gives no
// lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "#{0,4} \s* (citas|referencia|referencias|fuentes|sources|references|bibliography|bibliografía) \s* :? \s*",
// case-insensitively, the whole line.
bool is_reference_heading(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes > 4) return false;
    auto rest = core::trim(line.substr(hashes));
    // Takes off a single colon, then trims again so that "Fuentes :" also matches.
    if (rest.ends_with(':')) rest = core::trim(rest.substr(0, rest.size() - 1));
    static constexpr std::string_view words[] = {"citas",   "referencia", "referencias",  "fuentes",
                                                 "sources", "references", "bibliography", "bibliografía"};
    const auto lower = core::to_lower(rest);
    return std::find(std::begin(words), std::end(words), lower) != std::end(words);
}

// "^\d+\.\s" on a trimmed line.
bool is_numbered_line(std::string_view line) {
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // The length test comes before the indexing, so a line ending in "3." is refused without
    // reading past its end.
    return digits > 0 && digits + 1 < line.size() && line[digits] == '.' &&
           (line[digits + 1] == ' ' || line[digits + 1] == '\t');
}

// The f32 as the double its shortest text reads back to (0.85f gives 0.85, not the digits of its widening), read
// in the C locale whatever the user's locale is.
core::Json f32_as_written(float value) {
    // JSON has no form for NaN or infinity, so these become null.
    if (!std::isfinite(value)) return core::Json(nullptr);
    const std::string text = core::json::format_f32(value);
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Unless the whole text was consumed as a number, fall back to the plain widening.
    if (error != std::errc() || end != text.data() + text.size()) return core::Json(static_cast<double>(value));
    return core::Json(parsed);
}

// The marker may stand anywhere in the line, so a sentence that cites "[2]" counts as well as a
// list entry. The search for '[' spares most lines the full marker scan.
bool is_reference_line(std::string_view line) {
    const auto trimmed = core::trim(line);
    return (trimmed.find('[') != std::string_view::npos && count_citation_markers(trimmed) > 0) ||
           is_numbered_line(trimmed);
}

}  // namespace

std::optional<std::string> finish_reason_text(const std::optional<orvane::StopReason>& reason) {
    if (!reason) return std::nullopt;
    using K = orvane::StopReason::Kind;
    switch (reason->kind) {
    case K::EndTurn:
    case K::StopSequence: return "stop";
    case K::ToolUse: return "tool_calls";
    case K::MaxTokens: return "length";
    case K::MaxIterations: return "max_iterations";
    case K::Aborted:
        // A user cancel is tested before the deadline, so it wins whatever the cause says.
        if (reason->is_user_cancel()) return "cancelled";
        if (reason->cause == orvane::StopReason::AbortCause::Deadline) return "deadline";
        return "aborted";
    // Lower-casing runs after formatting, so the quoted detail is lower-cased too.
    case K::Other: return core::to_lower(fmt::format("other({})", core::debug_quote(reason->detail)));
    }
    return std::nullopt;
}

std::optional<TokenUsage> token_usage_from(const orvane::RunUsage& usage) {
    // Reasoning or cached counts alone do not make a usage record.
    if (usage.input_tokens == 0 && usage.output_tokens == 0) return std::nullopt;
    TokenUsage out;
    out.prompt_tokens = usage.input_tokens;
    out.completion_tokens = usage.output_tokens;
    out.total_tokens = usage.input_tokens + usage.output_tokens;  // wraps like the 32-bit sum it is
    // Zero is treated as not reported: the field stays absent and token_usage_json leaves out its
    // key.
    if (usage.reasoning_tokens != 0) out.reasoning_tokens = usage.reasoning_tokens;
    if (usage.cached_input_tokens != 0) out.cached_input_tokens = usage.cached_input_tokens;
    return out;
}

std::string remove_reference_list(std::string_view segment) {
    const auto lines = split_lines(segment);
    const std::size_t n = lines.size();
    // First line index where a heading may stand: the last third plus five lines. With 30 lines
    // this is 30 - 10 - 5 = 15. The comparison keeps the unsigned subtraction from wrapping on
    // short segments; 6 lines give 0, so all are searched.
    const std::size_t lowest = n < n / 3 + 5 ? 0 : n - n / 3 - 5;
    // Walks from the last line up to and including `lowest`; the decrement happens after the test,
    // so the body sees n - 1 first.
    for (std::size_t i = n; i-- > lowest;) {
        if (!is_reference_heading(lines[i])) continue;
        // One matching line anywhere below the heading is enough, and the cut then takes
        // everything from the heading to the end.
        const bool list_follows =
            std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(), is_reference_line);
        // A heading with no list below it is passed over, and the search goes on upwards.
        if (!list_follows) continue;
        // Also drops the blank lines above the heading. "Hi\n\nFuentes:\n[1] a\n" has its heading
        // at index 2, keep falls to 1, and the result is "Hi\n".
        std::size_t keep = i;
        while (keep > 0 && core::trim(lines[keep - 1]).empty()) --keep;
        std::string out;
        for (std::size_t k = 0; k < keep; ++k) {
            if (k > 0) out += '\n';
            out += lines[k];
        }
        // split_lines loses the final newline. It is put back because clean_answer joins segments
        // directly, and the next one would otherwise run on from this line.
        if (segment.ends_with('\n')) out += '\n';
        return out;
    }
    return std::string(segment);
}

std::string filter_citation_markers(std::string_view text, std::size_t registry_len) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& marker : find_citation_markers(text)) {
        const auto end = marker.offset + marker.length;
        // "[1](" starts a Markdown link, so the marker is link text and stays whatever its number.
        const bool link_follows = end < text.size() && text[end] == '(';
        // A marker with non-ASCII digits has no number and counts as out of range. With
        // registry_len 0 no number is in range.
        const bool in_range = marker.number && *marker.number >= 1 && *marker.number <= registry_len;
        // Text around a dropped marker is kept byte for byte: "a [1] b [7]" with three sources
        // becomes "a [1] b ", trailing space included.
        out.append(text.substr(copied, marker.offset - copied));
        if (link_follows || in_range) out.append(text.substr(marker.offset, marker.length));
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

CleanedAnswer clean_answer(const std::vector<std::string>& raw_segments, std::size_t registry_len) {
    std::string raw;
    CleanedAnswer out;
    for (const auto& segment : raw_segments) {
        raw += segment;
        // The list must go first: is_reference_line recognises entries by their markers, and
        // filtering beforehand could erase the ones that identify the list.
        out.segments.push_back(filter_citation_markers(remove_reference_list(segment), registry_len));
        out.message += out.segments.back();
    }
    const auto raw_markers = find_citation_markers(raw);
    const auto post_markers = count_citation_markers(out.message);
    log::debug(chat_run_module, fmt::format("validate_citations: registry_len={}, raw_markers={}, post_markers={}, "
                                   "final_text_len={}",
                                   registry_len, raw_markers.size(), post_markers, raw.size()));
    // raw_markers also counts markers inside removed reference lists, so an answer whose only
    // markers were there triggers the warning too.
    if (!raw_markers.empty() && post_markers == 0) {
        std::vector<std::uint32_t> numbers;
        for (const auto& m : raw_markers)
            if (m.number) numbers.push_back(*m.number);
        sort_citation_numbers(numbers);
        // std::unique merges only neighbouring equals, hence the sort before it. The list can be
        // shorter than the logged marker count, through duplicates and markers without a number.
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        log::warn(chat_run_module, fmt::format("validate_citations stripped ALL {} markers (model used numbers [{}] but "
                                      "registry only has [1..={}])",
                                      raw_markers.size(), fmt::join(numbers, ", "), registry_len));
    }
    // Otherwise the list would hold only empty strings. When the message has text, empty segments
    // stay, so positions still match raw_segments.
    if (out.message.empty()) out.segments.clear();
    return out;
}

core::Json token_usage_json(const TokenUsage& usage) {
    core::Json out = core::Json::object();
    out["prompt_tokens"] = usage.prompt_tokens;
    out["completion_tokens"] = usage.completion_tokens;
    out["total_tokens"] = usage.total_tokens;
    if (usage.reasoning_tokens) out["reasoning_tokens"] = *usage.reasoning_tokens;
    if (usage.cached_input_tokens) out["cached_input_tokens"] = *usage.cached_input_tokens;
    return out;
}

core::Json citation_json(const Citation& c) {
    core::Json out = core::Json::object();
    out["citation_type"] = citation_type_name(c.citation_type);
    out["ref_number"] = c.ref_number;
    out["id"] = c.id;
    out["name"] = c.name;
    out["path"] = c.path;
    out["tool_name"] = c.tool_name;
    if (c.excerpt) out["excerpt"] = *c.excerpt;
    // The key is written even for a non-finite score, with null as its value.
    out["relevance_score"] = f32_as_written(c.relevance_score);
    out["origin"] = citation_origin_name(c.origin);
    if (c.start_datetime) out["start_datetime"] = *c.start_datetime;
    if (c.end_datetime) out["end_datetime"] = *c.end_datetime;
    if (c.location) out["location"] = *c.location;
    if (c.section_title) out["section_title"] = *c.section_title;
    if (c.page_number) out["page_number"] = *c.page_number;
    return out;
}

core::Json tool_call_record_json(const ToolCallRecord& record) {
    core::Json out{{"id", record.id}, {"name", record.name}, {"arguments", record.arguments}, {"result", record.result}};
    // Written only for failures, so a missing key means the call succeeded.
    if (record.is_error) out["is_error"] = true;
    return out;
}

core::Json chat_response_json(const ChatResponse& response) {
    core::Json out = core::Json::object();
    out["message"] = response.message;
    // Created before the loop so that a response without citations still carries an empty array;
    // tool_history is handled the same way.
    out["citations"] = core::Json::array();
    for (const auto& citation : response.citations) out["citations"].push_back(citation_json(citation));
    out["tools_called"] = response.tools_called;
    out["generated_images"] = response.generated_images;
    out["generated_videos"] = response.generated_videos;
    if (response.reasoning_content) out["reasoning_content"] = *response.reasoning_content;
    if (response.token_usage) out["token_usage"] = token_usage_json(*response.token_usage);
    if (response.context_size_tokens) out["context_size_tokens"] = *response.context_size_tokens;
    out["tool_history"] = core::Json::array();
    for (const auto& record : response.tool_history) out["tool_history"].push_back(tool_call_record_json(record));
    out["text_segments"] = response.text_segments;
    if (response.finish_reason) out["finish_reason"] = *response.finish_reason;
    return out;
}

}  // namespace lumora::chat
