// A protection key that cannot be used on one start (unreadable, another user's, a folder, no descriptor left, a
// read error): the protected credentials stay in config.json exactly as they were sealed, through the load, the
// front end's copy and later saves, and open again once the key is usable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "config/app_config_file.h"
#include "config/config_credentials.h"
#include "config/front_end_config.h"
#include "config_file_fixture.h"
#include "system_call_fakes.h"

namespace lumora::config {
namespace {

namespace fs = std::filesystem;
using testing::ConfigFile;

class UnusableKey : public ConfigFile {
protected:
    fs::path key_path() const { return product_dir() / "protection.key"; }

    // Saves a configuration holding two credentials while the key works; returns their sealed texts.
    std::pair<std::string, std::string> save_sealed_credentials() {
        EXPECT_TRUE(save_app_config(folders(), config_with_credentials()).has_value());
        const core::Json stored = stored_json();
        return {stored["voice"]["speech_key"], stored["ai_models"]["custom_models"][0]["provider_config"]["api_key"]};
    }
};

struct KeyFault {
    const char* name;
    std::function<bool(const fs::path& key)> inflict;   // false: this run cannot stage it
    std::function<void(const fs::path& key)> mend;
};

const KeyFault key_faults[] = {
    {"unreadable", [](const fs::path& key) { config_fakes::fail_open(key, EACCES); return true; },
     [](const fs::path&) { config_fakes::clear(); }},
    {"too many open files", [](const fs::path& key) { config_fakes::fail_open(key, EMFILE); return true; },
     [](const fs::path&) { config_fakes::clear(); }},
    {"read error on a key of the right size", [](const fs::path& key) { config_fakes::fail_read(key); return true; },
     [](const fs::path&) { config_fakes::clear(); }},
    {"another user's", [](const fs::path& key) { return ::chown(key.c_str(), 4242, 4242) == 0; },
     [](const fs::path& key) { ASSERT_EQ(::chown(key.c_str(), ::geteuid(), ::getegid()), 0); }},
    {"a folder",
     [](const fs::path& key) {
         fs::rename(key, fs::path(key) += ".kept");
         fs::create_directory(key);
         return true;
     },
     [](const fs::path& key) {
         fs::remove(key);
         fs::rename(fs::path(key) += ".kept", key);
     }},
};

TEST_F(UnusableKey, SealedCredentialsStayAsTheyWereUntilTheKeyWorksAgain) {
    for (const auto& fault : key_faults) {
        SCOPED_TRACE(fault.name);
        config_fakes::Reset reset;
        fs::remove_all(product_dir());
        const auto [sealed_speech, sealed_api] = save_sealed_credentials();
        // Handing a file to another user needs root; elsewhere that case is left out.
        if (!fault.inflict(key_path())) continue;

        auto loaded = load_app_config(folders());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        EXPECT_EQ(loaded->voice.speech_key, sealed_speech);
        EXPECT_EQ(*loaded->ai_models.custom_models[0].provider_config.api_key(), sealed_api);
        EXPECT_EQ(usable_credential(loaded->voice.speech_key), "");

        // The page sees the keys as not set and, sending that back, keeps the stored values.
        const AppConfig page = to_front_end(*loaded);
        EXPECT_EQ(page.voice.speech_key, "");
        EXPECT_EQ(*page.ai_models.custom_models[0].provider_config.api_key(), "");
        auto merged = merge_from_front_end(*loaded, page);
        ASSERT_TRUE(merged.has_value());
        merged->developer_mode = !merged->developer_mode;   // some other change the user saves meanwhile
        auto saved = save_app_config(folders(), *merged);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
        const core::Json stored = stored_json();
        EXPECT_EQ(stored["voice"]["speech_key"], sealed_speech);
        EXPECT_EQ(stored["ai_models"]["custom_models"][0]["provider_config"]["api_key"], sealed_api);
        // The key file was left where it was.
        for (const auto& name : product_files()) EXPECT_FALSE(name.starts_with("protection.key.bad-")) << name;

        fault.mend(key_path());
        auto mended = load_app_config(folders());
        ASSERT_TRUE(mended.has_value()) << mended.error().message();
        EXPECT_EQ(mended->voice.speech_key, "speech-secret");
        EXPECT_EQ(*mended->ai_models.custom_models[0].provider_config.api_key(), "sk-kept");
    }
}

TEST_F(UnusableKey, ANewCredentialIsNotSavedWithoutTheKey) {
    config_fakes::Reset reset;
    const auto [sealed_speech, sealed_api] = save_sealed_credentials();
    config_fakes::fail_open(key_path(), EMFILE);
    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value());
    loaded->voice.speech_key = "typed-by-the-user";
    auto saved = save_app_config(folders(), *loaded);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().is(ConfigErrorCode::KeyUnavailable));
    EXPECT_EQ(stored_text().find("typed-by-the-user"), std::string::npos);
    EXPECT_EQ(stored_json()["voice"]["speech_key"], sealed_speech);
}

}  // namespace
}  // namespace lumora::config
