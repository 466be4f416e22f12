// Reading the remote configuration document and turning published models into catalogue entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "config/remote_config_document.h"
#include "config/remote_config_error.h"

namespace {

using lumora::config::AIModelEntry;
using lumora::config::ModelInfo;
using lumora::config::ProviderConfig;
using lumora::config::parse_remote_config;

// The first model and the top level show how present values are read, the second model shows what
// missing ones become. The unknown member added_later is skipped with its nested content, and a
// null provider reads the same as a missing one.
TEST(RemoteConfigDocument, ReadsEveryFieldAndTheDefaultsOfMissingOnes) {
    auto doc = parse_remote_config(R"({
        "models": [
            {"id": "gpt-4o", "name": "GPT-4o", "supports_reasoning": false, "supports_vision": true,
             "supports_tools": true, "max_context_window": 128000, "max_output_tokens": 16384,
             "provider": null, "vip_only": false, "added_later": {"x": [1, 2]}},
            {"id": "claude", "name": "Claude", "provider": "anthropic"}
        ],
        "feature_flags": {"voice": true, "beta": false, "voice": false},
        "rate_limits": {"daily_token_budget": 18446744073709551615},
        "api_keys": {"brave_search_key": "b1", "brave_search_key": "b2"},
        "min_app_version": "1.2.0"
    })");
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // Stops the test when the count is off, since the lines below index into the list.
    ASSERT_EQ(doc->models.size(), 2u);
    EXPECT_EQ(doc->models[0].max_context_window, 128000u);
    EXPECT_TRUE(doc->models[0].supports_vision);
    EXPECT_EQ(doc->models[0].provider, std::nullopt);
    const ModelInfo& claude = doc->models[1];
    EXPECT_EQ(claude.provider, "anthropic");
    EXPECT_FALSE(claude.supports_reasoning);
    EXPECT_EQ(claude.max_context_window, std::nullopt);
    EXPECT_EQ(claude.max_output_tokens, std::nullopt);
    // A name repeated inside a map keeps its last value.
    EXPECT_EQ(doc->feature_flags, (std::map<std::string, bool>{{"beta", false}, {"voice", false}}));
    // Repeated names are allowed here because api_keys is a map with free names. In a record with
    // fixed fields, such as a model, a repeated key is an error, which the next test checks.
    EXPECT_EQ(doc->api_keys.at("brave_search_key"), "b2");
    // The budget in the document is the largest unsigned 64-bit number. It must be read as an
    // integer; a double could not hold it exactly.
    EXPECT_EQ(doc->rate_limits.daily_token_budget, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(doc->rate_limits.vip_user_ids.empty());
    EXPECT_EQ(doc->version, std::nullopt);
}

TEST(RemoteConfigDocument, RejectsDocumentsThatBreakTheReadingRules) {
    // The required members other than models, all valid, so a row that appends them fails for the
    // one fault it puts in front. Rows about one of these members spell the document out instead.
    const std::string rest = R"("feature_flags": {}, "rate_limits": {"daily_token_budget": 1}, "min_app_version": "1")";
    struct Case {
        const char* name;
        std::string body;
        const char* error_start;  // the reader's message starts with this
    };
    // A default covers a missing key, not a null: api_keys may be left out, but null is refused.
    // An empty array is measured as a record given by position and fails on its length. The limit
    // 18446744073709551616 is one above the 64-bit maximum, so the reader takes it as a
    // floating-point number and the message names that type.
    const Case cases[] = {
        {"empty body", "", "EOF while parsing a value"},
        {"not an object", "[]", "invalid length 0, expected struct RemoteConfig"},
        {"missing models", "{" + rest + "}", "missing field `models`"},
        {"missing min_app_version",
         R"({"models": [], "feature_flags": {}, "rate_limits": {"daily_token_budget": 1}})",
         "missing field `min_app_version`"},
        {"missing rate_limits", R"({"models": [], "feature_flags": {}, "min_app_version": "1"})",
         "missing field `rate_limits`"},
        {"duplicate record key", R"({"models": [], "models": [], )" + rest + "}", "duplicate field `models`"},
        {"duplicate model key", R"({"models": [{"id": "a", "id": "b", "name": "n"}], )" + rest + "}",
         "duplicate field `id`"},
        {"flag is not a boolean", R"({"models": [], "feature_flags": {"x": 1}, "rate_limits": {"daily_token_budget": 1}, "min_app_version": "1"})",
         "invalid type: integer `1`, expected a boolean"},
        {"null name", R"({"models": [{"id": "a", "name": null}], )" + rest + "}", "invalid type: null, expected a string"},
        {"negative limit", R"({"models": [{"id": "a", "name": "n", "max_output_tokens": -1}], )" + rest + "}",
         "invalid value: integer `-1`, expected u64"},
        {"fractional limit", R"({"models": [{"id": "a", "name": "n", "max_output_tokens": 8192.0}], )" + rest + "}",
         "invalid type: floating point `8192.0`, expected u64"},
        {"limit beyond 64 bits",
         R"({"models": [{"id": "a", "name": "n", "max_output_tokens": 18446744073709551616}], )" + rest + "}",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"null key value", R"({"models": [], "api_keys": {"k": null}, )" + rest + "}",
         "invalid type: null, expected a string"},
        {"null where a default exists", R"({"models": [], "api_keys": null, )" + rest + "}",
         "invalid type: null, expected a map"},
        {"null boolean", R"({"models": [{"id": "a", "name": "n", "supports_reasoning": null}], )" + rest + "}",
         "invalid type: null, expected a boolean"},
        {"version not a string", R"({"models": [], "version": 2, )" + rest + "}",
         "invalid type: integer `2`, expected a string"},
        {"trailing text", R"({"models": [], )" + rest + "} x", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse_remote_config(c.body);
        ASSERT_FALSE(doc.has_value());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The rest of the message is left open.
        EXPECT_EQ(doc.error().message().rfind(c.error_start, 0), 0u) << doc.error().message();
    }
}

TEST(RemoteConfigDocument, TokenLimitsBeyondThirtyTwoBitsSaturate) {
    // Kept in 64 bits so that max32 + 1 below is really 4294967296; in 32 bits the sum would wrap
    // to 0.
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::optional<std::uint64_t> published;
        std::optional<std::uint32_t> kept;
    };
    // A missing limit stays missing and 0 stays 0; capping starts one above the 32-bit maximum.
    // The value 4294968296 is 4294967296 + 1000, hence the 1000 a plain cast would leave.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, 0u},
        {max32, static_cast<std::uint32_t>(max32)},
        {max32 + 1, static_cast<std::uint32_t>(max32)},
        {4294968296ull, static_cast<std::uint32_t>(max32)},  // would wrap to 1000
        {std::numeric_limits<std::uint64_t>::max(), static_cast<std::uint32_t>(max32)},
    };
    for (const Case& c : cases) EXPECT_EQ(lumora::config::saturate_token_limit(c.published), c.kept);
}

TEST(RemoteConfigDocument, PublishedModelsBecomeSystemEntries) {
    ModelInfo gpt;
    gpt.id = "gpt-4o";
    gpt.name = "GPT-4o";
    gpt.supports_reasoning = true;
    gpt.max_context_window = 128000;
    // Too large for 32 bits: a plain cast would give 705032704, while the entry is expected to
    // hold the cap of 4294967295.
    gpt.max_output_tokens = 5'000'000'000ull;
    AIModelEntry entry = lumora::config::system_model_entry(gpt);
    // The catalogue identifier gets the prefix system-, while model_id keeps the published name.
    // The two are not interchangeable: the active selection uses the prefixed form.
    EXPECT_EQ(entry.id, "system-gpt-4o");
    EXPECT_EQ(entry.name, "GPT-4o");
    EXPECT_EQ(entry.model_id, "gpt-4o");
    EXPECT_TRUE(entry.is_system);
    // True for gpt-4o; the models named "m" in the table below are expected to have it false.
    EXPECT_TRUE(entry.is_default);
    EXPECT_EQ(entry.created_at, 0);
    EXPECT_TRUE(entry.capabilities.supports_reasoning);
    EXPECT_EQ(entry.capabilities.max_context_window, 128000u);
    EXPECT_EQ(entry.capabilities.max_output_tokens, std::numeric_limits<std::uint32_t>::max());
    // Checked first because std::get throws when the variant holds another alternative. A model
    // without a provider, like this one, becomes an Azure entry.
    ASSERT_TRUE(std::holds_alternative<ProviderConfig::AzureOpenAI>(entry.provider_config.value));
    const auto& azure = std::get<ProviderConfig::AzureOpenAI>(entry.provider_config.value);
    EXPECT_EQ(azure.deployment_name, "gpt-4o");
    EXPECT_EQ(azure.base_url, "");
    EXPECT_EQ(azure.api_key, "");
    EXPECT_EQ(azure.api_version, "");

    // Only the exact text "anthropic" selects the Anthropic protocol.
    struct Case {
        std::optional<std::string> provider;
        bool anthropic;
    };
    const Case cases[] = {{"anthropic", true}, {"Anthropic", false}, {"openai", false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        // A new ModelInfo in each round, so no provider carries over to the next row. In the last
        // row the provider is missing, which must not select Anthropic.
        ModelInfo model;
        model.id = "m";
        model.name = "M";
        model.provider = c.provider;
        AIModelEntry e = lumora::config::system_model_entry(model);
        EXPECT_FALSE(e.is_default);
        EXPECT_EQ(std::holds_alternative<ProviderConfig::Anthropic>(e.provider_config.value), c.anthropic)
            << c.provider.value_or("(none)");
        if (c.anthropic) {
            const auto& anthropic = std::get<ProviderConfig::Anthropic>(e.provider_config.value);
            EXPECT_EQ(anthropic.base_url, "");
            EXPECT_EQ(anthropic.api_key, "");
            EXPECT_EQ(anthropic.anthropic_version, "2023-06-01");
        }
    }
}

}  // namespace
