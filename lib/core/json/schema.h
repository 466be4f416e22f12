// JSON Schema (draft 2020-12) building for described records, as tool argument schemas are listed.
//
// A record's schema is an object schema: "type" "object", "properties" with each field's schema (plus its
// "description"), "required" listing the required keys in declaration order (left out when none). Nested
// records are stored once under the root's "$defs" and referred to with "$ref"; an optional value is "nullable"
// (an optional record: "anyOf" of its reference and {"const": null, "nullable": true}). Integer kinds carry
// their "format" ("uint", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64") and bounds;
// reals are "number" with format "double" or "float". The root adds "$schema", "title" (the record's name) and its
// "description". Write a schema with `write_sorted` so every object lists its keys in byte order.
//
// Thread-safety: a SchemaBuilder is used by one thread; `schema_for<T>()` (record.h) caches one schema per
// record type and thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/json/json_fwd.h"

namespace core::json {

class SchemaBuilder {
public:
    SchemaBuilder();
    ~SchemaBuilder();
    SchemaBuilder(const SchemaBuilder&) = delete;
    SchemaBuilder& operator=(const SchemaBuilder&) = delete;

    // Sets `out` to {"$ref": "#/$defs/<name>"}, building the definition with `build` the first time.
    void reference(std::string_view name, const std::function<void(SchemaBuilder&, Json&)>& build, Json& out);

    bool has_definitions() const;
    // The "$defs" object collected so far.
    Json& definitions();

private:
    std::unique_ptr<Json> definitions_;
};

}  // namespace core::json
