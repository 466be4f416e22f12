#include "config/config_credentials.h"

#include <fmt/format.h>

#include "config/data_protector.h"

namespace lumora::config {

void for_each_credential(AppConfig& config,
                         const std::function<void(std::string& value, std::string_view location)>& visit) {
    auto visit_catalogue_list = [&](std::vector<AIModelEntry>& entries, std::string_view list) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (std::string* key = entries[i].provider_config.api_key())
                visit(*key, fmt::format("ai_models.{}[{}].provider_config.api_key", list, i));
    };
    visit_catalogue_list(config.ai_models.system_models, "system_models");
    visit_catalogue_list(config.ai_models.custom_models, "custom_models");
    auto& older = config.advanced.custom_models.models;
    for (std::size_t i = 0; i < older.size(); ++i)
        visit(older[i].api_key, fmt::format("advanced.custom_models.models[{}].api_key", i));
    visit(config.voice.speech_key, "voice.speech_key");
}

std::string_view usable_credential(std::string_view value) {
    return DataProtector::is_protected(value) ? std::string_view() : value;
}

}  // namespace lumora::config
