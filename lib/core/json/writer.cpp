/*
 * Turns typed calls or a whole value tree into JSON text appended to a caller's string, which has
 * to outlive the Writer. A stack with one flag per open container, and a flag for a key awaiting
 * its value, decide where commas and line breaks go. Trees are walked recursively through the same
 * calls, so both uses share one layout. The order of calls is not checked: callers pair each begin
 * with its end and follow each key with exactly one value.
 */
#include "core/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/number_format.h"
#include "core/text/utf8.h"

namespace core::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the letter of a short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> table{};
    // The control range gets the long form first and the short escapes then overwrite their own
    // entries, so the order matters. Bytes from 0x80 up stay 0, which lets UTF-8 sequences through
    // unchanged.
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> kEscape = make_escapes();

void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char escape = kEscape[static_cast<unsigned char>(text[i])];
        if (escape == 0) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out += '\\';
        if (escape == 'u') {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += escape;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

bool has_non_ascii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the word without needing alignment, and the mask tests the top bit of eight
        // bytes at once, whatever the byte order. The loop below takes the last 0 to 7 bytes.
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return true;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

template <class Int>
void append_integer(std::string& out, Int value) {
    // The longest output is 20 characters, for -9223372036854775808 or 18446744073709551615, so
    // to_chars cannot run out of room and its error code is not read.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // ASCII text is already valid UTF-8, so the cheap scan spares it the full validation.
    if (has_non_ascii(text) && !core::is_valid_utf8(text)) append_escaped(out, core::repair_utf8(text));
    else append_escaped(out, text);
    out += '"';
}

Writer::Writer(std::string& out, Style style, const CodecContext* context)
    : out_(out), style_(style), context_(context) {}

void Writer::newline_and_indent() {
    out_ += '\n';
    out_.append(2 * has_elements_.size(), ' ');
}

// Puts the comma and line break in front of a value. After a key there is nothing to add, because
// key() has written them, and at the top level there is no container to separate in.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_elements_.empty()) return;
    if (has_elements_.back()) out_ += ',';
    has_elements_.back() = true;
    if (style_ == Style::Pretty) newline_and_indent();
}

void Writer::begin_object() {
    // Comes before the push, as the separator belongs to the enclosing container and not to the
    // new one.
    before_value();
    out_ += '{';
    has_elements_.push_back(false);
}

void Writer::key(std::string_view name) {
    if (!has_elements_.empty()) {
        if (has_elements_.back()) out_ += ',';
        has_elements_.back() = true;
    }
    if (style_ == Style::Pretty) newline_and_indent();
    append_quoted(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    bool had_elements = !has_elements_.empty() && has_elements_.back();
    // Popped before the indent, so the closing brace lines up with the level the object started
    // on. An empty object gets no line break.
    if (!has_elements_.empty()) has_elements_.pop_back();
    if (had_elements && style_ == Style::Pretty) newline_and_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_elements_.push_back(false);
}

void Writer::end_array() {
    bool had_elements = !has_elements_.empty() && has_elements_.back();
    if (!has_elements_.empty()) has_elements_.pop_back();
    if (had_elements && style_ == Style::Pretty) newline_and_indent();
    out_ += ']';
}

void Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::integer(std::int64_t value) {
    before_value();
    append_integer(out_, value);
}

void Writer::integer(std::uint64_t value) {
    before_value();
    append_integer(out_, value);
}

void Writer::f64(double value) {
    before_value();
    if (std::isfinite(value)) append_f64(out_, value);
    else out_ += "null";
}

void Writer::f32(float value) {
    before_value();
    // An infinite f32 is written as the largest finite one, which the reader reads back (see read_f32); NaN has
    // no number to stand for it.
    if (std::isinf(value)) append_f32(out_, std::copysign(std::numeric_limits<float>::max(), value));
    else if (std::isfinite(value)) append_f32(out_, value);
    else out_ += "null";
}

void Writer::value_sorted(const Json& value) { write_value(value, true); }
void Writer::value_in_order(const Json& value) { write_value(value, false); }

void Writer::write_value(const Json& value, bool sorted) {
    switch (value.type()) {
    case Json::value_t::object: {
        begin_object();
        const auto& members = value.get_ref<const Json::object_t&>();
        if (sorted) {
            // Sorting pointers avoids copying members. std::string compares as unsigned bytes, so
            // "Z" comes before "a" and non-ASCII keys come after ASCII ones.
            std::vector<const Json::object_t::value_type*> order;
            order.reserve(members.size());
            for (const auto& member : members) order.push_back(&member);
            std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* member : order) {
                key(member->first);
                write_value(member->second, sorted);
            }
        } else {
            for (const auto& member : members) {
                key(member.first);
                write_value(member.second, sorted);
            }
        }
        end_object();
        return;
    }
    case Json::value_t::array:
        begin_array();
        for (const auto& item : value.get_ref<const Json::array_t&>()) write_value(item, sorted);
        end_array();
        return;
    case Json::value_t::string:
        string(value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        boolean(value.get<bool>());
        return;
    case Json::value_t::number_integer:
        integer(value.get<std::int64_t>());
        return;
    // Separate from the signed case so that numbers above 9223372036854775807 keep their value.
    case Json::value_t::number_unsigned:
        integer(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        f64(value.get<double>());
        return;
    case Json::value_t::binary:
        begin_array();
        // The explicit type picks the overload; a bare uint8_t would convert equally well to
        // either one and not compile.
        for (std::uint8_t byte : value.get_binary()) integer(std::uint64_t{byte});
        end_array();
        return;
    case Json::value_t::null:
    case Json::value_t::discarded:
        null();
        return;
    }
    null();
}

std::string write_sorted(const Json& value, Style style) {
    std::string out;
    Writer writer(out, style);
    writer.value_sorted(value);
    return out;
}

std::string write_record(const Json& value, Style style) {
    std::string out;
    Writer writer(out, style);
    writer.value_in_order(value);
    return out;
}

Json byte_ordered(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(byte_ordered(element));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<const Json::object_t::value_type*> members;
    for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::object();
    // Inserted in sorted order, so an object that keeps insertion order ends up in byte order:
    // {"b": 1, "a": {"d": 2, "c": 3}} becomes {"a": {"c": 3, "d": 2}, "b": 1}.
    for (const auto* member : members) out[member->first] = byte_ordered(member->second);
    return out;
}

}  // namespace core::json
