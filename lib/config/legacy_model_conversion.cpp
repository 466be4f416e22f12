#include "config/legacy_model_conversion.h"

#include <fmt/format.h>

#include "config/provider_urls.h"
#include "log/logger.h"

namespace lumora::config {

AIModelEntry convert_legacy_model(const CustomAIModel& legacy) {
    AIModelEntry entry;
    entry.id = legacy.id;
    entry.name = legacy.name;
    entry.model_id = legacy.model_id;
    entry.is_system = false;
    entry.is_default = legacy.is_default;
    entry.created_at = legacy.created_at;
    switch (legacy.provider) {
        case CustomModelProvider::OpenAI:
            entry.provider_config.value = ProviderConfig::OpenAI{normalize_endpoint(legacy.endpoint), legacy.api_key};
            break;
        case CustomModelProvider::Azure:
            entry.provider_config.value = ProviderConfig::AzureOpenAI{azure_resource_base(legacy.endpoint),
                                                                      legacy.api_key, legacy.model_id,
                                                                      "2025-01-01-preview"};
            break;
        case CustomModelProvider::Anthropic:
            entry.provider_config.value =
                ProviderConfig::Anthropic{anthropic_base_url(legacy.endpoint), legacy.api_key, "2023-06-01"};
            break;
        case CustomModelProvider::Custom: {
            ProviderConfig::Custom custom;
            custom.base_url = normalize_endpoint(legacy.endpoint);
            if (!legacy.api_key.empty()) custom.api_key = legacy.api_key;
            entry.provider_config.value = std::move(custom);
            break;
        }
    }
    return entry;
}

bool convert_legacy_custom_models(AIModelsConfig& catalogue, const CustomModelsConfig& legacy) {
    if (catalogue.v2_migrated) return false;
    catalogue.v2_migrated = true;
    // The user's own entries mean the conversion ran before and only the flag went missing: keep them. System
    // models alone say nothing about that (they come from the remote configuration); they only stay, with their
    // selection, when there is nothing to convert.
    if (!catalogue.custom_models.empty() || (!catalogue.system_models.empty() && legacy.models.empty())) {
        log::warn("config", fmt::format("Model catalogue holds {} models but lacks its conversion flag; keeping them "
                                        "as they are",
                                        catalogue.system_models.size() + catalogue.custom_models.size()));
        return true;
    }
    // The system list refills from the remote configuration after sign-in.
    catalogue.system_models.clear();
    catalogue.custom_models.clear();
    for (const auto& model : legacy.models) catalogue.custom_models.push_back(convert_legacy_model(model));
    // An older section without a default model names nothing: keep the default selection then.
    if (legacy.default_model_id.empty()) {
        catalogue.active_selection = ActiveModelSelection{};
    } else if (legacy.default_model_type == DefaultModelType::Custom) {
        catalogue.active_selection = ActiveModelSelection{legacy.default_model_id, false};
    } else {
        catalogue.active_selection = ActiveModelSelection{"system-" + legacy.default_model_id, true};
    }
    log::info("config", fmt::format("Converted {} older custom models into the model catalogue", legacy.models.size()));
    return true;
}

}  // namespace lumora::config
