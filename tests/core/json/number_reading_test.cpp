// Integer kinds are range-checked, reals are never integers, and numbers beyond 64 bits read as floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/number_format.h"
#include "core/json/record.h"

namespace {

using core::json::parse_record;
using core::json::record_from_json;

// The outcome of reading `text` as T: the value as written back, or the failure text.
template <class T>
std::string outcome(const std::string& text) {
    // Success and failure both collapse into one string, so a table needs a single expected
    // column. On success the value goes back out through write_record, so a row checks the writer
    // as well: a double read from `2` comes back as `2.0`.
    auto value = parse_record<T>(text);
    if (!value) return value.error().message();
    return core::json::write_record(*value);
}

// The rows sit on each side of a type's limits and separate two failures. A whole number out of
// range is an "invalid value", while a number of the wrong kind, such as `5.0`, is an "invalid
// type" even when its value would fit.
TEST(NumberReading, IntegerKindsAcceptOnlyWholeNumbersInTheirRange) {
    struct Case {
        // A pointer to one instantiation of `outcome`, so that a single table can mix target
        // types.
        std::string (*read)(const std::string&);
        const char* text;
        const char* outcome;
    };
    // The column is that of the number's last character: `4294967296` has ten digits and fails at
    // column 10. The message shows the parsed value, not the source text, so `1e3` appears as
    // `1000.0`. 2^63 is too big for i64 but still fits 64 unsigned bits, so it is reported as an
    // integer out of range. 2^64 fits no 64-bit integer and has already become floating point,
    // which changes the wording to "invalid type".
    const std::vector<Case> cases = {
        {outcome<std::uint32_t>, "4294967295", "4294967295"},
        {outcome<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {outcome<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {outcome<std::uint32_t>, "0", "0"},
        {outcome<std::uint32_t>, "5.0", "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
        {outcome<std::uint32_t>, "1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {outcome<std::uint32_t>, "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {outcome<std::uint32_t>, R"("5")", "invalid type: string \"5\", expected u32 at line 1 column 3"},
        {outcome<std::uint32_t>, "true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {outcome<std::uint8_t>, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {outcome<std::uint16_t>, "65535", "65535"},
        {outcome<core::json::Count>, "-2", "invalid value: integer `-2`, expected usize at line 1 column 2"},
        {outcome<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
        {outcome<std::uint64_t>, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {outcome<std::int32_t>, "-2147483648", "-2147483648"},
        {outcome<std::int32_t>, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {outcome<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {outcome<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
        {outcome<std::int64_t>, "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {outcome<std::int64_t>, "-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
        {outcome<std::int64_t>, "1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {outcome<std::int64_t>, "null", "invalid type: null, expected i64 at line 1 column 4"},
    };
    // The input is streamed into the message because every row shares this one line, and a failure
    // would not tell which row it came from.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

// Whole numbers are welcome here, unlike reals in the integer kinds. Strings are still refused,
// even when they hold digits.
TEST(NumberReading, RealsAcceptEveryNumber) {
    struct Case {
        std::string (*read)(const std::string&);
        const char* text;
        const char* outcome;
    };
    // Too small and too large are treated differently: `1e-400` rounds to zero, while `1e400`
    // fails because no finite double can hold it. `1e39` fits a double and only then exceeds the
    // float range, so it is clamped instead of refused. 16777217 is 2^24 + 1, which a float cannot
    // hold, so it rounds to 16777216.
    const std::vector<Case> cases = {
        {outcome<double>, "2", "2.0"},
        {outcome<double>, "-0", "-0.0"},
        {outcome<double>, "0.1", "0.1"},
        {outcome<double>, "123456789012345678901234567890", "1.2345678901234568e29"},
        {outcome<double>, "1e-400", "0.0"},
        {outcome<double>, "1e400", "number out of range at line 1 column 5"},
        {outcome<double>, "-1e400", "number out of range at line 1 column 6"},
        {outcome<double>, R"("1")", "invalid type: string \"1\", expected f64 at line 1 column 3"},
        {outcome<float>, "0.1", "0.1"},
        {outcome<float>, "16777217", "16777216.0"},
        // Beyond the float range: the largest finite float of that sign, never infinity.
        {outcome<float>, "1e39", "3.4028235e38"},
        {outcome<float>, "-1e300", "-3.4028235e38"},
        {outcome<float>, "3.4028235e38", "3.4028235e38"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

// Whatever an f32 holds, what the writer writes the reader reads back, to the same value where JSON can say it.
TEST(NumberReading, FloatsReadBackWhatIsWritten) {
    // The same limit serves as input, as the expected result for infinity and, negated, for minus
    // infinity.
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // `back` is separate from `value` because infinity does not survive the trip: it is written as
    // the largest finite float and reads back as that. The smallest denormal is written with a
    // single digit, `1e-45`, which is still enough to find the same float again.
    const struct {
        float value;
        const char* text;
        float back;
    } cases[] = {
        {1.5f, "1.5", 1.5f},
        {largest, "3.4028235e38", largest},
        {infinity, "3.4028235e38", largest},
        {-infinity, "-3.4028235e38", -largest},
        {std::numeric_limits<float>::denorm_min(), "1e-45", std::numeric_limits<float>::denorm_min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The value travels inside a one-element list, so the element path of both writer and
        // reader is exercised and the expected text gains brackets, as in `[1.5]`.
        const std::string written = core::json::write_record(std::vector<float>{c.value});
        EXPECT_EQ(written, std::string("[") + c.text + "]");
        auto back = parse_record<std::vector<float>>(written);
        // This has to stop the test, since the next line reaches into `back`, which holds no list
        // after a failed read.
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // Exact comparison is intended: the text must lead back to the identical float, not to a
        // near one.
        EXPECT_EQ(back->at(0), c.back);
    }
    // NaN has no number to stand for it.
    EXPECT_EQ(core::json::write_record(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(NumberReading, MalformedNumbersAreSyntaxFailures) {
    // Input that stops too early is reported as EOF at the last character present, so `1.` gives
    // column 2. A wrong character is reported at its own place, so `1.e5` gives column 3, where a
    // digit had to follow the point. `+1` has its own wording because no JSON value starts with a
    // plus sign.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1.5e", "EOF while parsing a value at line 1 column 4"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
    };
    // A number accepted by mistake would come back as its written form and so differ from the
    // expected message.
    for (auto [text, message] : cases) EXPECT_EQ(outcome<double>(text), message) << text;
}

// Reading from an already parsed value applies the same kind and range rules as reading from text,
// but the messages end without a line and column, as there is no text left to point into.
TEST(NumberReading, ParsedValuesKeepTheirNumberKinds) {
    struct Case {
        core::Json value;
        const char* error;
    };
    // The kind comes from how the value was built: 5.0 is a floating-point value and is refused
    // for u32, although it is whole.
    const std::vector<Case> cases = {
        {core::Json(5.0), "invalid type: floating point `5.0`, expected u32"},
        {core::Json(-1), "invalid value: integer `-1`, expected u32"},
        {core::Json(4294967296LL), "invalid value: integer `4294967296`, expected u32"},
        {core::Json("5"), "invalid type: string \"5\", expected u32"},
    };
    for (const auto& c : cases) {
        auto value = record_from_json<std::uint32_t>(c.value);
        ASSERT_FALSE(value) << c.value.dump();
        EXPECT_EQ(value.error().message(), c.error);
    }
    // The literal is a signed int, so acceptance depends on the number's value and not on the
    // signedness it is stored with.
    auto zero = record_from_json<std::uint32_t>(core::Json(0));
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, 0u);

    // The strict parse gives -0 and integers beyond 64 bits their floating-point kind.
    auto parsed = core::json::parse_value(R"([-0, 18446744073709551616, -9223372036854775809, 7, -7])");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)[0].is_number_float());
    // The sign bit is checked directly because -0.0 == 0.0 holds, so an equality check would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit((*parsed)[0].get<double>()));
    EXPECT_TRUE((*parsed)[1].is_number_float());
    EXPECT_TRUE((*parsed)[2].is_number_float());
    // A whole number without a minus sign is kept as unsigned, which is what lets values between
    // 2^63 and 2^64 - 1 stay integers.
    EXPECT_TRUE((*parsed)[3].is_number_unsigned());
    EXPECT_EQ((*parsed)[4].get<std::int64_t>(), -7);
}

}  // namespace

TEST(NumberFormat, ShortestFormsWithTheirExponents) {
    // The exponent of the scientific form is read from a buffer without a terminating zero; values whose exponent
    // has one or two digits once came out with garbage exponents.
    const struct {
        // Whole values keep their `.0`, so 8192.0 is still a real when read again. Small values
        // switch form between the two samples given: 0.00001 is written out in full, 1e-7 with an
        // exponent.
        double value;
        const char* text;
    } cases[] = {
        {14.5, "14.5"}, {8192.0, "8192.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e300, "1e300"}, {1e-7, "1e-7"},
        {123456789.0, "123456789.0"}, {0.00001, "0.00001"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::json::format_f64(c.value), c.text) << c.value;
    // The digits are the shortest that identify the float itself. Widening 0.1f to double and
    // formatting that would give 0.10000000149011612.
    EXPECT_EQ(core::json::format_f32(0.1f), "0.1");
    EXPECT_EQ(core::json::format_f32(14.5f), "14.5");
}
