// Record descriptors: one table of fields per record type drives its decoding, its encoding and its JSON Schema,
// so the three never drift apart. This is the header record types and their callers include.
//
// Describing a record (the table lives in the record's .cpp; the declaration sits next to the struct):
//
//     struct CalendarSelection {
//         std::string id;
//         std::string name;
//         bool is_enabled = false;
//         std::optional<std::string> owner_email;
//         std::vector<std::string> tags{"a"};
//     };
//     const core::json::Record<CalendarSelection>& json_record(core::json::Tag<CalendarSelection>);
//
//     const core::json::Record<CalendarSelection>& json_record(core::json::Tag<CalendarSelection>) {
//         using core::json::field;
//         static const core::json::Record<CalendarSelection> record(
//             "CalendarSelection",
//             field("id", &CalendarSelection::id).describe("The calendar's identifier"),
//             field("name", &CalendarSelection::name),
//             field("is_enabled", &CalendarSelection::is_enabled).or_default(true),  // absent: true
//             field("owner_email", &CalendarSelection::owner_email).skip_if_absent(), // absent: left out
//             field("tags", &CalendarSelection::tags).or_default());  // absent: keeps the member initialiser
//         return record;
//     }
//
// Reading and writing:
//
//     core::Result<CalendarSelection> a = core::json::parse_record<CalendarSelection>(text);      // from text
//     core::Result<CalendarSelection> b = core::json::record_from_json<CalendarSelection>(value); // from a tree
//     std::string compact = core::json::write_record(selection);
//     std::string pretty = core::json::write_record(selection, core::json::Style::Pretty);
//     const core::Json& schema = core::json::schema_for<CalendarSelection>();  // cached per thread
//     core::Json tree = core::json::record_to_json(selection);  // objects in declaration order
//
// Failures are `core::Error`s with a `JsonError` code and the reader's text, e.g. "missing field `id` at line 1
// column 2" from text, "missing field `id`" from a tree (whose members are met in ascending key order).
//
// Field rules. A field without `or_default` is required ("missing field `id`"), except an std::optional field,
// which is "not set" when absent or null. `or_default()` keeps the value the record's default constructor gave
// the member; `or_default(v)` and `or_default_with(fn)` give another one. An optional is written as null when
// not set, or left out with `skip_if_absent()`; `never_written()` leaves a field out of every output. Any record
// is also read from an array of its values in field order (trailing defaulted fields may be left off). Unknown
// keys are skipped with their values; a key given twice fails ("duplicate field `x`") when reading text. A value
// read replaces the member whole: a list given in the text replaces the member's initial list, and a nested record
// given in the text starts from its own defaults. Integer members are range-checked by their C++ type (u8…u64,
// i8…i64); use `core::json::Count` for a machine-size count (named "usize" in errors, "uint" in schemas).
// A field with a default carries it as "default" in the schema.
//
// Hooks: `read_with(fn)` / `write_with(fn)` replace the field's codec (protected secrets, older stored forms;
// the reader's and writer's `context_as<T>()` tell which output is being made); `schema_with(fn)` replaces the
// field's schema (placed inline, and the field is then listed as required).
//
// Enumerations written as text (also read from {"text": null}):
//
//     enum class Mode { Block, Ask, Allow };
//     const core::json::Enum<Mode>& json_enum(core::json::Tag<Mode>);
//     ... static const core::json::Enum<Mode> e("ToolPermissionMode",
//             {{Mode::Block, "block"}, {Mode::Ask, "ask"}, {Mode::Allow, "allow", {"permit"}}});  // + alias
//
// Variants tagged by a key (the tag may stand anywhere in the object; it is written first):
//
//     struct Provider { std::variant<Azure, Ollama> value; };   // Azure and Ollama are records
//     const core::json::Union<Provider>& json_union(core::json::Tag<Provider>);
//     ... static const auto u = core::json::Union<Provider>("Provider", "type", &Provider::value)
//             .alternative<Azure>("azure").alternative<Ollama>("ollama", {"old_ollama"});
//
// Thread-safety: descriptors are immutable once built (build them as function-local statics); reading and
// writing are pure and may run on any thread; schema caches are per thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/codec.h"
#include "core/json/json_fwd.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace core::json {

// Unqualified calls below find the descriptors next to their types; these declarations only make the names known.
void json_record() = delete;
void json_enum() = delete;
void json_union() = delete;

// ---------------------------------------------------------------------------------------------------------------
// Type-erased field and record definitions (the decode/encode/schema loops live in record.cpp).

class FieldDef {
public:
    virtual ~FieldDef() = default;

    const std::string& key() const { return key_; }
    const std::string& description() const { return description_; }

    virtual bool read(Reader& reader, void* record) const = 0;
    virtual void write(Writer& writer, const void* record) const = 0;
    // False when the field is left out of the output for this record.
    virtual bool written(const void* record) const = 0;
    // Key absent: gives the field its absent value. False when the field is required.
    virtual bool take_absent(void* record) const = 0;
    // Whether an absent key is allowed (optional or defaulted).
    virtual bool may_be_absent() const = 0;
    // Whether the field has a default value (what the positional form gives a field it leaves off).
    virtual bool has_default() const = 0;
    // The field's schema (description not included) and whether the schema lists it as required.
    virtual void schema(SchemaBuilder& builder, Json& out) const = 0;
    virtual bool schema_inline() const = 0;
    virtual bool schema_required() const = 0;
    // The declared default as JSON text (for the schema's "default"); empty when the field has none.
    virtual std::string default_text() const = 0;

protected:
    std::string key_;
    std::string description_;
};

class RecordDef {
public:
    RecordDef(std::string name, std::vector<std::shared_ptr<const FieldDef>> fields);
    RecordDef(const RecordDef&) = delete;
    RecordDef& operator=(const RecordDef&) = delete;
    RecordDef(RecordDef&&) = default;
    virtual ~RecordDef() = default;

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::vector<std::shared_ptr<const FieldDef>>& fields() const { return fields_; }

    // The object form or the positional (array) form.
    bool read(Reader& reader, void* record) const;
    // The members of an object whose `{` was consumed, up to and excluding `}`.
    bool read_members(Reader& reader, void* record) const;
    // The elements of an array whose `[` was consumed, one per field, up to and excluding `]`.
    bool read_positional(Reader& reader, void* record) const;
    void write(Writer& writer, const void* record) const;
    // The fields only, into an object the caller opened.
    void write_members(Writer& writer, const void* record) const;

    // The object schema of the record's fields (the body stored under "$defs").
    void schema_body(SchemaBuilder& builder, Json& out) const;
    // The complete schema with the record at its root: "$schema", "title", "$defs"…, built once per thread and
    // shared afterwards.
    const std::shared_ptr<const Json>& root_schema() const;

    // "struct <Name>" and "struct <Name> with <N> elements".
    std::string expecting() const;
    std::string expecting_length() const;

protected:
    void set_description(std::string text) { description_ = std::move(text); }

private:
    int find(std::string_view key) const;

    std::string name_;
    std::string description_;
    std::vector<std::shared_ptr<const FieldDef>> fields_;
};

// ---------------------------------------------------------------------------------------------------------------
// Fields of a record type T.

template <class T, class M>
class MemberField final : public FieldDef {
public:
    using ReadFn = std::function<bool(Reader&, M&)>;
    using WriteFn = std::function<void(Writer&, const M&)>;
    using SchemaHook = std::function<void(Json&)>;

    enum class Absent { Required, KeepInitial, Value, NotSet };

    MemberField(std::string_view key, M T::*member) : member_(member) { key_ = std::string(key); }

    bool read(Reader& reader, void* record) const override {
        M& target = static_cast<T*>(record)->*member_;
        if (read_fn_) return read_fn_(reader, target);
        return Codec<M>::read(reader, target);
    }
    void write(Writer& writer, const void* record) const override {
        const M& source = static_cast<const T*>(record)->*member_;
        if (write_fn_) write_fn_(writer, source);
        else Codec<M>::write(writer, source);
    }
    bool written(const void* record) const override {
        if (never_written_) return false;
        if constexpr (is_optional_codec<M>) {
            if (skip_if_absent_) return (static_cast<const T*>(record)->*member_).has_value();
        }
        return true;
    }
    bool take_absent(void* record) const override {
        M& target = static_cast<T*>(record)->*member_;
        switch (absent_) {
        case Absent::Required:
            return false;
        case Absent::KeepInitial:
            return true;
        case Absent::Value:
            target = default_fn_();
            return true;
        case Absent::NotSet:
            if constexpr (is_optional_codec<M>) target.reset();
            return true;
        }
        return false;
    }
    bool may_be_absent() const override { return absent_ != Absent::Required; }
    bool has_default() const override { return absent_ == Absent::KeepInitial || absent_ == Absent::Value; }
    void schema(SchemaBuilder& builder, Json& out) const override {
        if (schema_fn_) schema_fn_(out);
        else Codec<M>::schema(builder, out);
    }
    bool schema_inline() const override { return static_cast<bool>(schema_fn_); }
    bool schema_required() const override { return schema_fn_ || absent_ == Absent::Required; }
    std::string default_text() const override {
        std::string out;
        Writer writer(out);
        if (absent_ == Absent::Value) {
            write_member(writer, default_fn_());
        } else if (absent_ == Absent::KeepInitial) {
            if constexpr (std::is_default_constructible_v<T>) write_member(writer, T{}.*member_);
        }
        return out;
    }

    M T::*member_;
    Absent absent_ = is_optional_codec<M> ? Absent::NotSet : Absent::Required;
    std::function<M()> default_fn_;
    bool skip_if_absent_ = false;
    bool never_written_ = false;
    ReadFn read_fn_;
    WriteFn write_fn_;
    SchemaHook schema_fn_;

    void set_description(std::string text) { description_ = std::move(text); }

private:
    void write_member(Writer& writer, const M& value) const {
        if (write_fn_) write_fn_(writer, value);
        else Codec<M>::write(writer, value);
    }
};

// Builder returned by `field()`; each call configures the field and returns it for chaining.
template <class T, class M>
class FieldSpec {
public:
    FieldSpec(std::string_view key, M T::*member) : field_(std::make_shared<MemberField<T, M>>(key, member)) {}

    // The field's documentation: the "description" of its schema.
    FieldSpec&& describe(std::string text) && {
        field_->set_description(std::move(text));
        return std::move(*this);
    }
    // Absent key: the member keeps what the record's default constructor gave it.
    FieldSpec&& or_default() && {
        field_->absent_ = MemberField<T, M>::Absent::KeepInitial;
        return std::move(*this);
    }
    // Absent key: the member takes `value`.
    template <class V>
        requires std::constructible_from<M, V>
    FieldSpec&& or_default(V value) && {
        field_->absent_ = MemberField<T, M>::Absent::Value;
        field_->default_fn_ = [v = M(std::move(value))] { return v; };
        return std::move(*this);
    }
    // Absent key: the member takes `make()`.
    FieldSpec&& or_default_with(std::function<M()> make) && {
        field_->absent_ = MemberField<T, M>::Absent::Value;
        field_->default_fn_ = std::move(make);
        return std::move(*this);
    }
    // An optional that is not set is left out of the output instead of written as null.
    FieldSpec&& skip_if_absent() &&
        requires is_optional_codec<M>
    {
        field_->skip_if_absent_ = true;
        return std::move(*this);
    }
    // Read like any field but never written.
    FieldSpec&& never_written() && {
        field_->never_written_ = true;
        return std::move(*this);
    }
    // Custom codec of this field (the record's other fields keep theirs).
    FieldSpec&& read_with(typename MemberField<T, M>::ReadFn fn) && {
        field_->read_fn_ = std::move(fn);
        return std::move(*this);
    }
    FieldSpec&& write_with(typename MemberField<T, M>::WriteFn fn) && {
        field_->write_fn_ = std::move(fn);
        return std::move(*this);
    }
    // Custom schema of this field: `fn` fills the schema; it is placed inline and listed as required.
    FieldSpec&& schema_with(std::function<void(Json&)> fn) && {
        field_->schema_fn_ = std::move(fn);
        return std::move(*this);
    }

    std::shared_ptr<const FieldDef> release() && { return std::move(field_); }

private:
    std::shared_ptr<MemberField<T, M>> field_;
};

template <class T, class M>
FieldSpec<T, M> field(std::string_view key, M T::*member) {
    return FieldSpec<T, M>(key, member);
}

template <class T>
class Record : public RecordDef {
public:
    template <class... Ms>
    explicit Record(std::string name, FieldSpec<T, Ms>&&... fields)
        : RecordDef(std::move(name), {std::move(fields).release()...}) {}

    // The record's own documentation: the "description" at the root of its schema.
    Record&& describe(std::string text) && {
        set_description(std::move(text));
        return std::move(*this);
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Enumerations written as text.

class EnumDef {
public:
    struct Entry {
        std::int64_t value;
        std::string name;
        std::vector<std::string> aliases;
    };
    EnumDef(std::string name, std::vector<Entry> entries);
    virtual ~EnumDef() = default;

    const std::string& name() const { return name_; }
    bool read(Reader& reader, std::int64_t& value) const;
    void write(Writer& writer, std::int64_t value) const;
    void schema(SchemaBuilder& builder, Json& out) const;
    // The stored name of a value (empty when the value has none).
    std::string_view name_of(std::int64_t value) const;

private:
    const Entry* find(std::string_view text) const;
    bool unknown_variant(Reader& reader, std::string_view text) const;

    std::string name_;
    std::vector<Entry> entries_;
};

template <class E>
    requires std::is_enum_v<E>
class Enum : public EnumDef {
public:
    struct Item {
        E value;
        std::string name;
        std::vector<std::string> aliases = {};
    };
    Enum(std::string name, std::initializer_list<Item> items) : EnumDef(std::move(name), convert(items)) {}

    std::string_view name_of(E value) const { return EnumDef::name_of(static_cast<std::int64_t>(value)); }

private:
    static std::vector<Entry> convert(std::initializer_list<Item> items) {
        std::vector<Entry> out;
        for (const auto& item : items) out.push_back({static_cast<std::int64_t>(item.value), item.name, item.aliases});
        return out;
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Variants tagged by a key.

class UnionDef {
public:
    struct Alternative {
        std::string tag;
        std::vector<std::string> aliases;
        const RecordDef* record;
        std::size_t index;  // position in the variant
    };
    UnionDef(std::string name, std::string tag_key) : name_(std::move(name)), tag_key_(std::move(tag_key)) {}
    virtual ~UnionDef() = default;

    const std::string& name() const { return name_; }
    const std::string& tag_key() const { return tag_key_; }
    bool read(Reader& reader, void* object) const;
    void write(Writer& writer, const void* object) const;
    void schema(SchemaBuilder& builder, Json& out) const;

protected:
    // The active alternative of `object` and its address; a fresh alternative `index`, returning its address.
    virtual std::size_t active(const void* object, const void** alternative) const = 0;
    virtual void* emplace(void* object, std::size_t index) const = 0;

    std::vector<Alternative> alternatives_;

private:
    const Alternative* find(std::string_view tag) const;
    bool read_tag(Reader& reader, const Alternative*& found) const;

    std::string name_;
    std::string tag_key_;
};

template <class T>
class Union : public UnionDef {
public:
    // T holds its variant in `member`.
    template <class V>
    Union(std::string name, std::string tag_key, V T::*member) : UnionDef(std::move(name), std::move(tag_key)) {
        get_ = [member](void* object) -> void* { return &(static_cast<T*>(object)->*member); };
        init<V>();
    }
    // T is itself the variant.
    Union(std::string name, std::string tag_key)
        requires requires { std::variant_size<T>::value; }
        : UnionDef(std::move(name), std::move(tag_key)) {
        get_ = [](void* object) -> void* { return object; };
        init<T>();
    }

    // Alternative `A` (a described record) is stored with tag `tag`; `aliases` are accepted when reading.
    template <class A>
    Union&& alternative(std::string tag, std::vector<std::string> aliases = {}) && {
        alternatives_.push_back({std::move(tag), std::move(aliases), &json_record(Tag<A>{}), index_of_(typeid(A))});
        return std::move(*this);
    }

private:
    template <class V>
    void init() {
        constexpr std::size_t n = std::variant_size_v<V>;
        active_ = [](const void* variant, const void** alternative) -> std::size_t {
            const V& v = *static_cast<const V*>(variant);
            std::visit([&](const auto& alt) { *alternative = &alt; }, v);
            return v.index();
        };
        emplace_ = [](void* variant, std::size_t index) -> void* {
            return emplace_index(*static_cast<V*>(variant), index, std::make_index_sequence<n>{});
        };
        index_of_ = [](const std::type_info& type) {
            return find_index<V>(type, std::make_index_sequence<n>{});
        };
    }
    template <class V, std::size_t... I>
    static void* emplace_index(V& v, std::size_t index, std::index_sequence<I...>) {
        void* out = nullptr;
        (void)((I == index ? (out = &v.template emplace<I>(), true) : false) || ...);
        return out;
    }
    template <class V, std::size_t... I>
    static std::size_t find_index(const std::type_info& type, std::index_sequence<I...>) {
        std::size_t out = sizeof...(I);
        (void)((typeid(std::variant_alternative_t<I, V>) == type ? (out = I, true) : false) || ...);
        return out;
    }

    std::size_t active(const void* object, const void** alternative) const override {
        return active_(get_(const_cast<void*>(object)), alternative);
    }
    void* emplace(void* object, std::size_t index) const override { return emplace_(get_(object), index); }

    std::function<void*(void*)> get_;
    std::size_t (*active_)(const void*, const void**) = nullptr;
    void* (*emplace_)(void*, std::size_t) = nullptr;
    std::size_t (*index_of_)(const std::type_info&) = nullptr;
};

// ---------------------------------------------------------------------------------------------------------------
// Codecs of described types.

template <class T>
concept DescribedRecord = requires { { json_record(Tag<T>{}) } -> std::convertible_to<const RecordDef&>; };
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { { json_enum(Tag<T>{}) } -> std::convertible_to<const EnumDef&>; };
template <class T>
concept DescribedUnion = requires { { json_union(Tag<T>{}) } -> std::convertible_to<const UnionDef&>; };

template <DescribedRecord T>
struct Codec<T> {
    static const RecordDef& def() { return json_record(Tag<T>{}); }
    static bool read(Reader& r, T& out) {
        // Fields left absent take the record's own defaults, not what an enclosing initialiser put there.
        out = T{};
        return def().read(r, &out);
    }
    static void write(Writer& w, const T& v) { def().write(w, &v); }
    static void schema(SchemaBuilder& b, Json& out);
};

template <DescribedEnum E>
struct Codec<E> {
    static const EnumDef& def() { return json_enum(Tag<E>{}); }
    static bool read(Reader& r, E& out) {
        std::int64_t value = 0;
        if (!def().read(r, value)) return false;
        out = static_cast<E>(value);
        return true;
    }
    static void write(Writer& w, const E& v) { def().write(w, static_cast<std::int64_t>(v)); }
    static void schema(SchemaBuilder& b, Json& out) { def().schema(b, out); }
};

template <DescribedUnion U>
struct Codec<U> {
    static const UnionDef& def() { return json_union(Tag<U>{}); }
    static bool read(Reader& r, U& out) { return def().read(r, &out); }
    static void write(Writer& w, const U& v) { def().write(w, &v); }
    static void schema(SchemaBuilder& b, Json& out) { def().schema(b, out); }
};

// Schema of a record used inside another: a reference into the root's "$defs" (schema.cpp).
void record_schema_reference(SchemaBuilder& builder, const RecordDef& record, Json& out);

template <DescribedRecord T>
void Codec<T>::schema(SchemaBuilder& b, Json& out) {
    record_schema_reference(b, def(), out);
}

// ---------------------------------------------------------------------------------------------------------------
// Entry points.

namespace detail {
// The canonical text of a value tree (compact, keys in byte order), which the record readers read back.
std::string canonical_text(const Json& value);
// Parses text that the writer produced into a tree in document order.
void text_to_tree(std::string_view text, Json& out);
}  // namespace detail

// Reads one T from a whole document: leading and trailing white space allowed, anything else after it fails.
template <Encodable T>
core::Result<T> parse_record(std::string_view text, const CodecContext* context = nullptr) {
    Reader reader(text, Source::Text, context);
    T value{};
    if (Codec<T>::read(reader, value) && reader.finish()) return value;
    return std::unexpected(reader.error());
}

// Reads one T from an already parsed value: members are met in ascending key order, errors have no position.
template <Encodable T>
core::Result<T> record_from_json(const Json& value, const CodecContext* context = nullptr) {
    const std::string text = detail::canonical_text(value);
    Reader reader(text, Source::Value, context);
    T out{};
    if (Codec<T>::read(reader, out) && reader.finish()) return out;
    return std::unexpected(reader.error());
}

// Writes a record (or a list, map, enumeration… of them): keys in declaration order.
template <Encodable T>
std::string write_record(const T& value, Style style = Style::Compact, const CodecContext* context = nullptr) {
    std::string out;
    Writer writer(out, style, context);
    Codec<T>::write(writer, value);
    return out;
}

// The record as a value tree whose objects keep declaration order (write it with `write_record(const Json&)`).
template <Encodable T, class J = Json>
J record_to_json(const T& value, const CodecContext* context = nullptr) {
    J out;
    detail::text_to_tree(write_record(value, Style::Compact, context), out);
    return out;
}

// The JSON Schema (draft 2020-12) of a record type, built once per thread; later calls on the thread return the
// same object, which stays valid for as long as any holder of `shared_schema_for` keeps it.
template <DescribedRecord T>
const Json& schema_for() {
    return *json_record(Tag<T>{}).root_schema();
}
template <DescribedRecord T>
std::shared_ptr<const Json> shared_schema_for() {
    return json_record(Tag<T>{}).root_schema();
}

}  // namespace core::json
