// The strict pull reader over JSON text that every record decoder runs on.
//
// It reads the text left to right and never builds a tree unless asked (`read_value`), so a record is filled
// straight from the text. Its checks and error texts are the system's JSON reading rules: duplicate keys in a
// record fail ("duplicate field `x`"), nesting deeper than 127 arrays/objects fails ("recursion limit exceeded"),
// integers are range-checked per kind, a fraction or exponent is never an integer, and a failure reads like
// "invalid type: floating point `5.0`, expected u32 at line 1 column 9". The position (line from 1, column = bytes
// consumed on that line) is where the reader stood when it detected the failure; errors while decoding an already
// parsed value carry no position.
//
// Codecs (see codec.h) drive the reader: they ask for the next string, number, array element or object key, and
// the reader records the first failure. Every reading call returns false once a failure is recorded; the caller
// then returns false too, and the top-level entry point turns `error()` into a `core::Error`.
//
// Thread-safety: a Reader is used by one thread; its input must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_error.h"
#include "core/json/json_fwd.h"

namespace core::json {

// State a caller hands to custom codecs through a read or write (for instance "this is the settings file, so
// secrets are stored protected"). Codecs look for their own subclass with `Reader::context_as<T>()`.
class CodecContext {
public:
    virtual ~CodecContext() = default;
};

// Where the text being read comes from; it decides positions, limits and a few error texts.
enum class Source {
    Text,      // a document given as text or bytes: errors carry " at line L column C"
    Value,     // the canonical text of an already parsed value: keys arrive in byte order, no positions
    Buffered,  // a part of a document read again (the fields of a tagged variant): no positions
};

// What comes next in the input, after white space.
enum class Next { End, Null, Boolean, Number, String, Array, Object, Invalid };

class Reader {
public:
    explicit Reader(std::string_view text, Source source = Source::Text, const CodecContext* context = nullptr);

    Source source() const { return source_; }
    const CodecContext* context() const { return context_; }
    template <class C>
    const C* context_as() const {
        return dynamic_cast<const C*>(context_);
    }

    // ---- Scalars. Each reads one value of its kind or records the matching failure; `expected` is the text
    // naming the kind in an invalid-type message.
    bool read_string(std::string& out, std::string_view expected = "a string");
    bool read_bool(bool& out);
    bool read_u8(std::uint8_t& out);
    bool read_u16(std::uint16_t& out);
    bool read_u32(std::uint32_t& out);
    bool read_u64(std::uint64_t& out, std::string_view kind = "u64");  // "usize" for a machine-size count
    bool read_i8(std::int8_t& out);
    bool read_i16(std::int16_t& out);
    bool read_i32(std::int32_t& out);
    bool read_i64(std::int64_t& out);
    bool read_f64(double& out);
    // Any JSON number; one beyond the f32 range reads as the largest finite f32 of its sign (never infinity).
    bool read_f32(float& out);
    // Any JSON value as a tree (a repeated key keeps its last value, in the place of its first, unless
    // `limit_tree` said otherwise).
    bool read_value(Json& out);
    // Bounds the trees `read_value` builds from outside input: a repeated key fails ("duplicate field `x`") and
    // more than `max_values` values in all (containers count) fail ("too many values (more than N)").
    void limit_tree(std::size_t max_values) {
        values_left_ = max_values_ = max_values;
        refuse_repeated_keys_ = true;
    }
    // Reads and discards one well-formed value of any kind (not counted against the nesting limit).
    bool skip_value();
    // Consumes a `null` when one comes next and answers true; otherwise consumes nothing and answers false.
    // A misspelt null ("nul", "nulL") is recorded as a failure ("expected ident"); check `failed()`.
    bool take_null();

    // ---- Arrays:  if (!r.begin_array("a sequence")) return false;
    //               while (r.next_element()) { read one element or return r.end_array(false); }
    //               return r.end_array(!r.failed());
    bool begin_array(std::string_view expected);
    bool next_element();             // true when an element follows (not consumed yet); false at `]` or failure
    bool end_array(bool ok);         // consumes `]`; with ok == false it only completes the failure's position
    std::size_t skip_rest_of_array();  // after the elements a record wanted: how many more there are (skipped)

    // ---- Objects: if (!r.begin_object("a map")) return false;
    //               std::string_view key; while (r.next_key(key)) { r.read_colon(); read the value... }
    //               return r.end_object(!r.failed());
    bool begin_object(std::string_view expected);
    bool next_key(std::string_view& key);  // the unescaped key, valid until the next reading call
    bool read_colon();
    bool end_object(bool ok);

    // What comes next (white space skipped, nothing consumed).
    Next peek_next();

    // ---- Failures.
    // Records "invalid type: <what comes next>, expected <expected>", consuming the offending value when it is a
    // scalar (as the reader must read it to name it). Always returns false.
    bool fail_invalid_type(std::string_view expected);
    // Records a data failure worded by the caller ("invalid value: …", "unknown variant …"); its position is the
    // one the reader reaches when the enclosing array or object is completed. Always returns false.
    bool fail(std::string message, JsonError code = JsonError::Data);
    // Records a failure at the reader's current place. Always returns false.
    bool fail_here(std::string message, JsonError code = JsonError::Data);

    bool failed() const { return failed_; }
    // The failure as the caller sees it: the message, plus " at line L column C" for text input.
    core::Error error() const;
    // The message alone, without position.
    const std::string& error_message() const { return message_; }
    JsonError error_code() const { return code_; }

    // After the top-level value: only white space may follow ("trailing characters" otherwise).
    bool finish();

    // ---- Lower-level access used by the record, enum and tagged-union decoders.
    std::size_t offset() const { return index_; }
    std::string_view text() const { return text_; }
    int remaining_depth() const { return remaining_depth_; }
    void set_remaining_depth(int depth) { remaining_depth_ = depth; }
    int skip_white_space();  // the next byte (not consumed) or -1 at the end
    void eat() { ++index_; }
    bool enter_nested();     // one level deeper; records "recursion limit exceeded" when the limit is reached
    void leave_nested() { ++remaining_depth_; }
    bool parse_key_string(std::string_view& out);  // after the opening quote was seen (not consumed)
    bool syntax_error_at_peek(std::string_view message, JsonError code = JsonError::Syntax);
    bool syntax_error_here(std::string_view message, JsonError code = JsonError::Syntax);
    void fix_position();     // gives an unpositioned failure the reader's current place

private:
    enum class NumberKind { Unsigned, Signed, Float };
    struct Number {
        NumberKind kind = NumberKind::Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    bool parse_number(Number& out);                 // at '-' or a digit
    bool parse_integer_part(bool positive, std::size_t start, Number& out);
    bool finish_float(bool positive, std::size_t start, Number& out);
    bool read_number(Number& out, std::string_view expected);
    bool read_unsigned(std::uint64_t max, std::string_view kind, std::uint64_t& out);
    bool read_signed(std::int64_t min, std::int64_t max, std::string_view kind, std::int64_t& out);
    bool parse_ident(std::string_view rest);
    bool parse_string(std::string_view& out, bool validate_utf8);
    bool parse_escape(std::string& out);
    bool ignore_string();
    bool ignore_escape();
    bool decode_hex_escape(std::uint16_t& out);
    bool ignore_number();
    bool read_value_at(Json& out);
    std::string describe_number(const Number& n) const;
    void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;

    std::string_view text_;
    std::size_t index_ = 0;
    Source source_;
    const CodecContext* context_;
    int remaining_depth_;
    std::string scratch_;
    // Whether the innermost open array or object has not had its first element or key yet.
    bool first_ = false;
    std::size_t values_left_ = SIZE_MAX;
    std::size_t max_values_ = SIZE_MAX;
    bool refuse_repeated_keys_ = false;

    bool failed_ = false;
    bool positioned_ = false;
    JsonError code_ = JsonError::Data;
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

}  // namespace core::json

namespace core::json {

// Parses a whole document into a value tree with the reader's rules: nesting limit, trailing text rejected, a
// repeated key keeping its last value (in the place of its first), "-0" and integers beyond 64 bits read as
// floating point. Errors read like "expected `,` or `}` at line 3 column 7".
core::Result<Json> parse_value(std::string_view text);

// parse_value for outside input (a request from the page): a repeated key fails instead of keeping its last
// value, and a document of more than `max_values` values (containers count) fails before it is built, so the
// tree's memory is bounded by the text's size and that count.
core::Result<Json> parse_value_strict(std::string_view text, std::size_t max_values);

}  // namespace core::json
