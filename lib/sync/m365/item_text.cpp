/*
 * Holds the text and time conversions that the mail code builds on, along with the mapping of
 * Graph errors to sync errors. Markup is cleaned in a fixed order of steps, each relying on the
 * one before. The time functions go through the core RFC 3339 routines and differ in how they
 * treat missing or unreadable text.
 */
#include "sync/m365/item_text.h"

#include "graph/graph_error.h"

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"
#include "core/text/time_format.h"
#include "core/text/white_space.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

namespace {

// Copies the stretches between matches into a new string in one pass. Inserted text is not
// searched again, so "&amp;amp;" becomes "&amp;" and no further. The searched text must not be
// empty, as the position would then never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string strip_html_markup(std::string_view html) {
    std::string text(html);
    // Must run before tags are dropped, or "<p>a</p><p>b</p>" would join into "ab" instead of "a
    // b". Only these exact spellings become breaks; other tags leave nothing behind.
    for (std::string_view tag : {"</p>", "</div>", "</br>", "<br>", "<br/>", "<br />"}) replace_all(text, tag, "\n");
    std::string bare;
    bare.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            bare.push_back(c);
        }
    }
    // "&amp;" goes before the others, as the mail bodies were escaped once more by some senders.
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    // Decoding waits until the tags are gone, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>". A doubly escaped "&amp;lt;" turns into "&lt;" and then "<".
    for (const auto& [entity, value] : entities) replace_all(bare, entity, value);
    std::string out;
    for (std::string_view word : core::split_white_space(bare)) {
        if (word.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

std::string item_time_text(std::chrono::system_clock::time_point t) {
    return core::format_rfc3339(t, core::SecondsDigits::Auto, false);
}

core::Result<std::chrono::system_clock::time_point> read_item_time(std::string_view text) {
    return core::parse_rfc3339(text);
}

std::optional<std::chrono::system_clock::time_point> read_optional_item_time(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = core::parse_rfc3339(*text);
    if (!t) return std::nullopt;
    return *t;
}

// Empty text stays an empty JSON string; only an absent value becomes null.
core::Json json_text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

core::Error graph_failure(const core::Error& error, const core::CancellationToken& cancel) {
    // Checked before the error itself, since a cancelled call also comes back as a failure.
    if (cancel.is_cancelled()) return sync_cancelled();
    // The run's fence refused the request: another account owns the data now, and the run stores nothing more.
    if (error.is(graph::GraphError::AccountChanged)) return core::Error(SyncError::Cancelled, error.message());
    return sync_provider_error(error.message());
}


bool time_text_after(const std::string& text, const std::optional<std::string>& than) {
    if (!than) return true;
    const auto a = read_item_time(text);
    const auto b = read_item_time(*than);
    // Compares instants, not characters, and strictly: "10:00:00Z" and "12:00:00+02:00" on the
    // same day are equal, so the result is false.
    return !a || !b || *a > *b;
}

std::string whole_seconds_text(std::chrono::system_clock::time_point t) {
    // floor rounds towards the earlier second, so 10:00:05.900 is written as 10:00:05Z.
    return core::format_utc(std::chrono::floor<std::chrono::seconds>(t), "%Y-%m-%dT%H:%M:%SZ");
}

std::string still_being_read(std::size_t listed, std::string_view what) {
    return fmt::format("still being read: {} {} listed in this run, older ones follow in the next runs", listed, what);
}

}  // namespace lumora::sync
