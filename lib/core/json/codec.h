// Codecs: how one C++ type is read from JSON, written to JSON and described by a JSON Schema.
//
// `Codec<T>` exists for: std::string, bool, the integer kinds (u8, u16, u32, u64, i8, i16, i32, i64; `Count`
// for a machine-size count named "usize"), float, double, `core::Json` (any value, kept as a tree),
// std::vector<T>, std::optional<T>, std::map<std::string, T>, and every type that has a descriptor found by
// argument-dependent lookup next to the type (see record.h):
//     const core::json::Record<T>& json_record(core::json::Tag<T>);   // records
//     const core::json::Enum<E>&   json_enum(core::json::Tag<E>);     // enumerations written as text
//     const core::json::Union<U>&  json_union(core::json::Tag<U>);    // variants tagged by a key
// A type with special needs can specialise `Codec<T>` itself with the same three static functions.
//
// Contract of `read`: the value read replaces `out` entirely (a member's initial list is not appended to); on
// failure the reader holds the error, `out` is unspecified, and the caller returns false at once.
// Thread-safety: codecs are stateless; descriptors are immutable after construction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_fwd.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace core::json {

template <class T>
struct Tag {};

class SchemaBuilder;
using SchemaFn = void (*)(SchemaBuilder&, Json& out);

// A machine-size count: read and written as an unsigned 64-bit integer, named "usize" in errors and "uint" in
// schemas.
struct Count {
    std::uint64_t value = 0;
    Count() = default;
    Count(std::uint64_t v) : value(v) {}  // NOLINT: a count converts from and to its number freely
    operator std::uint64_t() const { return value; }
    bool operator==(const Count&) const = default;
};

template <class T>
struct Codec;

// Schema building blocks for the built-in codecs (schema.cpp).
namespace schema_parts {
void string(SchemaBuilder&, Json& out);
void boolean(SchemaBuilder&, Json& out);
void u8(SchemaBuilder&, Json& out);
void u16(SchemaBuilder&, Json& out);
void u32(SchemaBuilder&, Json& out);
void u64(SchemaBuilder&, Json& out);
void count(SchemaBuilder&, Json& out);
void i8(SchemaBuilder&, Json& out);
void i16(SchemaBuilder&, Json& out);
void i32(SchemaBuilder&, Json& out);
void i64(SchemaBuilder&, Json& out);
void f32(SchemaBuilder&, Json& out);
void f64(SchemaBuilder&, Json& out);
void any(SchemaBuilder&, Json& out);
void array_of(SchemaBuilder&, Json& out, SchemaFn item);
void map_of(SchemaBuilder&, Json& out, SchemaFn value);
void nullable(SchemaBuilder&, Json& out, SchemaFn inner);
}  // namespace schema_parts

#define LUMORA_JSON_SCALAR_CODEC(Type, read_call, write_call, schema_fn)                    \
    template <>                                                                           \
    struct Codec<Type> {                                                                  \
        static bool read(Reader& r, Type& out) { return read_call; }                     \
        static void write(Writer& w, const Type& v) { write_call; }                      \
        static void schema(SchemaBuilder& b, Json& out) { schema_parts::schema_fn(b, out); } \
    };

LUMORA_JSON_SCALAR_CODEC(std::string, r.read_string(out), w.string(v), string)
LUMORA_JSON_SCALAR_CODEC(bool, r.read_bool(out), w.boolean(v), boolean)
LUMORA_JSON_SCALAR_CODEC(std::uint8_t, r.read_u8(out), w.integer(std::uint64_t{v}), u8)
LUMORA_JSON_SCALAR_CODEC(std::uint16_t, r.read_u16(out), w.integer(std::uint64_t{v}), u16)
LUMORA_JSON_SCALAR_CODEC(std::uint32_t, r.read_u32(out), w.integer(std::uint64_t{v}), u32)
LUMORA_JSON_SCALAR_CODEC(std::uint64_t, r.read_u64(out), w.integer(v), u64)
LUMORA_JSON_SCALAR_CODEC(Count, r.read_u64(out.value, "usize"), w.integer(v.value), count)
LUMORA_JSON_SCALAR_CODEC(std::int8_t, r.read_i8(out), w.integer(std::int64_t{v}), i8)
LUMORA_JSON_SCALAR_CODEC(std::int16_t, r.read_i16(out), w.integer(std::int64_t{v}), i16)
LUMORA_JSON_SCALAR_CODEC(std::int32_t, r.read_i32(out), w.integer(std::int64_t{v}), i32)
LUMORA_JSON_SCALAR_CODEC(std::int64_t, r.read_i64(out), w.integer(v), i64)
LUMORA_JSON_SCALAR_CODEC(float, r.read_f32(out), w.f32(v), f32)
LUMORA_JSON_SCALAR_CODEC(double, r.read_f64(out), w.f64(v), f64)
LUMORA_JSON_SCALAR_CODEC(Json, r.read_value(out), w.value_sorted(v), any)

#undef LUMORA_JSON_SCALAR_CODEC

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Reader& r, std::vector<T>& out) {
        if (!r.begin_array("a sequence")) return false;
        out.clear();
        while (r.next_element()) {
            T item{};
            if (!Codec<T>::read(r, item)) return r.end_array(false);
            out.push_back(std::move(item));
        }
        return r.end_array(!r.failed());
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
    static void schema(SchemaBuilder& b, Json& out) { schema_parts::array_of(b, out, &Codec<T>::schema); }
};

// An optional value: null (or, as a record field, an absent key) is "not set".
template <class T>
struct Codec<std::optional<T>> {
    static constexpr bool is_optional = true;
    static bool read(Reader& r, std::optional<T>& out) {
        if (r.take_null()) return true;
        if (r.failed()) return false;
        return Codec<T>::read(r, out.emplace());
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
    static void schema(SchemaBuilder& b, Json& out) { schema_parts::nullable(b, out, &Codec<T>::schema); }
};

// A map with text keys, written in key order; a key given twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
    static bool read(Reader& r, std::map<std::string, T>& out) {
        if (!r.begin_object("a map")) return false;
        out.clear();
        std::string_view key;
        while (r.next_key(key)) {
            std::string name(key);
            T value{};
            if (!r.read_colon() || !Codec<T>::read(r, value)) return r.end_object(false);
            out.insert_or_assign(std::move(name), std::move(value));
        }
        return r.end_object(!r.failed());
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
    static void schema(SchemaBuilder& b, Json& out) { schema_parts::map_of(b, out, &Codec<T>::schema); }
};

template <class T>
concept Encodable = requires(Reader& r, Writer& w, T& v, const T& cv, SchemaBuilder& b, Json& j) {
    { Codec<T>::read(r, v) } -> std::same_as<bool>;
    Codec<T>::write(w, cv);
    Codec<T>::schema(b, j);
};

template <class T>
inline constexpr bool is_optional_codec = requires { requires Codec<T>::is_optional; };

}  // namespace core::json
