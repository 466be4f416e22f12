// The JSON writer every output of the system goes through.
//
// Two layouts: compact (no white space) and pretty (two spaces per level, each member and element on a line of
// its own, ": " after a key, "[]" and "{}" for empty containers, no final line end). Strings escape only the
// quotation mark, the backslash and control characters (\b \f \n \r \t, others as \u00XX); other characters are
// written as they are, and invalid UTF-8 is replaced by U+FFFD. Floats use the shortest round-trip form
// (number_format.h); a non-finite f64 and an f32 NaN are written as null, an infinite f32 as the largest finite f32
// of its sign (which the reader reads back as such, see Reader::read_f32). Writing never throws and never fails.
//
// Records are written by their descriptors in declaration order (record.h). Value trees (`core::Json`) are
// written either with their keys in ascending byte order at every level (`write_sorted`, the form of tool
// results, schemas and other built values) or in the order they hold (`write_record`, for a tree that was made
// from a record).
//
// Thread-safety: a Writer is used by one thread; the free functions are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"

namespace core::json {

class CodecContext;

enum class Style { Compact, Pretty };

class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact, const CodecContext* context = nullptr);

    const CodecContext* context() const { return context_; }
    template <class C>
    const C* context_as() const {
        return dynamic_cast<const C*>(context_);
    }
    Style style() const { return style_; }

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void integer(std::uint64_t value);
    void f64(double value);
    void f32(float value);
    // A value tree: keys in ascending byte order at every level, or in the order the tree holds them.
    void value_sorted(const Json& value);
    void value_in_order(const Json& value);

private:
    void before_value();
    void write_value(const Json& value, bool sorted);
    void newline_and_indent();

    std::string& out_;
    Style style_;
    const CodecContext* context_;
    // Per open container: whether it has had an element yet.
    std::vector<bool> has_elements_;
    bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included), repairing invalid UTF-8.
void append_quoted(std::string& out, std::string_view text);

// The whole value tree as text, keys in ascending byte order at every level.
std::string write_sorted(const Json& value, Style style = Style::Compact);

// A copy of `value` whose objects hold their keys in ascending byte order at every level: the form a tool's input
// schema is kept in, since the model clients send a schema in the order it is held.
Json byte_ordered(const Json& value);
// The whole value tree as text, keys in the order the tree holds them (a tree built from a record).
std::string write_record(const Json& value, Style style = Style::Compact);

}  // namespace core::json
