/*
 * Drives the decoding and encoding of described records, text enumerations and tagged variants
 * from their tables, without knowing the C++ types behind the `void*` it is given. Reading peeks
 * at the next character to choose between the object, array and string forms, then hands each
 * member to its field definition. Failures are stored in the Reader and travel up as `false`, so a
 * false result from a key or element loop must be told apart from a normal end with `failed()`.
 * Writing walks the same tables in declaration order.
 */
#include "core/json/record.h"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/reader_texts.h"

namespace core::json {
namespace {

// Expects at least one name; the caller handles an empty list. One name gives "`a`", two give "`a`
// or `b`", three give "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string unknown_variant_message(std::string_view text, const std::vector<std::string_view>& names) {
    if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
    return fmt::format("unknown variant `{}`, expected {}", text, one_of(names));
}

// Fields seen so far in one object; records rarely have more than 64 fields.
class SeenSet {
public:
    // Up to 64 fields fit in the bits of `small_` and need no allocation; from 65 on, `large_` is
    // filled, and its being non-empty is what selects it in the other methods.
    explicit SeenSet(std::size_t size) {
        if (size > 64) large_.assign(size, false);
    }
    bool test_and_set(std::size_t i) {
        if (!large_.empty()) {
            bool was = large_[i];
            large_[i] = true;
            return was;
        }
        // The one must be 64 bits wide before the shift, as a plain `int` could not reach the
        // upper fields. Index 3 gives the mask 8.
        std::uint64_t bit = std::uint64_t{1} << i;
        bool was = (small_ & bit) != 0;
        small_ |= bit;
        return was;
    }
    bool test(std::size_t i) const { return large_.empty() ? (small_ >> i) & 1 : large_[i]; }

private:
    std::uint64_t small_ = 0;
    std::vector<bool> large_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Records

RecordDef::RecordDef(std::string name, std::vector<std::shared_ptr<const FieldDef>> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

// Compares bytes exactly, so case matters. The result is a position because it indexes both
// `fields_` and the SeenSet; -1 means an unknown key.
int RecordDef::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::string& candidate = fields_[i]->key();
        if (candidate.size() == key.size() && std::memcmp(candidate.data(), key.data(), key.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

std::string RecordDef::expecting() const { return "struct " + name_; }

// Only a count of exactly one drops the plural: "with 0 elements", "with 1 element", "with 2
// elements".
std::string RecordDef::expecting_length() const {
    return fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
}

// The opening bracket is only peeked at here; begin_object or begin_array consumes it. The outcome
// of the members is passed through end_object or end_array even when it is false.
bool RecordDef::read(Reader& reader, void* record) const {
    int c = reader.skip_white_space();
    if (c == '{') {
        if (!reader.begin_object({})) return false;
        return reader.end_object(read_members(reader, record));
    }
    if (c == '[') {
        if (!reader.begin_array({})) return false;
        return reader.end_array(read_positional(reader, record));
    }
    if (c == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
    return reader.fail_invalid_type(expecting());
}

bool RecordDef::read_members(Reader& reader, void* record) const {
    SeenSet seen(fields_.size());
    std::string_view key;
    while (reader.next_key(key)) {
        // The key is looked up before anything else is read, and from then on only the index is
        // used.
        int index = find(key);
        if (index < 0) {
            // The colon and value of an unknown key must still be consumed, or next_key would not
            // stand at the following member.
            if (!reader.read_colon() || !reader.skip_value()) return false;
            continue;
        }
        const FieldDef& field = *fields_[static_cast<std::size_t>(index)];
        // Checked before the value is read, so a repeated key never overwrites the value already
        // stored.
        if (seen.test_and_set(static_cast<std::size_t>(index)))
            return reader.fail(fmt::format("duplicate field `{}`", field.key()));
        if (!reader.read_colon() || !field.read(reader, record)) return false;
    }
    // next_key also returns false on a syntax error; without this check a broken object would go
    // on to the missing-field test.
    if (reader.failed()) return false;
    // Absent fields are settled in declaration order, so the first required one is reported. With
    // required fields `id` and `name`, `{"name":"a"}` marks only index 1 and fails on `id`.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (seen.test(i)) continue;
        if (!fields_[i]->take_absent(record)) return reader.fail(fmt::format("missing field `{}`", fields_[i]->key()));
    }
    return true;
}

bool RecordDef::read_positional(Reader& reader, void* record) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDef& field = *fields_[i];
        if (!reader.next_element()) {
            if (reader.failed()) return false;
            // The array ended: only fields with a default may be left off (an optional needs its null).
            if (!field.has_default()) return reader.fail(fmt::format("invalid length {}, expected {}", i, expecting_length()));
            field.take_absent(record);
            // The loop goes on through the remaining fields and asks next_element again for each,
            // relying on it to keep returning false at the end of the array.
            continue;
        }
        if (!field.read(reader, record)) return false;
    }
    if (reader.source() != Source::Text) {
        // A parsed value reports the whole length of an array that holds more than the record's fields.
        std::size_t extra = reader.skip_rest_of_array();
        if (reader.failed()) return false;
        // The sum is the array's real length: two fields and five elements leave 3 extra and
        // report length 5.
        if (extra > 0)
            return reader.fail(fmt::format("invalid length {}, expected fewer elements in array", fields_.size() + extra));
    }
    return true;
}

void RecordDef::write(Writer& writer, const void* record) const {
    writer.begin_object();
    write_members(writer, record);
    writer.end_object();
}

// Kept apart from write so that UnionDef::write can put its tag first in the same object.
void RecordDef::write_members(Writer& writer, const void* record) const {
    for (const auto& field : fields_) {
        // The test comes before the key is written, since a key without a value would break the
        // output.
        if (!field->written(record)) continue;
        writer.key(field->key());
        field->write(writer, record);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Enumerations

EnumDef::EnumDef(std::string name, std::vector<Entry> entries) : name_(std::move(name)), entries_(std::move(entries)) {}

// The first match in table order wins. The pointer refers into `entries_` and is null for an
// unknown text.
const EnumDef::Entry* EnumDef::find(std::string_view text) const {
    for (const auto& entry : entries_) {
        if (entry.name == text) return &entry;
        for (const auto& alias : entry.aliases)
            if (alias == text) return &entry;
    }
    return nullptr;
}

// If two entries share a value, the earlier one gives the name that is written.
std::string_view EnumDef::name_of(std::int64_t value) const {
    for (const auto& entry : entries_)
        if (entry.value == value) return entry.name;
    return {};
}

// Lists aliases next to names, because both are accepted when reading.
bool EnumDef::unknown_variant(Reader& reader, std::string_view text) const {
    std::vector<std::string_view> names;
    for (const auto& entry : entries_) {
        names.push_back(entry.name);
        for (const auto& alias : entry.aliases) names.push_back(alias);
    }
    return reader.fail_here(unknown_variant_message(text, names));
}

// `value` is assigned only just before a successful return, so a failure leaves it untouched.
bool EnumDef::read(Reader& reader, std::int64_t& value) const {
    int c = reader.skip_white_space();
    if (c == '"') {
        std::string_view text;
        if (!reader.parse_key_string(text)) return false;
        const Entry* entry = find(text);
        if (!entry) return unknown_variant(reader, text);
        value = entry->value;
        return true;
    }
    if (reader.source() != Source::Text) {
        // A parsed value: a text, or an object with exactly one key whose value is null.
        if (c != '{') return reader.fail_invalid_type("string or map");
        Json object;
        if (!reader.read_value(object)) return false;
        // Rejects both `{}` and objects with several keys before the single member is looked at.
        if (object.size() != 1) return reader.fail("invalid value: map, expected map with a single key");
        const auto member = object.begin();
        const Entry* entry = find(member.key());
        if (!entry) return unknown_variant(reader, member.key());
        // A second reader over the member's own text words the type error about that member; its
        // message is then copied to the outer reader, as `inner` is local.
        if (!member.value().is_null()) {
            const std::string text = write_sorted(member.value());
            Reader inner(text, Source::Value, reader.context());
            inner.fail_invalid_type("unit");
            return reader.fail(inner.error_message());
        }
        value = entry->value;
        return true;
    }
    if (c == '{') {
        // This object is opened by hand, so its nesting level is taken here and given back by
        // leave_nested once the null is read.
        if (!reader.enter_nested()) return false;
        reader.eat();
        int k = reader.skip_white_space();
        if (k == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
        if (k != '"') return reader.fail_invalid_type("variant identifier");
        std::string_view text;
        if (!reader.parse_key_string(text)) return false;
        const Entry* entry = find(text);
        if (!entry) return unknown_variant(reader, text);
        if (!reader.read_colon()) return false;
        int u = reader.skip_white_space();
        if (u == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
        // take_null can return false because of a syntax error; that error is kept and not
        // replaced by a type error.
        if (!reader.take_null()) return reader.failed() ? false : reader.fail_invalid_type("unit");
        reader.leave_nested();
        // Only `}` may follow the null, so `{"ask":null,"x":null}` fails at the comma.
        int end = reader.skip_white_space();
        if (end == '}') {
            reader.eat();
            value = entry->value;
            return true;
        }
        if (end == -1) return reader.syntax_error_here(texts::kEofObject, JsonError::Eof);
        return reader.syntax_error_here(texts::kExpectedValue);
    }
    if (c == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
    return reader.syntax_error_at_peek(texts::kExpectedValue);
}

void EnumDef::write(Writer& writer, std::int64_t value) const { writer.string(name_of(value)); }

// ---------------------------------------------------------------------------------------------------------------
// Tagged variants

const UnionDef::Alternative* UnionDef::find(std::string_view tag) const {
    for (const auto& alternative : alternatives_) {
        if (alternative.tag == tag) return &alternative;
        for (const auto& alias : alternative.aliases)
            if (alias == tag) return &alternative;
    }
    return nullptr;
}

// On success `found` is never null, so callers may use it without a check; an unknown tag fails
// with the list of accepted ones.
bool UnionDef::read_tag(Reader& reader, const Alternative*& found) const {
    int c = reader.skip_white_space();
    if (c == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
    if (c != '"') return reader.fail_invalid_type("variant identifier");
    std::string_view text;
    if (!reader.parse_key_string(text)) return false;
    found = find(text);
    if (found) return true;
    std::vector<std::string_view> names;
    for (const auto& alternative : alternatives_) {
        names.push_back(alternative.tag);
        for (const auto& alias : alternative.aliases) names.push_back(alias);
    }
    return reader.fail_here(unknown_variant_message(text, names));
}

bool UnionDef::read(Reader& reader, void* object) const {
    int c = reader.skip_white_space();
    if (c == '{') {
        // The tag may stand anywhere: find it first, then read the alternative's fields from the same object.
        const std::size_t start = reader.offset();
        const int depth = reader.remaining_depth();
        if (!reader.begin_object({})) return false;
        const Alternative* found = nullptr;
        bool tag_seen = false;
        std::string_view key;
        while (reader.next_key(key)) {
            if (key == tag_key_) {
                if (tag_seen) return reader.end_object(reader.fail(fmt::format("duplicate field `{}`", tag_key_)));
                tag_seen = true;
                if (!reader.read_colon() || !read_tag(reader, found)) return reader.end_object(false);
            } else if (!reader.read_colon() || !reader.skip_value()) {
                return reader.end_object(false);
            }
        }
        if (reader.failed()) return reader.end_object(false);
        // This check also guarantees that `found` was set by read_tag before it is used below.
        if (!tag_seen) return reader.end_object(reader.fail(fmt::format("missing field `{}`", tag_key_)));
        if (!reader.end_object(true)) return false;

        // end_object has moved past `}`, so the slice is the whole object: `  {"type":"azure"}`
        // starts at 2, ends at 18 and yields 16 characters. As the source is not Text, nested
        // enumerations and arrays take their parsed-value branches.
        Reader part(reader.text().substr(start, reader.offset() - start), Source::Buffered, reader.context());
        // The second pass reads the same braces again, so it starts from the depth saved before
        // the first one.
        part.set_remaining_depth(depth);
        // The new alternative replaces the old content before its fields are read, so a later
        // failure does not restore it.
        void* alternative = emplace(object, found->index);
        // Failures inside the alternative get the place of the enclosing container, as the object is read whole.
        if (!found->record->read(part, alternative)) return reader.fail(part.error_message(), part.error_code());
        return true;
    }
    // The first element is the tag and the rest are the alternative's fields in order. Lengths in
    // errors leave the tag out: `["azure"]` with a required first field reports length 0.
    if (c == '[') {
        if (!reader.begin_array({})) return false;
        const Alternative* found = nullptr;
        if (!reader.next_element()) {
            // A missing tag is reported only if the array really ended; a syntax error keeps its
            // own text.
            if (!reader.failed()) reader.fail(fmt::format("missing field `{}`", tag_key_));
            return reader.end_array(false);
        }
        if (!read_tag(reader, found)) return reader.end_array(false);
        void* alternative = emplace(object, found->index);
        return reader.end_array(found->record->read_positional(reader, alternative));
    }
    if (c == -1) return reader.syntax_error_at_peek(texts::kEofValue, JsonError::Eof);
    return reader.fail_invalid_type("internally tagged enum " + name_);
}

void UnionDef::write(Writer& writer, const void* object) const {
    const void* alternative = nullptr;
    std::size_t index = active(object, &alternative);
    writer.begin_object();
    for (const auto& candidate : alternatives_) {
        // Matches on the position in the variant, as alternatives may be registered in a different
        // order. The main tag is written, never an alias.
        if (candidate.index != index) continue;
        writer.key(tag_key_);
        writer.string(candidate.tag);
        candidate.record->write_members(writer, alternative);
        break;
    }
    writer.end_object();
}

// ---------------------------------------------------------------------------------------------------------------
// Value trees

namespace detail {

// Sorted keys are what make a record read from a tree meet its members in ascending order.
std::string canonical_text(const Json& value) { return write_sorted(value, Style::Compact); }

void text_to_tree(std::string_view text, Json& out) {
    auto parsed = parse_value(text);
    // `out` is replaced in either case; text that does not parse leaves a null value.
    out = parsed ? std::move(*parsed) : Json();
}

}  // namespace detail

}  // namespace core::json
