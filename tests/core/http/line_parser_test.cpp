/*
 * Checks LineParser, which turns text arriving in arbitrary chunks into whole lines. Input goes in
 * through feed, which appends finished lines to a caller-owned vector, and finish then hands over
 * a last line that had no line end. Each table case is replayed with the cut at every byte offset,
 * so the result must not depend on where a chunk breaks. A second group of cases sets a length
 * limit and checks that the parser stays failed once it is passed.
 */
#include "core/http/line_parser.h"

#include "core/http/http_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::http::HttpErrorKind;
using core::http::LineParser;

// Ignores what feed returns, so it suits only input that stays within the parser's default limit.
std::vector<std::string> split_lines(std::string_view input, std::size_t cut) {
    LineParser parser;
    std::vector<std::string> out;
    parser.feed(input.substr(0, cut), out);
    parser.feed(input.substr(cut), out);
    parser.finish(out);
    return out;
}

TEST(LineParser, SplitsLinesWhereverTheChunksBreak) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> table = {
        {"LF", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
        {"CRLF", "one\r\ntwo\r\n", {"one", "two"}},
        {"last line without line end", "one\ntwo", {"one", "two"}},
        {"empty lines kept", "a\n\nb\n", {"a", "", "b"}},
        {"lone CR inside a line kept", "a\rb\n", {"a\rb"}},
        {"multi-byte text whole", "ñandú 😀\nß\n", {"ñandú 😀", "ß"}},
        {"empty input", "", {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Both ends are included: cut 0 and cut size() each make one of the two feeds empty, which
        // must change nothing.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            ASSERT_EQ(split_lines(c.input, cut), c.expected);
        }
    }
}

TEST(LineParser, FinishIsEmptyAfterACompleteLastLine) {
    LineParser parser;
    std::vector<std::string> out;
    parser.feed("a\n", out);
    parser.finish(out);
    // The second finish must not add an empty line or repeat "a".
    parser.finish(out);
    EXPECT_EQ(out, std::vector<std::string>{"a"});
}

TEST(LineParser, ALineOverTheLimitIsAnErrorWhereverTheChunksBreak) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> before;  // the lines given before the error (all of them when none)
        bool fails;
    };
    // With a limit of 9, "12345678\r" is exactly 9 bytes and passes, while "1234567890" has 10 and
    // fails. The 100 x's never get a line end, so the error has to come from feed while the line
    // is still open.
    const std::vector<Case> table = {
        {"at the limit", "12345678\r\nabcdefgh", {"12345678", "abcdefgh"}, false},
        {"over the limit", "ok\n1234567890\nlater\n", {"ok"}, true},
        {"never ending line", "ok\n" + std::string(100, 'x'), {"ok"}, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            LineParser parser(9);  // the CR before an LF counts
            std::vector<std::string> out;
            auto first = parser.feed(std::string_view(c.input).substr(0, cut), out);
            // When the first piece already fails, its error is carried into second, so the checks
            // below hold whichever feed met the limit.
            auto second = first ? parser.feed(std::string_view(c.input).substr(cut), out) : first;
            if (second) parser.finish(out);
            EXPECT_EQ(out, c.before);
            ASSERT_EQ(second.has_value(), !c.fails);
            if (!c.fails) continue;
            EXPECT_TRUE(second.error().is(HttpErrorKind::TooLarge));
            EXPECT_EQ(second.error().message(), "line longer than 9 bytes");
            // The parser stays failed: later input is not read as a fresh line.
            EXPECT_FALSE(parser.feed("next\n", out).has_value());
            EXPECT_EQ(out, c.before);
        }
    }
}

}  // namespace
