/*
 * Builds JSON Schema trees for described records, enums and unions in two passes. During the build
 * an optional value is marked by adding null to its type or enum, or by an "anyOf" with a null
 * branch; once the root has its "$defs", a single walk turns the null types into "nullable". One
 * SchemaBuilder per root stores the bodies of named types and hands back a "$ref" to them. The
 * root record's own body is written inline, and the finished tree is cached per thread.
 */
#include "core/json/schema.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/codec.h"
#include "core/json/reader.h"
#include "core/json/record.h"

namespace core::json {
namespace {

constexpr const char* kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

void integer(Json& out, const char* format, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
    out = Json::object();
    out["type"] = "integer";
    out["format"] = format;
    if (minimum) out["minimum"] = *minimum;
    if (maximum) out["maximum"] = *maximum;
}

// Looks for null spelled out at this level: the schema true, a "type", a "const" or an "enum". It
// does not follow "$ref" or look inside combinators, so false means that no null was found here,
// not that null is rejected.
bool admits_null(const Json& schema) {
    if (!schema.is_object()) return schema.is_boolean() && schema.get<bool>();
    if (auto type = schema.find("type"); type != schema.end()) {
        if (*type == "null") return true;
        if (type->is_array())
            for (const auto& entry : *type)
                if (entry == "null") return true;
    }
    if (auto constant = schema.find("const"); constant != schema.end() && constant->is_null()) return true;
    if (auto values = schema.find("enum"); values != schema.end() && values->is_array())
        for (const auto& value : *values)
            if (value.is_null()) return true;
    return false;
}

// First stage of an optional kind: the schema also admits null.
void widen_to_null(Json& schema) {
    if (!schema.is_object()) return;
    // A bare "anyOf" with a member that admits null is what an earlier call leaves behind for a
    // reference, so widening twice does not wrap twice.
    if (schema.size() == 1 && schema.contains("anyOf") && schema["anyOf"].is_array()) {
        for (const auto& member : schema["anyOf"])
            if (admits_null(member)) return;
    }
    // A value has to pass every keyword of a schema, so a null added to "type" beside one of these
    // could still be rejected. The whole schema becomes one branch instead: {"$ref": R} turns into
    // {"anyOf": [{"$ref": R}, {"type": "null"}]}.
    for (const char* combinator : {"if", "allOf", "anyOf", "oneOf", "$ref"}) {
        if (schema.contains(combinator)) {
            schema = Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
            return;
        }
    }
    if (auto type = schema.find("type"); type != schema.end()) {
        if (type->is_string() && *type != "null") {
            *type = Json::array({*type, "null"});
        } else if (type->is_array()) {
            bool has_null = false;
            for (const auto& entry : *type) has_null = has_null || entry == "null";
            if (!has_null) type->push_back("null");
        }
    }
    // Widening the type is not enough when the value is pinned as well: "const": "a" would still
    // reject null, so it becomes "enum": ["a", null]. The value is moved out first because the
    // erase invalidates the iterator.
    if (auto constant = schema.find("const"); constant != schema.end() && !constant->is_null()) {
        Json value = std::move(*constant);
        schema.erase("const");
        schema["enum"] = Json::array({std::move(value), nullptr});
    } else if (auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
        bool has_null = false;
        for (const auto& value : *values) has_null = has_null || value.is_null();
        if (!has_null) values->push_back(nullptr);
    }
}

// Second stage, over the whole document: a type that admits null becomes "nullable": true.
void rewrite_nullable(Json& schema) {
    if (!schema.is_object()) return;
    // ["string", "null"] becomes "string", and ["string", "integer", "null"] keeps an array of
    // two. A lone "null" leaves no type to name, so "const": null replaces it. All three gain
    // "nullable": true.
    if (auto type = schema.find("type"); type != schema.end()) {
        bool only_null = *type == "null";
        bool has_null = only_null;
        if (type->is_array()) {
            Json kept = Json::array();
            for (const auto& entry : *type) {
                if (entry == "null") has_null = true;
                else kept.push_back(entry);
            }
            if (has_null) {
                only_null = kept.empty();
                *type = kept.size() == 1 ? kept[0] : kept;
            }
        }
        if (has_null) {
            schema["nullable"] = true;
            if (only_null) {
                schema.erase("type");
                schema["const"] = nullptr;
            }
        }
    }
    // The members of these objects are schemas but the objects themselves are not, so a property
    // that happens to be named "type" is not taken for the keyword. "default", "enum" and "const"
    // are not visited, since they hold data.
    for (const char* key : {"properties", "patternProperties", "$defs", "definitions"}) {
        if (auto members = schema.find(key); members != schema.end() && members->is_object())
            for (auto& member : *members) rewrite_nullable(member);
    }
    for (const char* key : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
        if (auto members = schema.find(key); members != schema.end() && members->is_array())
            for (auto& member : *members) rewrite_nullable(member);
    }
    for (const char* key : {"items", "not", "if", "then", "else", "contains", "additionalProperties", "propertyNames",
                            "additionalItems"}) {
        auto inner = schema.find(key);
        if (inner == schema.end()) continue;
        if (inner->is_array())
            for (auto& member : *inner) rewrite_nullable(member);
        else
            rewrite_nullable(*inner);
    }
}

// A definition's name as a JSON pointer segment.
std::string pointer_segment(std::string_view name) {
    // One pass over the characters, so the tilde of an inserted escape is not escaped again:
    // "a/b~c" gives "a~1b~0c".
    std::string out;
    for (char c : name) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

}  // namespace

SchemaBuilder::SchemaBuilder() : definitions_(std::make_unique<Json>(Json::object())) {}
SchemaBuilder::~SchemaBuilder() = default;

// The name alone identifies a definition: a second type using a taken name gets a reference to the
// first one's body. `build` runs before this returns or not at all, so it may capture by
// reference, and it may call back into this builder for nested types.
void SchemaBuilder::reference(std::string_view name, const std::function<void(SchemaBuilder&, Json&)>& build,
                              Json& out) {
    std::string key(name);
    if (!definitions_->contains(key)) {
        // A placeholder first, so that a record that refers to itself stops here.
        (*definitions_)[key] = Json::object();
        Json body;
        build(*this, body);
        (*definitions_)[key] = std::move(body);
    }
    out = Json::object();
    out["$ref"] = "#/$defs/" + pointer_segment(key);
}

bool SchemaBuilder::has_definitions() const { return !definitions_->empty(); }
Json& SchemaBuilder::definitions() { return *definitions_; }

namespace schema_parts {

void string(SchemaBuilder&, Json& out) { out = {{"type", "string"}}; }
void boolean(SchemaBuilder&, Json& out) { out = {{"type", "boolean"}}; }
void u8(SchemaBuilder&, Json& out) { integer(out, "uint8", 0, 255); }
void u16(SchemaBuilder&, Json& out) { integer(out, "uint16", 0, 65535); }
// From 32 bits up no maximum is written, and signed kinds drop the minimum too, so "format" alone
// tells those limits.
void u32(SchemaBuilder&, Json& out) { integer(out, "uint32", 0, std::nullopt); }
void u64(SchemaBuilder&, Json& out) { integer(out, "uint64", 0, std::nullopt); }
void count(SchemaBuilder&, Json& out) { integer(out, "uint", 0, std::nullopt); }
void i8(SchemaBuilder&, Json& out) { integer(out, "int8", -128, 127); }
void i16(SchemaBuilder&, Json& out) { integer(out, "int16", -32768, 32767); }
void i32(SchemaBuilder&, Json& out) { integer(out, "int32", std::nullopt, std::nullopt); }
void i64(SchemaBuilder&, Json& out) { integer(out, "int64", std::nullopt, std::nullopt); }
void f32(SchemaBuilder&, Json& out) { out = {{"type", "number"}, {"format", "float"}}; }
void f64(SchemaBuilder&, Json& out) { out = {{"type", "number"}, {"format", "double"}}; }
// True accepts every value. It has no keywords, so widen_to_null leaves it as it is, and
// schema_body swaps it for an object when a description or default must be added.
void any(SchemaBuilder&, Json& out) { out = true; }

void array_of(SchemaBuilder& builder, Json& out, SchemaFn item) {
    Json items;
    item(builder, items);
    out = Json::object();
    out["type"] = "array";
    out["items"] = std::move(items);
}

void map_of(SchemaBuilder& builder, Json& out, SchemaFn value) {
    Json values;
    value(builder, values);
    out = Json::object();
    out["type"] = "object";
    out["additionalProperties"] = std::move(values);
}

void nullable(SchemaBuilder& builder, Json& out, SchemaFn inner) {
    inner(builder, out);
    widen_to_null(out);
}

}  // namespace schema_parts

void record_schema_reference(SchemaBuilder& builder, const RecordDef& record, Json& out) {
    builder.reference(
        record.name(), [&record](SchemaBuilder& b, Json& body) { record.schema_body(b, body); }, out);
}

void RecordDef::schema_body(SchemaBuilder& builder, Json& out) const {
    out = Json::object();
    out["type"] = "object";
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& field : fields_) {
        Json schema;
        field->schema(builder, schema);
        const bool has_default = field->has_default() && !field->schema_inline();
        if (!field->description().empty() || has_default) {
            // {} accepts the same values as true but has room for keywords. A "$ref" is already an
            // object, and this dialect allows a description beside it.
            if (!schema.is_object()) schema = Json::object();
            if (!field->description().empty()) schema["description"] = field->description();
            if (has_default) {
                // The default is held as JSON text and parsed here; text that does not parse
                // yields a null default.
                auto value = parse_value(field->default_text());
                schema["default"] = value ? std::move(*value) : Json();
            }
        }
        properties[field->key()] = std::move(schema);
        if (field->schema_required()) required.push_back(field->key());
    }
    // A record without fields has no "properties" at all, not an empty object.
    if (!properties.empty()) out["properties"] = std::move(properties);
    if (!required.empty()) out["required"] = std::move(required);
    if (!description_.empty()) out["description"] = description_;
}

// The returned reference points into this thread's cache, so copy the shared_ptr to keep the
// schema longer or pass it to another thread. Entries are keyed by address, and a RecordDef must
// therefore stay in place while its schema is in use.
const std::shared_ptr<const Json>& RecordDef::root_schema() const {
    // Built once per thread and record type; every later request on the thread shares it.
    thread_local std::unordered_map<const RecordDef*, std::shared_ptr<const Json>> cache;
    auto& slot = cache[this];
    if (!slot) {
        SchemaBuilder builder;
        auto root = std::make_shared<Json>();
        // The root body is not registered in the builder. A record that refers to itself by
        // reference therefore appears twice: inline at the root and once under "$defs", where the
        // recursion ends.
        schema_body(builder, *root);
        if (!root->contains("title")) (*root)["title"] = name_;
        (*root)["$schema"] = kSchemaDialect;
        // Attached before the rewrite, or null types inside the definitions would stay as they
        // are.
        if (builder.has_definitions()) (*root)["$defs"] = std::move(builder.definitions());
        rewrite_nullable(*root);
        slot = std::move(root);
    }
    return slot;
}

// Because callers receive a reference, an optional enum is widened with "anyOf", and the shared
// list of names stays free of null.
void EnumDef::schema(SchemaBuilder& builder, Json& out) const {
    builder.reference(
        name_,
        [this](SchemaBuilder&, Json& body) {
            Json names = Json::array();
            for (const auto& entry : entries_) names.push_back(entry.name);
            body = Json::object();
            body["type"] = "string";
            body["enum"] = std::move(names);
        },
        out);
}

void UnionDef::schema(SchemaBuilder& builder, Json& out) const {
    builder.reference(
        name_,
        [this](SchemaBuilder& b, Json& body) {
            Json choices = Json::array();
            for (const auto& alternative : alternatives_) {
                Json choice;
                // Written inline rather than by reference, because the tag is added to this body
                // and must not end up in the record's shared definition.
                alternative.record->schema_body(b, choice);
                // This also creates "properties" for a record without fields, where schema_body
                // leaves it out. The tag is then made required, so a value without it matches no
                // branch.
                choice["properties"][tag_key_] = Json{{"type", "string"}, {"const", alternative.tag}};
                if (!choice.contains("required")) choice["required"] = Json::array();
                choice["required"].push_back(tag_key_);
                choices.push_back(std::move(choice));
            }
            body = Json::object();
            body["oneOf"] = std::move(choices);
        },
        out);
}

}  // namespace core::json
