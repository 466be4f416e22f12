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

// The stored form of recipient lists, shared with the local mail mirror.
using graph::recipients_from_stored;
using graph::recipients_to_stored;

}  // namespace lumora::sync
