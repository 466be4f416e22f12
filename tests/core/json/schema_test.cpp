// Argument schemas generated from record descriptors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "example_records.h"

namespace {

using namespace json_examples;
using core::json::schema_for;
using core::json::write_sorted;

TEST(Schema, ScalarsOptionalsAndListsAreInline) {
    EXPECT_EQ(write_sorted(schema_for<ReadRequest>()),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","description":"Reads a document.",)"
              R"("properties":{"page_list":{"items":{"format":"uint","minimum":0,"type":"integer"},)"
              R"("nullable":true,"type":"array"},"pages":{"description":"Pages to read, e.g. \"1-3\"",)"
              R"("nullable":true,"type":"string"},"path":{"description":"Path of the file","type":"string"},)"
              R"("quality":{"format":"uint8","maximum":255,"minimum":0,"nullable":true,"type":"integer"},)"
              R"("scale":{"format":"double","nullable":true,"type":"number"}},"required":["path"],)"
              R"("title":"ReadRequest","type":"object"})");
}

TEST(Schema, NestedRecordsAreReferencedFromDefs) {
    EXPECT_EQ(write_sorted(schema_for<ModelEntry>()),
              R"({"$defs":{"Capabilities":{"properties":{"max_context_window":{"format":"uint32","minimum":0,)"
              R"("nullable":true,"type":"integer"},"supports_reasoning":{"default":false,"type":"boolean"}},)"
              R"("type":"object"},"Provider":{"oneOf":[{"properties":{"api_key":{"type":"string"},)"
              R"("api_version":{"default":"2025-01-01-preview","type":"string"},)"
              R"("base_url":{"type":"string"},"type":{"const":"azure_open_a_i","type":"string"}},)"
              R"("required":["base_url","api_key","type"],"type":"object"},{"properties":{"api_key":)"
              R"({"nullable":true,"type":"string"},"base_url":{"default":"http://localhost:1234/v1",)"
              R"("type":"string"},"type":{"const":"lm_studio",)"
              R"("type":"string"}},"required":["type"],"type":"object"}]}},)"
              R"("$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"capabilities":)"
              R"({"anyOf":[{"$ref":"#/$defs/Capabilities"},{"const":null,"nullable":true}],)"
              R"("description":"What the model can do"},"id":{"type":"string"},)"
              R"("provider_config":{"$ref":"#/$defs/Provider"}},"required":["id","provider_config"],)"
              R"("title":"ModelEntry","type":"object"})");
}

struct Cell {
    std::int32_t x = 0;
};
const core::json::Record<Cell>& json_record(core::json::Tag<Cell>) {
    static const core::json::Record<Cell> record("Cell/v2~x", core::json::field("x", &Cell::x));
    return record;
}

struct Ordered {
    std::string zeta;
    std::int32_t alpha = 0;
    std::optional<core::Json> extra;
    std::vector<Selection> items;
    std::optional<Priority> priority;
    std::optional<Cell> cell;
    std::optional<std::string> note = "n";
};
const core::json::Record<Ordered>& json_record(core::json::Tag<Ordered>) {
    using core::json::field;
    static const core::json::Record<Ordered> record(
        "Ordered", field("zeta", &Ordered::zeta), field("alpha", &Ordered::alpha),
        field("extra", &Ordered::extra).describe("Anything").schema_with([](core::Json& out) {
            out = {{"type", "object"}, {"properties", {{"text", {{"type", {"string", "null"}}}}}}};
        }),
        field("items", &Ordered::items).or_default(), field("priority", &Ordered::priority),
        field("cell", &Ordered::cell), field("note", &Ordered::note).or_default(std::nullopt));
    return record;
}

TEST(Schema, RequiredKeepsDeclaredOrderAndCustomSchemasAreRequired) {
    const core::Json& schema = schema_for<Ordered>();
    EXPECT_EQ(write_sorted(schema["required"]), R"(["zeta","alpha","extra"])");
    // A custom schema is placed as given, except that null types take the nullable form too.
    EXPECT_EQ(write_sorted(schema["properties"]["extra"]),
              R"({"description":"Anything","properties":{"text":{"nullable":true,"type":"string"}},"type":"object"})");
    EXPECT_EQ(write_sorted(schema["properties"]["alpha"]), R"({"format":"int32","type":"integer"})");
    EXPECT_EQ(write_sorted(schema["properties"]["items"]),
              R"({"default":[],"items":{"$ref":"#/$defs/Selection"},"type":"array"})");
    EXPECT_EQ(write_sorted(schema["properties"]["priority"]),
              R"({"anyOf":[{"$ref":"#/$defs/Priority"},{"const":null,"nullable":true}]})");
    EXPECT_EQ(write_sorted(schema["$defs"]["Priority"]), R"({"enum":["low","normal","high"],"type":"string"})");
    // Names are escaped as pointer segments in references.
    EXPECT_EQ(write_sorted(schema["properties"]["cell"]["anyOf"][0]), R"({"$ref":"#/$defs/Cell~1v2~0x"})");
    EXPECT_TRUE(schema["$defs"].contains("Cell/v2~x"));
    // A declared default that is "not set" shows as null.
    EXPECT_EQ(write_sorted(schema["properties"]["note"]), R"({"default":null,"nullable":true,"type":"string"})");
}

struct NoArguments {};
const core::json::Record<NoArguments>& json_record(core::json::Tag<NoArguments>) {
    static const core::json::Record<NoArguments> record("NoArguments");
    return record;
}

TEST(Schema, KeysWithNothingToHoldAreLeftOut) {
    // No field: neither "properties" nor "required"; only optional fields: no "required".
    EXPECT_EQ(write_sorted(schema_for<NoArguments>()),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"NoArguments","type":"object"})");
    EXPECT_EQ(write_sorted(schema_for<Capabilities>()),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"max_context_window":)"
              R"({"format":"uint32","minimum":0,"nullable":true,"type":"integer"},"supports_reasoning":)"
              R"({"default":false,"type":"boolean"}},"title":"Capabilities","type":"object"})");
}

TEST(Schema, EachThreadBuildsItsCopyOnceAndSharesIt) {
    const core::Json* first = &schema_for<ReadRequest>();
    EXPECT_EQ(first, &schema_for<ReadRequest>());
    EXPECT_EQ(first, core::json::shared_schema_for<ReadRequest>().get());
    bool shared_across_threads = true;
    std::string other_text;
    std::thread([&] {
        const core::Json* own = &schema_for<ReadRequest>();
        shared_across_threads = own == first;
        other_text = write_sorted(*own);
    }).join();
    EXPECT_FALSE(shared_across_threads);
    EXPECT_EQ(write_sorted(*first), other_text);
}

}  // namespace
