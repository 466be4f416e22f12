/*
 * Turns cron text into a CronSchedule, a set of allowed values for each field. rewrite_five_field
 * adapts Unix five-field text to the six-field form, with a seconds field in front and weekdays
 * counted from Sunday = 1; parse_cron does not call it and refuses five fields, so such text has
 * to be rewritten first. parse_cron expands shorthands, splits the text and gives each field to
 * its own FieldParser, whose result is copied into the schedule's bitsets. Failures carry an
 * offset into the whole expression, which diagnostic turns into a caret under the offending place.
 */
#include "scheduler/cron_expression.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/text/white_space.h"

namespace lumora::scheduler {

namespace {

// ---- Five-field rewrite ----------------------------------------------------------------------------------------

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    // Empty pieces are kept, so "1,,2" gives "1", "" and "2", and an empty text gives one empty
    // piece. The pieces are views into `text` and must not outlive it.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// An optional "+" and decimal digits that fit 32 bits.
std::optional<std::uint32_t> unix_number(std::string_view token) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    // Ten digits are the most a 32-bit value needs, and they cannot overflow the 64-bit sum; the
    // check after the loop then refuses 4294967296 and above. Leading zeros count towards the ten.
    if (token.empty() || token.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Unix weekday (0–7, Sunday = 0 and 7) to the evaluated numbering (Sunday = 1).
std::uint32_t to_evaluated_weekday(std::uint32_t unix_day) { return unix_day == 7 ? 1 : unix_day + 1; }

// Names and numbers above 7 pass through as written, so the parser judges them: "1" becomes "2",
// "mon" stays "mon", and "9" stays "9" and is refused there as out of bounds.
std::string convert_weekday_token(std::string_view token) {
    auto number = unix_number(token);
    if (number && *number <= 7) return fmt::format("{}", to_evaluated_weekday(*number));
    return std::string(token);
}

// Converts one comma-free item. The step is split off first, because it is a distance and not a
// weekday and must not be renumbered.
std::string convert_weekday_item(std::string_view item) {
    auto slash = item.find('/');
    std::string_view base = item.substr(0, slash);
    std::optional<std::string_view> step;
    if (slash != std::string_view::npos) step = item.substr(slash + 1);
    std::string converted;
    if (base == "*") {
        converted = "*";
    } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
        auto start = unix_number(base.substr(0, dash));
        auto end = unix_number(base.substr(dash + 1));
        // A missing step counts as 1. One that unix_number cannot read leaves this empty, and the
        // item then takes the plain conversion below.
        auto step_value = step ? unix_number(*step) : std::optional<std::uint32_t>(1);
        // A step of zero must not get in, as the loop below would never end.
        if (start && end && *end == 7 && *start <= 7 && step_value && *step_value > 0) {
            // Sunday as 7 closes the week: the evaluated numbering has no value after Saturday, so the range is
            // written out day by day.
            std::string list;
            // "5-7" gives "6,7,1", and "1-7/2" visits 1, 3, 5 and 7 and gives "2,4,6,1". The step
            // is used up here, so it is not appended to the list.
            for (std::uint32_t day = *start; day <= 7; day += *step_value) {
                if (!list.empty()) list += ',';
                list += fmt::format("{}", to_evaluated_weekday(day));
            }
            return list;
        }
        // Each end is renumbered by itself: "1-5" becomes "2-6", and "7-2", Sunday to Tuesday,
        // becomes "1-3".
        converted = convert_weekday_token(base.substr(0, dash)) + "-" + convert_weekday_token(base.substr(dash + 1));
    } else {
        converted = convert_weekday_token(base);
    }
    if (step) return converted + "/" + std::string(*step);
    return converted;
}

// ---- Parser ----------------------------------------------------------------------------------------------------

enum class Field { Seconds, Minutes, Hours, DaysOfMonth, Months, DaysOfWeek, Years };

// Both bounds are inclusive. `min` is also the value that index 0 of the parser's result stands
// for.
struct FieldInfo {
    const char* name;
    int min;
    int max;
};

// The order must match Field and the order of the fields in an expression, since parse_cron uses
// one index for all three.
constexpr std::array<FieldInfo, 7> kFields = {{
    {"Seconds", 0, 59},
    {"Minutes", 0, 59},
    {"Hours", 0, 23},
    {"Days of Month", 1, 31},
    {"Months", 1, 12},
    {"Days of Week", 1, 7},
    {"Years", kFirstYear, kLastYear},
}};

// `position` is a byte offset into the whole expression, not into the field.
struct ParseFailure {
    std::size_t position;
    std::string reason;
};

// Changes ASCII letters only and does not depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Expects a lower-case name and takes only the two spellings in the table, so "sept" is not found.
// The row gives the number: "mar" is at index 2 and yields 3.
std::optional<int> month_number(const std::string& name) {
    static const std::array<std::pair<const char*, const char*>, 12> names = {{
        {"jan", "january"}, {"feb", "february"}, {"mar", "march"}, {"apr", "april"}, {"may", "may"},
        {"jun", "june"}, {"jul", "july"}, {"aug", "august"}, {"sep", "september"}, {"oct", "october"},
        {"nov", "november"}, {"dec", "december"},
    }};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i].first || name == names[i].second) return int(i) + 1;
    }
    return std::nullopt;
}

std::optional<int> weekday_number(const std::string& name) {
    // A row without a third spelling repeats the long one, because an empty slot would be a null
    // pointer and comparing a std::string with it is undefined. Sunday comes first, so names
    // already yield the evaluated numbering.
    static const std::array<std::array<const char*, 3>, 7> names = {{
        {"sun", "sunday", "sunday"},
        {"mon", "monday", "monday"},
        {"tue", "tues", "tuesday"},
        {"wed", "wednesday", "wednesday"},
        {"thu", "thurs", "thursday"},
        {"fri", "friday", "friday"},
        {"sat", "saturday", "saturday"},
    }};
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const char* spelling : names[i]) {
            if (name == spelling) return int(i) + 1;
        }
    }
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads one field: items separated by commas, each a "*", a value or a range, with an optional
// "/step". The cursor is never rewound, so an object serves for a single parse call. The text is
// held as a view and must outlive the parser.
class FieldParser {
public:
    FieldParser(std::string_view text, std::size_t offset, Field field)
        : text_(text), offset_(offset), field_(field), info_(kFields[std::size_t(field)]) {}

    // Fills `bits` (bit value - base) with every value the field allows.
    std::optional<ParseFailure> parse(std::vector<bool>& allowed) {
        // Clears what the previous field left, as parse_cron reuses one vector for all fields, and
        // sizes it for this one: 24 entries for Hours, 12 for Months.
        allowed.assign(std::size_t(info_.max - info_.min + 1), false);
        while (true) {
            // Items only add values, so overlaps and duplicates such as "1,1-3" do no harm. After
            // a trailing comma this runs at the end of the text and fails for want of a value.
            if (auto failure = parse_item(allowed)) return failure;
            if (at_ == text_.size()) return std::nullopt;
            // The item ended before the text did: in "5x" the 5 is read and the caret falls under
            // the "x".
            if (text_[at_] != ',') return fail_here(fmt::format("invalid {}", info_.name));
            ++at_;
        }
    }

private:
    // With a field that starts at offset 4, a fault at its third character is reported at 6.
    ParseFailure fail_at(std::size_t local, std::string reason) const { return {offset_ + local, std::move(reason)}; }
    ParseFailure fail_here(std::string reason) const { return fail_at(at_, std::move(reason)); }

    // A number or a name at the cursor; `text` keeps what was written, for the messages.
    struct Value {
        int number;
        bool named;
        std::string text;
        std::size_t at;
    };

    std::variant<Value, ParseFailure> parse_value() {
        const std::size_t start = at_;
        if (at_ < text_.size() && is_digit(text_[at_])) {
            std::uint64_t value = 0;
            while (at_ < text_.size() && is_digit(text_[at_])) {
                // Stops adding once the value reaches 1,000,000,000, so no run of digits can
                // overflow. The cursor still passes over the remaining digits, and the message can
                // show the number in full.
                if (value < 1'000'000'000) value = value * 10 + std::uint64_t(text_[at_] - '0');
                ++at_;
            }
            std::string written(text_.substr(start, at_ - start));
            return Value{value > 1'000'000'000 ? 1'000'000'000 : int(value), false, written, start};
        }
        if (at_ < text_.size() && is_letter(text_[at_])) {
            while (at_ < text_.size() && is_letter(text_[at_])) ++at_;
            std::string written(text_.substr(start, at_ - start));
            if (field_ != Field::Months && field_ != Field::DaysOfWeek) {
                return fail_at(start,
                               fmt::format("The '{}' field does not support using names. '{}' specified.", info_.name,
                                           written));
            }
            // Lookup ignores case. The messages below show the lowered name, while the one above
            // shows it as written.
            const std::string name = lower_ascii(written);
            auto number = field_ == Field::Months ? month_number(name) : weekday_number(name);
            if (!number) {
                return fail_at(start, field_ == Field::Months
                                          ? fmt::format("'{}' is not a valid month name.", name)
                                          : fmt::format("'{}' is not a valid day of the week.", name));
            }
            return Value{*number, true, written, start};
        }
        return fail_here("expected a number, a name or '*'");
    }

    std::optional<ParseFailure> check_bounds(const Value& value) const {
        // Names come from the tables, so their numbers are in range already.
        if (value.named) return std::nullopt;
        // No lower check is needed, since parse_value reads no sign and cannot give a negative
        // number. The limit shown is exclusive: 60 in Minutes gives "must be less than 60".
        if (info_.min == 0) {
            if (value.number > info_.max) {
                return fail_at(value.at, fmt::format("{} must be less than {}. ('{}' specified.)", info_.name,
                                                     info_.max + 1, value.text));
            }
            return std::nullopt;
        }
        if (field_ == Field::Years) {
            if (value.number < info_.min) {
                return fail_at(value.at, fmt::format("{} must be greater than or equal to {}. ('{}' specified.)",
                                                     info_.name, info_.min, value.text));
            }
            if (value.number > info_.max) {
                return fail_at(value.at, fmt::format("{} must be less than {}. ('{}' specified.)", info_.name,
                                                     info_.max + 1, value.text));
            }
            return std::nullopt;
        }
        // Left here are days of month, months and weekdays. They all start at 1, which is why the
        // message can hold a literal 1.
        if (value.number < info_.min || value.number > info_.max) {
            return fail_at(value.at, fmt::format("{} must be between 1 and {}. ('{}' specified.)", info_.name,
                                                 info_.max, value.text));
        }
        return std::nullopt;
    }

    // Works out first, last and step for one item and marks the values they reach. The defaults
    // are the field's full range, which "*" uses unchanged.
    std::optional<ParseFailure> parse_item(std::vector<bool>& allowed) {
        const std::size_t item_start = at_;
        int first = info_.min;
        int last = info_.max;
        bool single = false;
        if (at_ < text_.size() && text_[at_] == '*') {
            ++at_;
        } else {
            auto start = parse_value();
            if (auto* failure = std::get_if<ParseFailure>(&start)) return *failure;
            const Value begin = std::get<Value>(start);
            if (auto failure = check_bounds(begin)) return failure;
            first = begin.number;
            if (at_ < text_.size() && text_[at_] == '-') {
                ++at_;
                auto end_value = parse_value();
                if (auto* failure = std::get_if<ParseFailure>(&end_value)) return *failure;
                const Value end = std::get<Value>(end_value);
                if (auto failure = check_bounds(end)) return failure;
                // Ranges do not wrap: "fri-mon" is 6-2 and is refused. Equal ends are allowed and
                // select one value.
                if (end.number < begin.number) {
                    const bool named = begin.named || end.named;
                    return fail_at(item_start,
                                   fmt::format("{} for {}: {}-{}", named ? "Invalid named range" : "Invalid range",
                                               info_.name, begin.text, end.text));
                }
                last = end.number;
            } else {
                single = true;
            }
        }
        int step = 1;
        if (at_ < text_.size() && text_[at_] == '/') {
            ++at_;
            const std::size_t step_start = at_;
            // The cursor may be at the end of the text after the slash, so the length is tested
            // before the character is read.
            if (at_ >= text_.size() || !is_digit(text_[at_])) return fail_here("expected a step");
            std::uint64_t value = 0;
            while (at_ < text_.size() && is_digit(text_[at_])) {
                if (value < 1'000'000'000) value = value * 10 + std::uint64_t(text_[at_] - '0');
                ++at_;
            }
            // A zero step would keep the marking loop below on the same value for ever.
            if (value == 0) return fail_at(step_start, "range step cannot be zero");
            step = value > 1'000'000'000 ? 1'000'000'000 : int(value);
            // "5/20" in Minutes therefore gives 5, 25 and 45, whereas a plain "5" gives only 5.
            single = false;  // a single value with a step runs to the field's end
        }
        if (single) last = first;
        // The wide counter leaves room for adding a step of up to 1,000,000,000 past `last`. Both
        // ends have passed the bounds checks, so the index stays inside the vector.
        for (long long v = first; v <= last; v += step) allowed[std::size_t(v - info_.min)] = true;
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t offset_;
    Field field_;
    const FieldInfo& info_;
    std::size_t at_ = 0;
};

// Sets bit i + base for each allowed index i. With base 1, index 0 of Months sets bit 1, January.
// std::bitset::set throws when the position is too large, so a bitset needs room for the field's
// highest value plus one, less whatever its base leaves out.
template <std::size_t N>
void fill(std::bitset<N>& bits, const std::vector<bool>& allowed, int base) {
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (allowed[i]) bits.set(std::size_t(int(i) + base));
    }
}

// `position` may equal the length of the text, which puts the caret just past its end. Text with
// line breaks shows only the offending line, so that the caret still lines up.
std::string diagnostic(std::string_view text, std::size_t position, const std::string& reason) {
    if (text.find('\n') == std::string_view::npos) {
        return fmt::format("{}\n{}^\n{}", text, std::string(position, ' '), reason);
    }
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    auto line_end = text.find('\n', line_start);
    std::string_view offending = text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                           : line_end - line_start);
    const std::size_t column = position - line_start;
    return fmt::format("parse error at line {}, column {}\n{}\n{}^\n{}", line, column + 1, offending,
                       std::string(column, ' '), reason);
}

// Matches whole, lower-case words only. An empty view means no match; the others view string
// literals and stay valid for the whole run.
std::string_view shorthand(std::string_view text) {
    if (text == "@yearly") return "0 0 0 1 1 *";
    if (text == "@monthly") return "0 0 0 1 * *";
    // The last 1 is Sunday in the evaluated numbering.
    if (text == "@weekly") return "0 0 0 * * 1";
    if (text == "@daily") return "0 0 0 * * *";
    if (text == "@hourly") return "0 0 * * * *";
    return {};
}

}  // namespace

// "30 9 * * 1-5" becomes "0 30 9 * * 2-6". Text with any other number of fields comes back
// unchanged, so a second pass over the result does not renumber the weekdays again.
std::string rewrite_five_field(std::string_view expr) {
    const auto fields = core::split_white_space(expr);
    if (fields.size() != 5) return std::string(expr);
    std::string weekdays;
    for (auto item : split_on(fields[4], ',')) {
        if (!weekdays.empty()) weekdays += ',';
        weekdays += convert_weekday_item(item);
    }
    return fmt::format("0 {} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], weekdays);
}

// Checks each field by itself, so a day and month that never meet, such as 31 February, still
// parse.
core::Result<CronSchedule> parse_cron(std::string_view text) {
    std::string_view body = text;
    if (auto expanded = shorthand(text); !expanded.empty()) body = expanded;
    else if (!text.empty() && text.front() == '@') return core::fail(diagnostic(text, 0, "invalid shorthand"));

    // Field texts with their offsets in `body`.
    std::vector<std::pair<std::string_view, std::size_t>> fields;
    // The offset comes from subtracting pointers, which works only while the pieces are views into
    // `body`.
    for (auto field : core::split_white_space(body)) fields.emplace_back(field, std::size_t(field.data() - body.data()));
    const std::string_view shown = body.data() == text.data() ? text : body;
    if (fields.size() < 6) {
        // The caret goes just past the end of the text, where the next field was expected. Empty
        // text ends here too.
        return core::fail(diagnostic(shown, shown.size(), "expected 6 or 7 fields"));
    }
    if (fields.size() > 7) {
        // Index 7 is the eighth field, the first one too many.
        return core::fail(diagnostic(shown, fields[7].second, "expected end of expression"));
    }
    CronSchedule schedule;
    std::vector<bool> allowed;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const Field field = static_cast<Field>(f);
        FieldParser parser(fields[f].first, fields[f].second, field);
        if (auto failure = parser.parse(allowed)) {
            return core::fail(diagnostic(shown, failure->position, failure->reason));
        }
        const int base = kFields[f].min;
        switch (field) {
            case Field::Seconds: fill(schedule.seconds, allowed, base); break;
            case Field::Minutes: fill(schedule.minutes, allowed, base); break;
            case Field::Hours: fill(schedule.hours, allowed, base); break;
            case Field::DaysOfMonth: fill(schedule.days_of_month, allowed, base); break;
            case Field::Months: fill(schedule.months, allowed, base); break;
            case Field::DaysOfWeek: fill(schedule.days_of_week, allowed, base); break;
            // Base 0 makes bit 0 stand for kFirstYear; the other fields use the value itself as
            // the bit number.
            case Field::Years: fill(schedule.years, allowed, 0); break;
        }
    }
    // Without a seventh field every year is allowed; otherwise the bitset would stay empty and no
    // year would match.
    if (fields.size() == 6) schedule.years.set();
    return schedule;
}

}  // namespace lumora::scheduler
