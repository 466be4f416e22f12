/*
 * Checks SseParser, which builds server-sent events from text fed in pieces of any size. Feeding
 * appends each event to the caller's vector once a blank line closes it, while the event id and
 * the retry time stay in the parser and are read from it. A shared table pairs inputs with the
 * events they must give, and each input is parsed whole, cut once at every inner position, and
 * byte by byte. Other tests cover retry values, a long run of events, and the size limit that puts
 * the parser into a lasting failed state.
 */
#include "core/http/sse_parser.h"

#include "core/http/http_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::http::HttpErrorKind;
using core::http::SseEvent;
using core::http::SseParser;

// Takes the data first because most cases need nothing else. SseEvent itself starts with the event
// name, hence the changed order inside the braces.
SseEvent ev(std::string data, std::string event = "message", std::string id = "") {
    return SseEvent{std::move(event), std::move(data), std::move(id)};
}

// The cuts must be ascending and within the input, since each piece runs from the previous cut to
// the next. With no cuts the last feed takes the whole input. There is no closing call, so an
// event still open at the end is simply not in the result.
std::vector<SseEvent> parse_in_pieces(std::string_view input, std::vector<std::size_t> cuts) {
    SseParser parser;
    std::vector<SseEvent> out;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        parser.feed(input.substr(start, cut - start), out);
        start = cut;
    }
    parser.feed(input.substr(start), out);
    return out;
}

struct SseCase {
    const char* name;
    std::string input;
    std::vector<SseEvent> expected;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<SseCase>& cases() {
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\xBFda" would not end at BF. The case with a NUL gives its length, 32, as a plain C string
    // would stop at the NUL. A second or partial byte-order mark becomes part of the field name,
    // which makes the field unknown and loses its data. In the malformed case, FF gives one
    // replacement character, and the cut-off pair E2 82 also gives just one.
    static const std::vector<SseCase> table = {
        {"single data line", "data: hello\n\n", {ev("hello")}},
        {"data lines joined by newline", "data: a\ndata: b\ndata\n\n", {ev("a\nb\n")}},
        {"event name and id", "event: delta\nid: 7\ndata: x\n\n", {ev("x", "delta", "7")}},
        {"id carries over to later events",
         "id: 1\ndata: a\n\ndata: b\n\n",
         {ev("a", "message", "1"), ev("b", "message", "1")}},
        {"empty id resets it", "id: 1\ndata: a\n\nid\ndata: b\n\n", {ev("a", "message", "1"), ev("b")}},
        {"id containing NUL ignored",
         std::string("id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n", 32),
         {ev("a", "message", "1"), ev("b", "message", "1")}},
        {"event name resets after dispatch", "event: e\ndata: a\n\ndata: b\n\n", {ev("a", "e"), ev("b")}},
        {"block without data dispatches nothing and drops its name", "event: e\n\ndata: b\n\n", {ev("b")}},
        {"empty data field still dispatches", "data\n\ndata:\n\n", {ev(""), ev("")}},
        {"only one leading space removed", "data:  two\ndata:none\n\n", {ev(" two\nnone")}},
        {"colon in value kept", "data: {\"a\":1}\n\n", {ev("{\"a\":1}")}},
        {"comments ignored", ": keep-alive\ndata: a\n: more\n\n", {ev("a")}},
        {"unknown fields ignored", "foo: bar\ndata: a\nDATA: no\n\n", {ev("a")}},
        {"CRLF line ends", "data: a\r\ndata: b\r\n\r\n", {ev("a\nb")}},
        {"CR line ends", "data: a\rdata: b\r\r", {ev("a\nb")}},
        {"mixed line ends", "data: a\r\n\rdata: b\n\r\n", {ev("a"), ev("b")}},
        {"byte-order mark skipped",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {ev("a")}},
        {"only the first byte-order mark skipped",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "data: a\n\n",
         {}},
        {"partial mark lookalike is data",
         "\xEF\xBB"
         "data: a\n\ndata: b\n\n",
         {ev("b")}},
        {"unfinished event at the end dropped", "data: a\n\ndata: b\n", {ev("a")}},
        {"unterminated last line dropped", "data: a\n\ndata: b", {ev("a")}},
        {"multi-byte text kept", "data: ñandú → 😀\n\n", {ev("ñandú → 😀")}},
        {"malformed UTF-8 replaced",
         "data: a\xFF"
         "b\xE2\x82\n\n",
         {ev("a\xEF\xBF\xBD"
             "b\xEF\xBF\xBD")}},
        {"done marker is plain data", "data: {\"x\":1}\n\ndata: [DONE]\n\n", {ev("{\"x\":1}"), ev("[DONE]")}},
    };
    return table;
}

TEST(SseParser, ParsesEachCaseAtEverySplitPoint) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_in_pieces(c.input, {}), c.expected);
        // Starts at 1 and stops before the end so that both pieces hold something; the uncut input
        // was checked above.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            ASSERT_EQ(parse_in_pieces(c.input, {cut}), c.expected);
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(parse_in_pieces(c.input, every_byte), c.expected) << "fed byte by byte";
    }
}

TEST(SseParser, RetryKeepsTheLatestValidValue) {
    struct Case {
        std::string input;
        std::optional<long> expected_ms;
    };
    // A bad value is skipped and does not clear an earlier good one: after 3000, "10x" leaves 3000
    // in place. A negative, empty or overflowing number alone leaves no value at all. The last
    // case ends in a bare CR, which must complete the line at once, without waiting to see whether
    // an LF follows.
    const std::vector<Case> table = {
        {"retry: 3000\n", 3000},
        {"retry: 3000\nretry: 10x\n", 3000},
        {"retry: -5\n", std::nullopt},
        {"retry:\n", std::nullopt},
        {"retry: 99999999999999999999999\n", std::nullopt},
        {"retry: 10\r\nretry: 20\r", 20},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.input);
        SseParser parser;
        std::vector<SseEvent> out;
        parser.feed(c.input, out);
        // A retry line sets parser state only and must not produce an event.
        EXPECT_TRUE(out.empty());
        if (c.expected_ms) {
            ASSERT_TRUE(parser.retry().has_value());
            EXPECT_EQ(parser.retry()->count(), *c.expected_ms);
        } else {
            EXPECT_FALSE(parser.retry().has_value());
        }
    }
}

TEST(SseParser, KeepsParsingAcrossManyFeedsWithoutLosingEvents) {
    // Many events in one buffer, fed in uneven pieces: every event comes out once, in order.
    std::string input;
    for (int i = 0; i < 500; ++i) input += "id: " + std::to_string(i) + "\ndata: {\"n\":" + std::to_string(i) + "}\n\n";
    SseParser parser;
    std::vector<SseEvent> out;
    // Piece sizes run 1, 14, 27 and so on up to 105, then wrap to 21, since 105 % 97 + 13 = 21.
    // The position moves on by the old step before the new one is computed; swapping the two would
    // skip or repeat input. substr shortens the last piece to what is left.
    for (std::size_t pos = 0, step = 1; pos < input.size(); pos += step, step = step % 97 + 13)
        parser.feed(std::string_view(input).substr(pos, step), out);
    ASSERT_EQ(out.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(out[i].id, std::to_string(i));
        EXPECT_EQ(out[i].data, "{\"n\":" + std::to_string(i) + "}");
    }
    EXPECT_EQ(parser.last_event_id(), "499");
}

TEST(SseParser, ALineOrAnEventOverTheLimitIsAnErrorWhereverTheChunksBreak) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<SseEvent> before;
        const char* error;  // nullptr: no error
    };
    // The limit of 16 applies to a line and to the gathered data separately. "data: 123456789a" is
    // exactly 16 bytes and passes; one more letter fails. In the last case each line has only 14
    // bytes, but two values joined by a newline make 8 + 1 + 8 = 17. A comment counts as a line
    // too, even though its text is thrown away.
    const std::vector<Case> table = {
        {"at the limit", "data: 123456789a\n\ndata: 1234\ndata: 12345\n\n", {ev("123456789a"), ev("1234\n12345")},
         nullptr},
        {"line over the limit", "data: a\n\ndata: 123456789ab\n\ndata: b\n\n", {ev("a")},
         "server-sent event line longer than 16 bytes"},
        {"line that never ends", "data: a\n\n: " + std::string(100, 'x'), {ev("a")},
         "server-sent event line longer than 16 bytes"},
        {"event gathering too much data", "data: a\n\ndata: 12345678\ndata: 12345678\ndata: 1\n\n", {ev("a")},
         "server-sent event data longer than 16 bytes"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            SseParser parser(16);
            std::vector<SseEvent> out;
            auto first = parser.feed(std::string_view(c.input).substr(0, cut), out);
            auto second = first ? parser.feed(std::string_view(c.input).substr(cut), out) : first;
            EXPECT_EQ(out, c.before);
            ASSERT_EQ(second.has_value(), c.error == nullptr);
            if (c.error == nullptr) continue;
            EXPECT_TRUE(second.error().is(HttpErrorKind::TooLarge));
            EXPECT_EQ(second.error().message(), c.error);
            // Even a complete, short event is refused after the error, and the events already
            // given stay as they were.
            EXPECT_FALSE(parser.feed("data: z\n\n", out).has_value());
            EXPECT_EQ(out, c.before);
        }
    }
}

}  // namespace
