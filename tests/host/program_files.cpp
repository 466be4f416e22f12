#include "program_files.h"

#include <gtest/gtest.h>

#include <chrono>

#include "config/app_config_file.h"
#include "settings/model_catalogue.h"

namespace host_tests {

std::shared_ptr<lumora::store::DbPool> open_database(const std::filesystem::path& file) {
    lumora::store::DbPoolOptions options;
    options.database_file = file;
    options.acquire_timeout = std::chrono::seconds(30);
    return lumora::store::DbPool::open(options).value();
}

void save_local_model_config(const lumora::Folders& folders, const std::string& model_url) {
    auto config = lumora::config::AppConfig::defaults();
    config.backend_url = "";
    auto entry = lumora::settings::make_custom_model(
        lumora::settings::CustomModelForm{"Local", "ollama", model_url, std::string(), "m-1", false}, "local-1", 1);
    ASSERT_TRUE(entry) << entry.error().message();
    config.ai_models.custom_models.push_back(*entry);
    config.ai_models.active_selection = {"local-1", false};
    ASSERT_TRUE(lumora::config::save_app_config(folders, config));
}

}  // namespace host_tests
