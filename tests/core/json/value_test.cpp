// Value trees: the strict parse and the two writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_error.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace {

using core::json::parse_value;
using core::json::Style;
using core::json::write_record;
using core::json::write_sorted;

TEST(ValueParsing, ARepeatedKeyKeepsItsLastValueInThePlaceOfItsFirst) {
    auto small = parse_value(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(small);
    EXPECT_EQ(write_record(*small), R"({"a":3,"b":2})");

    // Large objects take another path to find repeats.
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k5\": \"last\"}";
    auto large = parse_value(text);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), 40u);
    EXPECT_EQ((*large)["k5"], "last");
    EXPECT_EQ(large->begin().key(), "k0");
}

TEST(ValueParsing, TheStrictFormRefusesRepeatsAndCountsEveryValue) {
    struct Case {
        std::string text;
        std::size_t max_values;
        std::string error;  // empty: accepted
    };
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    large += "\"k5\": 0}";
    const std::vector<Case> cases = {
        {R"({"a": [1, {"b": 2}]})", 5, ""},                 // the object, the array, 1, the object, 2
        {R"({"a": [1, {"b": 2}]})", 4, "too many values (more than 4)"},
        {R"({"a": 1, "b": 2, "a": 3})", 100, "duplicate field `a`"},
        {R"([{"x": {"y": 1, "y": 2}}])", 100, "duplicate field `y`"},
        {large, 100, "duplicate field `k5`"},
        {R"({"a": 1, "A": 2})", 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = core::json::parse_value_strict(c.text, c.max_values);
        EXPECT_EQ(value ? std::string() : value.error().message().substr(0, c.error.size()), c.error);
    }
}

TEST(ValueParsing, FailuresCarryTheirPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\": 1,\n \"b\" 2}", "expected `:` at line 2 column 6"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[truth]", "expected ident at line 1 column 5"},
        {"@", "expected value at line 1 column 1"},
    };
    for (const auto& [text, message] : cases) {
        auto value = parse_value(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().message(), message) << text;
    }
    EXPECT_TRUE(parse_value("[1,").error().is(core::json::JsonError::Eof));
    EXPECT_TRUE(parse_value("[1 2]").error().is(core::json::JsonError::Syntax));
}

TEST(ValueParsing, NestingIsLimitedTo127Levels) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
        for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
        return text;
    };
    EXPECT_TRUE(parse_value(nested(127)));
    auto too_deep = parse_value(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded at line 1 column 380");
}

TEST(ValueParsing, EscapesAndUnicodeAreDecoded) {
    auto value = parse_value(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é😀"])");
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ((*value)[0], "a\"b\\c/\b\f\n\r\t");
    EXPECT_EQ((*value)[1], "é😀");
    EXPECT_EQ((*value)[2], "é😀");
    // A skipped string may hold any bytes; one that is read must be UTF-8.
    struct Holder {
        std::string name;
    };
    static const core::json::Record<Holder> record("Holder", core::json::field("name", &Holder::name));
    core::json::Reader reader("{\"junk\": \"\xff\", \"name\": \"ok\"}");
    Holder holder;
    EXPECT_TRUE(record.read(reader, &holder) && reader.finish()) << reader.error().message();
}

TEST(ValueWriting, LayoutsAndKeyOrders) {
    auto value = core::Json::parse(R"({"b": [], "a": {}, "B": [1, {"é": null, "d": true}], "A": "x"})");
    EXPECT_EQ(write_sorted(value), R"({"A":"x","B":[1,{"d":true,"é":null}],"a":{},"b":[]})");
    EXPECT_EQ(write_record(value), R"({"b":[],"a":{},"B":[1,{"é":null,"d":true}],"A":"x"})");
    EXPECT_EQ(write_sorted(value, Style::Pretty),
              "{\n"
              "  \"A\": \"x\",\n"
              "  \"B\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": true,\n"
              "      \"é\": null\n"
              "    }\n"
              "  ],\n"
              "  \"a\": {},\n"
              "  \"b\": []\n"
              "}");
    EXPECT_EQ(write_sorted(core::Json::array(), Style::Pretty), "[]");
    EXPECT_EQ(write_sorted(core::Json(7), Style::Pretty), "7");
}

TEST(ValueWriting, StringsEscapeOnlyWhatJsonNeedsAndRepairInvalidUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0l", 5), R"("nul\u0000l")"},
        {"é/😀", "\"é/😀\""},
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xe2\x82" "x", "\"\xEF\xBF\xBD" "x\""},  // a cut sequence is one replacement
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(write_sorted(core::Json(text)), written) << written;
    // Keys are repaired the same way.
    core::Json object;
    object["k\xff"] = 1;
    EXPECT_EQ(write_sorted(object), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(ValueWriting, NumbersUseTheShortestRoundTripForm) {
    const std::vector<std::pair<double, const char*>> doubles = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {1e300, "1e300"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (auto [value, text] : doubles) EXPECT_EQ(write_sorted(core::Json(value)), text) << text;

    const std::vector<std::pair<float, const char*>> floats = {
        {0.1f, "0.1"}, {1.0f, "1.0"}, {1e13f, "1e13"}, {1e12f, "1000000000000.0"}, {3.4028235e38f, "3.4028235e38"},
    };
    for (auto [value, text] : floats) EXPECT_EQ(core::json::write_record(value), text) << text;
    EXPECT_EQ(write_sorted(core::Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(write_sorted(core::Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

}  // namespace
