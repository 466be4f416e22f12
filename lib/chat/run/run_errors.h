// The two checks a chat run makes at its end: the Spanish sentence the user sees for a failed run
// (`user_error_message`), and the numbered citation markers ("[1]", "[12]") of an answer (`count_citation_markers`,
// `find_citation_markers`, `sort_citation_numbers`).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::chat {

// The user's sentence for a run error's display text, by its failure class. An HTTP status is read from the "API
// error (NNN…)" form first (401 the session, 403 the permission, 404 not found, 413 too long, 429 throttled with
// the "RATE_LIMITED:{n}" wait, 5xx unavailable); then the words and numbers are tested ("Not enough history to
// compact", both spellings of the failed summary, a context too long, rate limits, time-outs, a service out of
// reach and where, authentication). A number only counts on its own, never inside a longer one
// ("1403 tokens" is no 403). Anything else: "Error al procesar la respuesta del modelo: {message}" with only what
// the service itself said (the message of its JSON error body, or a short plain body), or the sentence alone,
// ending in a full stop, when it said nothing; the caller logs the whole text.
std::string user_error_message(std::string_view error_text);

// The sentences of two failure classes that other paths also say: too many requests (with the service's wait in
// seconds when it gave one), and a service that could not be reached at `where` ("http://host:port", or empty).
std::string throttled_message(std::optional<std::uint64_t> wait_seconds);
std::string unreachable_message(std::string_view where);

// One "[n]" marker: one or two decimal digits (any Unicode decimal digit) between brackets.
struct CitationMarker {
    std::size_t offset = 0;  // of the '['
    std::size_t length = 0;  // bytes, brackets included
    std::optional<std::uint32_t> number;  // absent when the digits are not ASCII
};

// The non-overlapping markers of `text`, left to right.
std::vector<CitationMarker> find_citation_markers(std::string_view text);
std::size_t count_citation_markers(std::string_view text);
// Ascending, in place.
void sort_citation_numbers(std::vector<std::uint32_t>& numbers);

}  // namespace lumora::chat
