// The fixture of the tests that load and save config.json: a product folder of its own, with helpers to write the
// file, read it back and list the folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "core/json/record.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace lumora::config::testing {

class ConfigFile : public ::testing::Test {
protected:
    Folders folders() const { return Folders(Folders::Environment{.appdata = dir_.path().string()}); }
    std::filesystem::path product_dir() const { return dir_.path() / "lumora"; }
    std::filesystem::path config_path() const { return product_dir() / "config.json"; }
    void write_config(std::string_view text) const { ASSERT_TRUE(testing_support::write_file(config_path(), text)); }
    std::string stored_text() const { return testing_support::read_file(config_path()); }
    core::Json stored_json() const { return core::Json::parse(stored_text()); }
    std::vector<std::string> product_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(product_dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The default configuration with two credentials: the voice key "speech-secret" and the key "sk-kept" of the
    // user's catalogue entry "u".
    static AppConfig config_with_credentials() {
        AppConfig config = AppConfig::defaults();
        config.voice.speech_key = "speech-secret";
        AIModelEntry entry;
        entry.id = "u";
        entry.provider_config.value = ProviderConfig::OpenAI{"https://h/v1", "sk-kept"};
        config.ai_models.custom_models.push_back(entry);
        return config;
    }
    std::string session_log() const {
        auto logger = log::lock_logger();
        return testing_support::read_file(logger->path());
    }

    testing_support::TempDir dir_;
};

}  // namespace lumora::config::testing
