#include "store/teams_text.h"

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "html/html_to_text.h"
#include "html/text_lines.h"
#include "log/logger.h"

namespace lumora::store {

namespace {

constexpr std::string_view teams_log_module = "teams_processor";

// The three clean-up rules are fixed patterns, matched here by linear scans (leftmost first, every
// non-overlapping match removed) rather than by a regular-expression engine on outside text.

// "<at>@?[^<]+</at>": an at-mention left as literal text, name and all. ("@?" adds nothing: "@" is not "<".)
std::string remove_literal_mentions(std::string_view text) {
    constexpr std::string_view open = "<at>";
    constexpr std::string_view close = "</at>";
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
        const std::size_t name = at + open.size();
        const std::size_t end = text.find('<', name);
        if (end != std::string_view::npos && end > name && text.substr(end, close.size()) == close) {
            out.append(text.substr(copied, at - copied));
            copied = at = end + close.size();
        } else {
            ++at;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// "@\[[^\]]+\]": a mention written as "@[name]".
std::string remove_bracket_mentions(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find("@["); at != std::string_view::npos; at = text.find("@[", at)) {
        const std::size_t end = text.find(']', at + 2);
        if (end != std::string_view::npos && end > at + 2) {
            out.append(text.substr(copied, at - copied));
            copied = at = end + 1;
        } else {
            ++at;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// "  +" → " ": runs of two or more spaces (other white space untouched).
std::string collapse_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && !out.empty() && out.back() == ' ' && i > 0 && text[i - 1] == ' ') {
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

bool is_system_event_message(std::string_view html) {
    const std::string_view t = core::trim(html);
    if (t.empty() || t == "<systemEventMessage/>") {
        return true;
    }
    return t.starts_with("<systemEventMessage") && (t.ends_with("/>") || t.ends_with("</systemEventMessage>"));
}

std::string teams_message_to_text(std::string_view html) {
    log::debug(teams_log_module, fmt::format("Extracting text from message ({} bytes)", html.size()));
    if (core::trim(html).empty()) {
        log::warn(teams_log_module, "Empty message content provided");
        return {};
    }
    if (is_system_event_message(html)) {
        log::debug(teams_log_module, "Skipping system event message");
        return {};
    }
    const std::string converted = html::html_to_text(html);
    std::string text =
        html::non_blank_lines(collapse_spaces(remove_bracket_mentions(remove_literal_mentions(converted))));
    log::debug(teams_log_module,
               fmt::format("Extracted {} chars of text from {} bytes HTML", core::char_count(text), html.size()));
    return text;
}

}  // namespace lumora::store
