// The model catalogue's stored form (providers, entries, capabilities, selection), the lookup by identifier and
// the conversion of the older custom-model list.
#include <gtest/gtest.h>

#include "config/ai_models_config.h"
#include "config/legacy_model_conversion.h"
#include "config_test_support.h"

namespace lumora::config {
namespace {

using testing::without_position;

// One row of the provider table. A row fills either written or error and leaves the other empty;
// the loop below takes a non-empty error as the sign that reading must fail.
struct ProviderCase {
    const char* input;
    const char* written;   // normal form written back, or empty when reading fails
    const char* error;     // reader's message without position
};

// Reads each text as a ProviderConfig and, where that succeeds, writes it again, so one row checks
// the defaults, the accepted spellings and the order of the written fields together.
TEST(ModelCatalogue, ProviderReadingAndNormalForm) {
    // The type picks the variant before other fields are judged: a base_url of 5 without a type is
    // reported as a missing type, not as a wrong base_url. The type may still come after other
    // fields. The spelling l_m_studio is read but written as lm_studio, and unknown keys are
    // dropped. In the array form the first element is the type, and the length in the error counts
    // what follows it: one element given, four expected, although api_version has a default in the
    // object form.
    const ProviderCase cases[] = {
        {R"({"type":"ollama"})", R"({"type":"ollama","base_url":"http://localhost:11434/v1"})", ""},
        {R"({"type":"l_m_studio"})", R"({"type":"lm_studio","base_url":"http://localhost:1234/v1"})", ""},
        {R"({"base_url":"u","type":"custom"})",
         R"({"type":"custom","base_url":"u","api_key":null,"auth_header":null,"auth_prefix":null})", ""},
        {R"({"type":"vllm","api_key":null})", R"({"type":"vllm","base_url":"http://localhost:8000/v1","api_key":null})", ""},
        {R"({"type":"azure_open_a_i","base_url":"b","api_key":"k","deployment_name":"d"})",
         R"({"type":"azure_open_a_i","base_url":"b","api_key":"k","deployment_name":"d","api_version":"2025-01-01-preview"})",
         ""},
        {R"({"type":"anthropic","api_key":""})",
         R"({"type":"anthropic","base_url":"https://api.anthropic.com/v1","api_key":"","anthropic_version":"2023-06-01"})",
         ""},
        {R"({"type":"open_a_i","api_key":"k","deployment_name":"skipped","baseUrl":"skipped"})",
         R"({"type":"open_a_i","base_url":"https://api.openai.com/v1","api_key":"k"})", ""},
        {R"(["ollama"])", R"({"type":"ollama","base_url":"http://localhost:11434/v1"})", ""},
        {R"({"type":"Custom","base_url":"u"})", "",
         "unknown variant `Custom`, expected one of `azure_open_a_i`, `open_a_i`, `anthropic`, `ollama`, "
         "`l_m_studio`, `lm_studio`, `vllm`, `custom`"},
        {R"({"type":"custom"})", "", "missing field `base_url`"},
        {R"({"type":"custom","baseUrl":"u"})", "", "missing field `base_url`"},
        {R"({"type":"open_a_i"})", "", "missing field `api_key`"},
        {R"({"type":"azure_open_a_i","base_url":"b","api_key":"k"})", "", "missing field `deployment_name`"},
        {R"({"type":"ollama","base_url":null})", "", "invalid type: null, expected a string"},
        {R"({"base_url":5})", "", "missing field `type`"},
        {R"({"type":"ollama","type":"ollama"})", "", "duplicate field `type`"},
        {R"("ollama")", "", "invalid type: string \"ollama\", expected internally tagged enum ProviderConfig"},
        {R"(["azure_open_a_i","b"])", "",
         "invalid length 1, expected struct variant ProviderConfig::AzureOpenAI with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto provider = core::json::parse_record<ProviderConfig>(c.input);
        // Looks at the first character of the expected error, which is the terminating zero when
        // no failure is expected. The continue matters because the value read below exists only
        // after a successful parse.
        if (*c.error) {
            ASSERT_FALSE(provider.has_value());
            EXPECT_EQ(without_position(provider.error().message()), c.error);
            continue;
        }
        ASSERT_TRUE(provider.has_value()) << provider.error().message();
        EXPECT_EQ(core::json::write_record(*provider), c.written);
    }
}

TEST(ModelCatalogue, EntryCapabilitiesAndSelection) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each row breaks one rule of an otherwise valid entry. The limits are unsigned 32-bit
    // numbers, so 4294967296 is one too many, and 8192.0 is refused although it is a whole number,
    // because a decimal point makes it a floating-point value. A null created_at fails too: its
    // default covers a missing key, not a null.
    const Case rejected[] = {
        {R"({"id":"a","name":"n","provider_config":{"type":"ollama"}})", "missing field `model_id`"},
        {R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"created_at":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"created_at":null})",
         "invalid type: null, expected i64"},
        {R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"capabilities":{"max_context_window":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"capabilities":{"max_output_tokens":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"capabilities":{"max_output_tokens":8192.0}})",
         "invalid type: floating point `8192.0`, expected u32"},
    };
    for (const auto& c : rejected) {
        auto entry = core::json::parse_record<AIModelEntry>(c.json);
        ASSERT_FALSE(entry.has_value()) << c.json;
        EXPECT_EQ(without_position(entry.error().message()), c.error);
    }

    // The accepted counterpart of the rows above: 4294967295 is the largest limit that fits, null
    // is valid for a limit, and created_at is signed, so -5 passes. The unknown key x is ignored
    // and does not come back when the entry is written.
    auto entry = core::json::parse_record<AIModelEntry>(
        R"({"x":1,"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama"},"created_at":-5,)"
        R"("capabilities":{"max_context_window":4294967295,"max_output_tokens":null}})");
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    // The written text spells out values the input left out, such as the two false flags,
    // supports_reasoning and the provider's base_url. Comparing whole strings also fixes the order
    // of the fields.
    EXPECT_EQ(core::json::write_record(*entry),
              R"({"id":"a","name":"n","model_id":"m","provider_config":{"type":"ollama","base_url":"http://localhost:11434/v1"},)"
              R"("is_system":false,"is_default":false,"created_at":-5,)"
              R"("capabilities":{"supports_reasoning":false,"max_context_window":4294967295,"max_output_tokens":null}})");

    // A missing selection is the system default; a present one without the flag names a user model.
    auto empty = core::json::parse_record<AIModelsConfig>("{}");
    ASSERT_TRUE(empty.has_value());
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the comma inside the initializer would split the macro's arguments.
    EXPECT_EQ(empty->active_selection, (ActiveModelSelection{"system-gpt-4o", true}));
    // A stored catalogue without the flag counts as not yet converted, while a default-constructed
    // AIModelsConfig has the flag set, as the text written at the end of this test shows. The
    // conversion tests depend on that difference.
    EXPECT_FALSE(empty->v2_migrated);
    auto partial = core::json::parse_record<AIModelsConfig>(R"({"active_selection":{"model_entry_id":"u"}})");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->active_selection, (ActiveModelSelection{"u", false}));
    // The selection as a whole may be missing, but once it is present its model_entry_id is
    // required; it is not filled from the default selection.
    auto bad = core::json::parse_record<AIModelsConfig>(R"({"active_selection":{}})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(without_position(bad.error().message()), "missing field `model_entry_id`");

    EXPECT_EQ(core::json::write_record(AIModelsConfig{}),
              R"({"system_models":[],"custom_models":[],"active_selection":{"model_entry_id":"system-gpt-4o",)"
              R"("is_system":true},"local_llm":{},"v2_migrated":true})");
}

TEST(ModelCatalogue, FindModelEntryPrefersSystemThenFirst) {
    AIModelsConfig catalogue;
    EXPECT_EQ(find_model_entry(catalogue, "x"), nullptr);
    // One entry object is changed and pushed again; push_back stores a copy, so later changes
    // leave earlier elements alone. The result is x in both lists, and y twice in the user list
    // under the names user-1 and user-2.
    AIModelEntry entry;
    entry.id = "x";
    entry.name = "system";
    catalogue.system_models.push_back(entry);
    entry.name = "user-1";
    catalogue.custom_models.push_back(entry);
    entry.id = "y";
    catalogue.custom_models.push_back(entry);
    entry.name = "user-2";
    catalogue.custom_models.push_back(entry);

    // The identifier x is in both lists and the system entry wins; y occurs twice in the user list
    // and the earlier one wins. Identifiers are compared with case, so X finds nothing.
    EXPECT_EQ(find_model_entry(catalogue, "x")->name, "system");
    EXPECT_EQ(find_model_entry(catalogue, "y")->name, "user-1");
    EXPECT_EQ(find_model_entry(catalogue, "X"), nullptr);
    EXPECT_EQ(find_model_entry(catalogue, ""), nullptr);
}

// Builds a record of the older list whose name and model_id are derived from the id, so a row's
// expected values can be told from its id: "a" gives "model-a".
CustomAIModel older(std::string id, CustomModelProvider provider, std::string endpoint, std::string key) {
    CustomAIModel m;
    m.id = std::move(id);
    // Reads m.id rather than the parameter, which was moved from on the line before and no longer
    // has a dependable value.
    m.name = "name-" + m.id;
    m.provider = provider;
    m.endpoint = std::move(endpoint);
    m.api_key = std::move(key);
    m.model_id = "model-" + m.id;
    m.created_at = 1234;
    return m;
}

TEST(ModelCatalogue, OlderModelsBecomeCatalogueEntries) {
    using P = ProviderConfig;
    struct Case {
        CustomAIModel model;
        P::Variant expected;
    };
    // Request paths are cut from the older endpoints and a bare host gains /v1, except for Azure,
    // where everything from /openai/deployments on goes and nothing is added. The Azure deployment
    // name comes from the model_id, "model-a", and not from the "dep" in the address. The versions
    // for Azure and Anthropic are filled in by the conversion.
    const Case cases[] = {
        {older("o", CustomModelProvider::OpenAI, "https://h/v1/chat/completions/", "k1"), P::OpenAI{"https://h/v1", "k1"}},
        {older("o2", CustomModelProvider::OpenAI, "https://h", ""), P::OpenAI{"https://h/v1", ""}},
        {older("a", CustomModelProvider::Azure, "https://r.example/openai/deployments/dep/chat", "k2"),
         P::AzureOpenAI{"https://r.example", "k2", "model-a", "2025-01-01-preview"}},
        {older("n", CustomModelProvider::Anthropic, "https://h/v1/messages", "k3"), P::Anthropic{"https://h/v1", "k3", "2023-06-01"}},
        {older("c", CustomModelProvider::Custom, "http://lan:9000", ""), P::Custom{"http://lan:9000/v1", {}, {}, {}}},
        {older("c2", CustomModelProvider::Custom, "http://lan:9000/v1/", "k4"), P::Custom{"http://lan:9000/v1", "k4", {}, {}}},
    };
    for (const auto& c : cases) {
        AIModelEntry entry = convert_legacy_model(c.model);
        SCOPED_TRACE(c.model.id);
        // Comparing the variants checks the chosen alternative as well as its fields; two
        // different alternatives never compare equal, even with the same texts inside.
        EXPECT_EQ(entry.provider_config.value, c.expected);
        EXPECT_EQ(entry.id, c.model.id);
        EXPECT_EQ(entry.model_id, c.model.model_id);
        EXPECT_EQ(entry.created_at, 1234);
        EXPECT_FALSE(entry.is_system);
        EXPECT_EQ(entry.capabilities, ModelCapabilities{});
    }
}

TEST(ModelCatalogue, ConversionRebuildsSelectionAndKeepsExistingCatalogues) {
    // This older section is shared by the steps below and changed between them. Its model u1 stays
    // in the list throughout; what varies is the default's type and id.
    CustomModelsConfig legacy;
    legacy.models.push_back(older("u1", CustomModelProvider::OpenAI, "https://h", "k"));
    legacy.default_model_type = DefaultModelType::Custom;
    legacy.default_model_id = "u1";

    // A catalogue never converted: system list emptied, user list rebuilt, selection from the older default.
    AIModelsConfig fresh;
    // The flag has to be cleared by hand, since a default-constructed catalogue counts as
    // converted and would be left alone.
    fresh.v2_migrated = false;
    EXPECT_TRUE(convert_legacy_custom_models(fresh, legacy));
    EXPECT_TRUE(fresh.v2_migrated);
    ASSERT_EQ(fresh.custom_models.size(), 1u);
    EXPECT_EQ(fresh.active_selection, (ActiveModelSelection{"u1", false}));

    legacy.default_model_type = DefaultModelType::System;
    legacy.default_model_id = "gpt-4o";
    AIModelsConfig system_default;
    system_default.v2_migrated = false;
    convert_legacy_custom_models(system_default, legacy);
    // A default of type System carries the bare model name, so the conversion adds the prefix of
    // the catalogue's identifiers: gpt-4o becomes system-gpt-4o.
    EXPECT_EQ(system_default.active_selection, (ActiveModelSelection{"system-gpt-4o", true}));

    // The record default of the older section names no model: the default selection stays.
    legacy.default_model_id.clear();
    AIModelsConfig unnamed;
    unnamed.v2_migrated = false;
    // Starts from a selection that differs from the default, so the check below can tell a
    // selection set to the default from one that was left untouched.
    unnamed.active_selection = {"system-", true};
    convert_legacy_custom_models(unnamed, legacy);
    EXPECT_EQ(unnamed.active_selection, ActiveModelSelection{});

    // A catalogue that already holds the user's models is not replaced when only its flag is missing.
    AIModelsConfig existing;
    existing.v2_migrated = false;
    AIModelEntry mine;
    mine.id = "mine";
    existing.custom_models.push_back(mine);
    existing.active_selection = {"mine", false};
    // The copy is taken before the conversion and then given the flag, so comparing whole
    // catalogues shows that the flag is the one difference.
    AIModelsConfig before = existing;
    convert_legacy_custom_models(existing, legacy);
    before.v2_migrated = true;
    EXPECT_EQ(existing, before);

    // System models alone (they come from the remote configuration) do not stop the older models' conversion.
    legacy.default_model_type = DefaultModelType::Custom;
    legacy.default_model_id = "u1";
    AIModelEntry system_entry;
    system_entry.id = "system-gpt-4o";
    system_entry.is_system = true;
    AIModelsConfig system_only;
    system_only.v2_migrated = false;
    system_only.system_models.push_back(system_entry);
    EXPECT_TRUE(convert_legacy_custom_models(system_only, legacy));
    EXPECT_TRUE(system_only.v2_migrated);
    ASSERT_EQ(system_only.custom_models.size(), 1u);
    EXPECT_EQ(system_only.custom_models[0].id, "u1");
    EXPECT_TRUE(system_only.system_models.empty());   // refilled by the remote configuration
    EXPECT_EQ(system_only.active_selection, (ActiveModelSelection{"u1", false}));

    // With no older model to convert, system models and their selection stay.
    AIModelsConfig system_nothing_older;
    system_nothing_older.v2_migrated = false;
    system_nothing_older.system_models.push_back(system_entry);
    system_nothing_older.active_selection = {"system-gpt-4o", true};
    AIModelsConfig kept = system_nothing_older;
    // Unlike the case before, the older section is empty, so there is no user list to build and
    // the system list is not cleared.
    convert_legacy_custom_models(system_nothing_older, CustomModelsConfig{});
    kept.v2_migrated = true;
    EXPECT_EQ(system_nothing_older, kept);

    // Already converted: nothing changes.
    AIModelsConfig converted;
    // The older section still holds u1, so it is the flag alone that stops the conversion here,
    // and the false answer reports that nothing was done.
    EXPECT_FALSE(convert_legacy_custom_models(converted, legacy));
    EXPECT_EQ(converted, AIModelsConfig{});
}

}  // namespace
}  // namespace lumora::config
