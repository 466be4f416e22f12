// What the page receives (masked secrets, no PIN) and how a copy sent back keeps the stored secrets.
#include <gtest/gtest.h>

#include <map>

#include "config/front_end_config.h"
#include "core/json/record.h"

namespace lumora::config {
namespace {

const std::string bullets(pin_mask);

TEST(FrontEndConfig, MaskShowsNothingOfShortSecrets) {
    struct Case {
        std::string secret;
        std::string masked;
    };
    const Case cases[] = {
        {"", ""},
        {"1234", bullets},
        {"sk-0123456789ab", bullets},                     // 15 characters: nothing shown
        {"sk-0123456789abc", bullets + "9abc"},           // 16 characters: the last four
        {"ñññññññññññññññé", bullets + "ñññé"},           // counted in characters, cut on boundaries
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secret(c.secret), c.masked) << c.secret;
}

AppConfig config_with_secrets() {
    AppConfig config;
    config.advanced.pin = *hash_pin("2468");
    config.voice.speech_key = "speech-key-0123456789";
    AIModelEntry system;
    system.id = "system-gpt-4o";
    system.provider_config.value = ProviderConfig::AzureOpenAI{"", "", "gpt-4o", ""};
    config.ai_models.system_models.push_back(system);
    AIModelEntry user;
    user.id = "u1";
    user.provider_config.value = ProviderConfig::OpenAI{"https://h/v1", "sk-user-one-0123456789"};
    config.ai_models.custom_models.push_back(user);
    user.id = "u2";
    user.provider_config.value = ProviderConfig::Custom{"http://lan/v1", "sk-user-two-0123456789", "X-Key", {}};
    config.ai_models.custom_models.push_back(user);
    CustomAIModel older;
    older.id = "o1";
    older.api_key = "older-key-0123456789";
    config.advanced.custom_models.models.push_back(older);
    return config;
}

TEST(FrontEndConfig, PageCopyHoldsNoSecret) {
    const AppConfig config = config_with_secrets();
    const std::string sent = core::json::write_record(to_front_end(config));
    for (const char* secret : {"sk-user-one", "sk-user-two", "speech-key", "older-key", "pwhash", "argon2"})
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    const AppConfig page = to_front_end(config);
    EXPECT_EQ(page.advanced.pin, bullets);
    EXPECT_EQ(*page.ai_models.custom_models[0].provider_config.api_key(), bullets + "6789");
    EXPECT_EQ(*page.ai_models.system_models[0].provider_config.api_key(), "");
    EXPECT_EQ(advanced_to_front_end(config.advanced).pin, bullets);
    EXPECT_EQ(*model_entry_to_front_end(config.ai_models.custom_models[1]).provider_config.api_key(), bullets + "6789");
}

TEST(FrontEndConfig, ReturnedMasksKeepTheStoredSecrets) {
    const AppConfig stored = config_with_secrets();
    // The page sends back what it received: nothing changes.
    auto unchanged = merge_from_front_end(stored, to_front_end(stored));
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(*unchanged, stored);

    // The user types a new key for one model, clears another, and the page reorders the list.
    AppConfig page = to_front_end(stored);
    std::swap(page.ai_models.custom_models[0], page.ai_models.custom_models[1]);
    *page.ai_models.custom_models[0].provider_config.api_key() = "";            // u2 cleared
    *page.ai_models.custom_models[1].provider_config.api_key() = "sk-new-key";  // u1 replaced
    page.voice.speech_key = "typed-speech-key";
    auto merged = merge_from_front_end(stored, page);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(*merged->ai_models.custom_models[0].provider_config.api_key(), "");
    EXPECT_EQ(*merged->ai_models.custom_models[1].provider_config.api_key(), "sk-new-key");
    EXPECT_EQ(merged->voice.speech_key, "typed-speech-key");
    EXPECT_EQ(merged->advanced.custom_models.models[0].api_key, "older-key-0123456789");
    EXPECT_EQ(merged->advanced.pin, stored.advanced.pin);

    // A mask sent for an entry the store does not know cannot be resolved: it stays as sent.
    AIModelEntry unknown = page.ai_models.custom_models[0];
    unknown.id = "new";
    *unknown.provider_config.api_key() = bullets;
    EXPECT_EQ(*merge_model_entry_from_front_end(nullptr, unknown)->provider_config.api_key(), bullets);
}

// An older-list model moved to another server with its key still masked: the stored key does not go along.
TEST(FrontEndConfig, OlderModelsKeepTheirKeyOnlyWithTheirProviderAndAddress) {
    AppConfig stored = config_with_secrets();
    stored.advanced.custom_models.models[0].name = "Mi modelo";
    stored.advanced.custom_models.models[0].endpoint = "https://api.openai.com/v1";
    CustomAIModel sealed = stored.advanced.custom_models.models[0];
    sealed.id = "o2";
    sealed.api_key = "enc:v1:c2VhbGVkLWJ5LWFub3RoZXItbWFjaGluZQ==";
    stored.advanced.custom_models.models.push_back(sealed);

    const auto moved = [&](auto change) {
        AdvancedConfig page = advanced_to_front_end(stored.advanced);
        change(page.custom_models.models[0]);
        return merge_advanced_from_front_end(stored.advanced, page);
    };
    for (auto change : {+[](CustomAIModel& m) { m.endpoint = "https://recoge-claves.example/v1"; },
                        +[](CustomAIModel& m) { m.provider = CustomModelProvider::Anthropic; }}) {
        auto refused = moved(change);
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().message().find("\"Mi modelo\""), std::string::npos) << refused.error().message();
    }
    // A new key typed with the move, or a rename at the same address, is fine.
    auto retyped = moved([](CustomAIModel& m) {
        m.endpoint = "https://otro.example/v1";
        m.api_key = "clave-nueva";
    });
    ASSERT_TRUE(retyped.has_value());
    EXPECT_EQ(retyped->custom_models.models[0].api_key, "clave-nueva");
    auto renamed = moved([](CustomAIModel& m) { m.name = "Otro nombre"; });
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->custom_models.models[0].api_key, "older-key-0123456789");

    // A sealed key that moves is dropped, not refused and not carried; staying, it is kept as it was.
    AdvancedConfig page = advanced_to_front_end(stored.advanced);
    page.custom_models.models[1].endpoint = "https://otro.example/v1";
    auto dropped = merge_advanced_from_front_end(stored.advanced, page);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->custom_models.models[1].api_key, "");
    auto kept = merge_advanced_from_front_end(stored.advanced, advanced_to_front_end(stored.advanced));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->custom_models.models[1].api_key, sealed.api_key);
}

TEST(FrontEndConfig, NewPinIsHashedAtOnce) {
    const AppConfig stored = config_with_secrets();
    AdvancedConfig page = advanced_to_front_end(stored.advanced);
    page.pin = "0468";
    auto merged = merge_advanced_from_front_end(stored.advanced, page);
    ASSERT_TRUE(merged.has_value());
    EXPECT_TRUE(is_pin_hash(merged->pin));
    EXPECT_TRUE(pin_matches(merged->pin, "0468"));
    EXPECT_FALSE(pin_matches(merged->pin, "2468"));
    EXPECT_EQ(merged->custom_models.models[0].api_key, "older-key-0123456789");
}

TEST(FrontEndConfig, PinMatchesExactBytesOnly) {
    struct Case {
        std::string stored_clear;
        std::string candidate;
        bool matches;
    };
    const Case cases[] = {
        {"4829", "4829", true},  {"4829", " 4829", false}, {"4829", "04829", false},
        {"4829", "4828", false}, {"", "", true},           {"", "0", false},
    };
    // Hashing is deliberately slow: one hash per stored PIN.
    std::map<std::string, std::string> hashes;
    for (const auto& c : cases)
        if (!hashes.contains(c.stored_clear)) hashes[c.stored_clear] = *hash_pin(c.stored_clear);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored_clear + " vs " + c.candidate);
        // Both stored forms: hashed (the file and memory after a load) and clear (a new PIN before its first save).
        EXPECT_EQ(pin_matches(hashes[c.stored_clear], c.candidate), c.matches);
        EXPECT_EQ(pin_matches(c.stored_clear, c.candidate), c.matches);
    }
    // Salted: a second hash of the same PIN differs and matches too.
    auto again = *hash_pin("4829");
    EXPECT_NE(again, hashes["4829"]);
    EXPECT_TRUE(pin_matches(again, "4829"));
}

}  // namespace
}  // namespace lumora::config
