// Text helpers shared by the Microsoft 365 item kinds: the one-line cleanup of mail and page HTML, the time form of
// item metadata, and the stored form of recipient lists.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/json/json_fwd.h"
#include "graph/mail_client.h"

namespace lumora::sync {

// HTML (or plain) text as one line of words: block ends become breaks, tags are dropped, six entities are decoded
// and white space collapses to single blanks.
std::string strip_html_markup(std::string_view html);

// UTC RFC 3339 with "+00:00" and a fraction of 3, 6 or 9 digits only when the second has one.
std::string item_time_text(std::chrono::system_clock::time_point t);

// A stored RFC 3339 time (any offset) in UTC.
core::Result<std::chrono::system_clock::time_point> read_item_time(std::string_view text);

// A stored or listed time that may be missing or unreadable: not set then.
std::optional<std::chrono::system_clock::time_point> read_optional_item_time(const std::optional<std::string>& text);

// The text, or JSON null when absent.
core::Json json_text_or_null(const std::optional<std::string>& text);

// Whole seconds since the Unix epoch, now.
std::int64_t unix_seconds_now();

// A failed Graph call as a provider error: "cancelled" when the run was cancelled, else "provider error: {}" with
// the error's own message, which says what kind of failure it was (a status, a time-out, no connection, a cut
// listing); the items a run skips keep the same message.
core::Error graph_failure(const core::Error& error, const core::CancellationToken& cancel);

// Where a read of a conversation or folder that stopped at the run's bound left off: items changed (received)
// before `before`, a Graph time text as the service wrote it, and after `until` (down to the window's start, or the
// first item, when absent) are still to be read by the next runs.
struct ReadBackCursor {
    std::string before;
    std::optional<std::string> until;
    bool operator==(const ReadBackCursor&) const = default;
};

// Whether the time text is after the time text `than` (true without `than`, or when either does not read).
bool time_text_after(const std::string& text, const std::optional<std::string>& than);

// The time in whole seconds down, as a filter bound: "after" it may list a few items at that second again, never
// skip one.
std::string whole_seconds_text(std::chrono::system_clock::time_point t);

// "still being read: {listed} {what} listed in this run, older ones follow in the next runs", the reason under
// which a run reports a conversation or folder whose older items the next runs read.
std::string still_being_read(std::size_t listed, std::string_view what);

// The stored form of recipient lists, shared with the local mail mirror.
using graph::recipients_from_stored;
using graph::recipients_to_stored;

}  // namespace lumora::sync
