#include "core/json/reader.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/number_format.h"
#include "core/json/reader_texts.h"
#include "core/text/debug_quote.h"

namespace core::json {
namespace {

using namespace texts;

// The nesting limit of documents: 127 levels of arrays and objects are accepted, the 128th fails.
constexpr int kTextDepth = 128;
// A parsed value was limited when it was parsed; its canonical text gets a limit only as a guard against stack
// exhaustion on trees built by hand.
constexpr int kValueDepth = 1024;

}  // namespace

Reader::Reader(std::string_view text, Source source, const CodecContext* context)
    : text_(text), source_(source), context_(context),
      remaining_depth_(source == Source::Text ? kTextDepth : kValueDepth) {}

// ---------------------------------------------------------------------------------------------------------------
// Failures

bool Reader::fail(std::string message, JsonError code) {
    if (failed_) return false;
    failed_ = true;
    positioned_ = false;
    code_ = code;
    message_ = std::move(message);
    return false;
}

bool Reader::fail_here(std::string message, JsonError code) {
    fail(std::move(message), code);
    fix_position();
    return false;
}

bool Reader::syntax_error_here(std::string_view message, JsonError code) {
    if (failed_) return false;
    fail(std::string(message), code);
    positioned_ = true;
    position_of(index_, line_, column_);
    return false;
}

bool Reader::syntax_error_at_peek(std::string_view message, JsonError code) {
    if (failed_) return false;
    fail(std::string(message), code);
    positioned_ = true;
    position_of(std::min(text_.size(), index_ + 1), line_, column_);
    return false;
}

void Reader::fix_position() {
    if (!failed_ || positioned_) return;
    positioned_ = true;
    position_of(index_, line_, column_);
}

void Reader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
    std::string_view before = text_.substr(0, index);
    line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t last = before.rfind('\n');
    column = last == std::string_view::npos ? index : index - last - 1;
}

core::Error Reader::error() const {
    if (source_ == Source::Text && positioned_)
        return core::Error(code_, fmt::format("{} at line {} column {}", message_, line_, column_));
    return core::Error(code_, message_);
}

bool Reader::fail_invalid_type(std::string_view expected) {
    if (failed_) return false;
    int c = skip_white_space();
    std::string found;
    switch (c) {
    case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        found = "null";
        break;
    case 't':
        eat();
        if (!parse_ident("rue")) return false;
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        found = "boolean `false`";
        break;
    case '"': {
        eat();
        std::string_view text;
        if (!parse_string(text, true)) return false;
        found = "string " + core::debug_quote(text);
        break;
    }
    case '[':
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default:
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n)) return false;
            found = describe_number(n);
            break;
        }
        return syntax_error_at_peek(kExpectedValue);
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::string Reader::describe_number(const Number& n) const {
    switch (n.kind) {
    case NumberKind::Unsigned:
        return fmt::format("integer `{}`", n.u);
    case NumberKind::Signed:
        return fmt::format("integer `{}`", n.i);
    case NumberKind::Float:
        break;
    }
    return fmt::format("floating point `{}`", format_f64(n.f));
}

bool Reader::finish() {
    if (failed_) return false;
    if (skip_white_space() != -1) return syntax_error_at_peek(kTrailingCharacters);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Low-level scanning

int Reader::skip_white_space() {
    const std::size_t size = text_.size();
    while (index_ < size) {
        char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return -1;
}

bool Reader::enter_nested() {
    if (--remaining_depth_ == 0) return syntax_error_at_peek(kRecursionLimit);
    return true;
}

Next Reader::peek_next() {
    int c = skip_white_space();
    switch (c) {
    case -1:
        return Next::End;
    case 'n':
        return Next::Null;
    case 't':
    case 'f':
        return Next::Boolean;
    case '"':
        return Next::String;
    case '[':
        return Next::Array;
    case '{':
        return Next::Object;
    default:
        return c == '-' || is_digit(c) ? Next::Number : Next::Invalid;
    }
}

bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) return syntax_error_here(kEofValue, JsonError::Eof);
        if (text_[index_++] != expected) return syntax_error_here(kExpectedIdent);
    }
    return true;
}

bool Reader::take_null() {
    if (skip_white_space() != 'n') return false;
    eat();
    return parse_ident("ull");
}

// ---------------------------------------------------------------------------------------------------------------
// Arrays and objects

bool Reader::begin_array(std::string_view expected) {
    int c = skip_white_space();
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    if (c != '[') return fail_invalid_type(expected);
    if (!enter_nested()) return false;
    eat();
    first_ = true;
    return true;
}

bool Reader::next_element() {
    if (failed_) return false;
    int c = skip_white_space();
    if (c == ']') return false;
    if (c == ',' && !first_) {
        eat();
        c = skip_white_space();
        if (c == ']') return syntax_error_at_peek(kTrailingComma);
        if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
        return true;
    }
    if (c == -1) return syntax_error_at_peek(kEofList, JsonError::Eof);
    if (first_) {
        first_ = false;
        return true;
    }
    return syntax_error_at_peek(kExpectedListCommaOrEnd);
}

bool Reader::end_array(bool ok) {
    leave_nested();
    first_ = false;
    if (!ok || failed_) {
        // Completing the array as far as it goes gives a failure without position its place.
        int c = skip_white_space();
        if (c == ']') {
            eat();
        } else if (c == ',') {
            eat();
            skip_white_space();
        }
        fix_position();
        return false;
    }
    int c = skip_white_space();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        if (skip_white_space() == ']') return syntax_error_at_peek(kTrailingComma);
        return syntax_error_at_peek(kTrailingCharacters);
    }
    if (c == -1) return syntax_error_at_peek(kEofList, JsonError::Eof);
    return syntax_error_at_peek(kTrailingCharacters);
}

std::size_t Reader::skip_rest_of_array() {
    std::size_t count = 0;
    while (next_element()) {
        if (!skip_value()) return count;
        ++count;
    }
    return count;
}

bool Reader::begin_object(std::string_view expected) {
    int c = skip_white_space();
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    if (c != '{') return fail_invalid_type(expected);
    if (!enter_nested()) return false;
    eat();
    first_ = true;
    return true;
}

bool Reader::next_key(std::string_view& key) {
    if (failed_) return false;
    int c = skip_white_space();
    if (c == '}') return false;
    if (c == ',' && !first_) {
        eat();
        c = skip_white_space();
    } else if (c == -1) {
        return syntax_error_at_peek(kEofObject, JsonError::Eof);
    } else if (first_) {
        first_ = false;
    } else {
        return syntax_error_at_peek(kExpectedObjectCommaOrEnd);
    }
    if (c == '"') return parse_key_string(key);
    if (c == '}') return syntax_error_at_peek(kTrailingComma);
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    return syntax_error_at_peek(kKeyMustBeString);
}

bool Reader::read_colon() {
    int c = skip_white_space();
    if (c == ':') {
        eat();
        return true;
    }
    if (c == -1) return syntax_error_at_peek(kEofObject, JsonError::Eof);
    return syntax_error_at_peek(kExpectedColon);
}

bool Reader::end_object(bool ok) {
    leave_nested();
    first_ = false;
    if (!ok || failed_) {
        if (skip_white_space() == '}') eat();
        fix_position();
        return false;
    }
    int c = skip_white_space();
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') return syntax_error_at_peek(kTrailingComma);
    if (c == -1) return syntax_error_at_peek(kEofObject, JsonError::Eof);
    return syntax_error_at_peek(kTrailingCharacters);
}

// ---------------------------------------------------------------------------------------------------------------
// Skipping

bool Reader::ignore_number() {
    const std::size_t size = text_.size();
    char first = index_ < size ? text_[index_] : '\0';
    if (first == '0') {
        ++index_;
        if (index_ < size && is_digit(text_[index_])) return syntax_error_at_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        ++index_;
        while (index_ < size && is_digit(text_[index_])) ++index_;
    } else {
        if (index_ < size) ++index_;
        return syntax_error_here(kInvalidNumber);
    }
    if (index_ < size && text_[index_] == '.') {
        ++index_;
        std::size_t digits_start = index_;
        while (index_ < size && is_digit(text_[index_])) ++index_;
        if (index_ == digits_start) return syntax_error_at_peek(kInvalidNumber);
    }
    if (index_ < size && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < size && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        char digit = index_ < size ? text_[index_] : '\0';
        if (index_ < size) ++index_;
        if (!is_digit(digit)) return syntax_error_here(kInvalidNumber);
        while (index_ < size && is_digit(text_[index_])) ++index_;
    }
    return true;
}

bool Reader::skip_value() {
    if (failed_) return false;
    // Iterative, so that skipped values of any depth cost no stack; `frames` holds the open brackets.
    std::string frames;
    for (;;) {
        int c = skip_white_space();
        if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
        bool opened = false;
        switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            break;
        case '"':
            eat();
            if (!ignore_string()) return false;
            break;
        case '[':
        case '{':
            frames += static_cast<char>(c);
            eat();
            opened = true;
            break;
        default:
            if (c == '-') {
                eat();
                if (!ignore_number()) return false;
                break;
            }
            if (is_digit(c)) {
                if (!ignore_number()) return false;
                break;
            }
            return syntax_error_at_peek(kExpectedValue);
        }

        // After a value (or an opening bracket): close finished containers, then expect the next member.
        bool accept_comma = !opened;
        for (;;) {
            if (frames.empty()) return true;
            char frame = frames.back();
            int d = skip_white_space();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                frames.pop_back();
                accept_comma = true;
                continue;
            }
            if (d == -1) return syntax_error_at_peek(frame == '[' ? kEofList : kEofObject, JsonError::Eof);
            if (accept_comma)
                return syntax_error_at_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
            break;
        }
        if (frames.back() == '{') {
            int d = skip_white_space();
            if (d == -1) return syntax_error_at_peek(kEofObject, JsonError::Eof);
            if (d != '"') return syntax_error_at_peek(kKeyMustBeString);
            eat();
            if (!ignore_string()) return false;
            d = skip_white_space();
            if (d == -1) return syntax_error_at_peek(kEofObject, JsonError::Eof);
            if (d != ':') return syntax_error_at_peek(kExpectedColon);
            eat();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Value trees

bool Reader::read_value(Json& out) {
    if (!read_value_at(out)) {
        fix_position();
        return false;
    }
    return true;
}

bool Reader::read_value_at(Json& out) {
    if (values_left_ == 0) return fail_here(fmt::format("too many values (more than {})", max_values_));
    --values_left_;
    int c = skip_white_space();
    switch (c) {
    case -1:
        return syntax_error_at_peek(kEofValue, JsonError::Eof);
    case 'n':
        eat();
        out = nullptr;
        return parse_ident("ull");
    case 't':
        eat();
        out = true;
        return parse_ident("rue");
    case 'f':
        eat();
        out = false;
        return parse_ident("alse");
    case '"': {
        eat();
        std::string_view text;
        if (!parse_string(text, true)) return false;
        out = std::string(text);
        return true;
    }
    case '[': {
        if (!enter_nested()) return false;
        eat();
        first_ = true;
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        while (next_element()) {
            items.emplace_back();
            if (!read_value_at(items.back())) return end_array(false);
        }
        return end_array(!failed_);
    }
    case '{': {
        if (!enter_nested()) return false;
        eat();
        first_ = true;
        out = Json::object();
        auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        std::string_view key;
        while (next_key(key)) {
            std::string name(key);
            Json value;
            if (!read_colon() || !read_value_at(value)) return end_object(false);
            members.emplace_back(std::move(name), std::move(value));
        }
        if (failed_) return end_object(false);
        // A repeated key keeps its last value in the place of its first (rare: checked after the fact).
        bool repeated = false;
        if (members.size() <= 16) {
            for (std::size_t i = 1; i < members.size() && !repeated; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (members[i].first == members[j].first) {
                        repeated = true;
                        break;
                    }
        } else {
            std::unordered_set<std::string_view> keys;
            keys.reserve(members.size());
            for (const auto& member : members)
                if (!keys.insert(member.first).second) {
                    repeated = true;
                    break;
                }
        }
        if (repeated && refuse_repeated_keys_) {
            std::unordered_set<std::string_view> keys;
            for (const auto& member : members)
                if (!keys.insert(member.first).second)
                    return end_object(fail(fmt::format("duplicate field `{}`", member.first)));
        }
        if (repeated) {
            Json::object_t merged;
            for (auto& member : members) merged[member.first] = std::move(member.second);
            out.get_ref<Json::object_t&>() = std::move(merged);
        }
        return end_object(true);
    }
    default:
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n)) return false;
            switch (n.kind) {
            case NumberKind::Unsigned:
                out = n.u;
                break;
            case NumberKind::Signed:
                out = n.i;
                break;
            case NumberKind::Float:
                out = n.f;
                break;
            }
            return true;
        }
        return syntax_error_at_peek(kExpectedValue);
    }
}

core::Result<Json> parse_value(std::string_view text) {
    Reader reader(text);
    Json value;
    if (reader.read_value(value) && reader.finish()) return value;
    return std::unexpected(reader.error());
}

core::Result<Json> parse_value_strict(std::string_view text, std::size_t max_values) {
    Reader reader(text);
    reader.limit_tree(max_values);
    Json value;
    if (reader.read_value(value) && reader.finish()) return value;
    return std::unexpected(reader.error());
}

}  // namespace core::json
