#include "settings/model_catalogue.h"

#include <algorithm>
#include <fmt/format.h>

#include "config/config_credentials.h"
#include "config/front_end_config.h"
#include "config/provider_urls.h"
#include "settings/settings_error.h"

namespace lumora::settings {

namespace {

constexpr std::string_view azure_api_version = "2025-01-01-preview";
constexpr std::string_view anthropic_api_version = "2023-06-01";

std::optional<std::string> key_if_any(std::string_view key) {
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

}  // namespace

core::Result<config::ProviderConfig> provider_config_from_form(std::string_view provider, std::string_view endpoint,
                                                               std::string_view api_key, std::string_view model_id) {
    using config::ProviderConfig;
    ProviderConfig out;
    if (provider == "azure") {
        out.value = ProviderConfig::AzureOpenAI{config::azure_resource_base(endpoint), std::string(api_key),
                                                std::string(model_id), std::string(azure_api_version)};
    } else if (provider == "openai") {
        out.value = ProviderConfig::OpenAI{config::normalize_endpoint(endpoint), std::string(api_key)};
    } else if (provider == "anthropic") {
        out.value = ProviderConfig::Anthropic{config::anthropic_base_url(endpoint), std::string(api_key),
                                              std::string(anthropic_api_version)};
    } else if (provider == "ollama") {
        out.value = ProviderConfig::Ollama{config::normalize_endpoint(endpoint)};
    } else if (provider == "lmstudio") {
        out.value = ProviderConfig::LMStudio{config::normalize_endpoint(endpoint)};
    } else if (provider == "vllm") {
        out.value = ProviderConfig::VLLM{config::normalize_endpoint(endpoint), key_if_any(api_key)};
    } else if (provider == "custom") {
        out.value = ProviderConfig::Custom{config::normalize_endpoint(endpoint), key_if_any(api_key), std::nullopt,
                                           std::nullopt};
    } else {
        return core::fail(SettingsError::UnknownProvider, fmt::format("Unknown provider: {}", provider));
    }
    return out;
}

std::string stored_api_key(const config::ProviderConfig& provider) {
    const std::string* key = provider.api_key();
    return key != nullptr ? *key : std::string();
}

core::Result<config::AIModelEntry> make_custom_model(const CustomModelForm& form, std::string id,
                                                     std::int64_t created_at) {
    config::AIModelEntry entry;
    entry.provider_config =
        TRY(provider_config_from_form(form.provider, form.endpoint, form.api_key.value_or(""), form.model_id));
    entry.id = std::move(id);
    entry.name = form.name;
    entry.model_id = form.model_id;
    entry.is_system = false;
    entry.is_default = false;
    entry.created_at = created_at;
    entry.capabilities.supports_reasoning = form.supports_reasoning.value_or(false);
    return entry;
}

core::Result<config::AIModelEntry> update_custom_model(config::AIModelsConfig& catalogue, std::string_view id,
                                                       const CustomModelForm& form) {
    auto it = std::find_if(catalogue.custom_models.begin(), catalogue.custom_models.end(),
                           [&](const config::AIModelEntry& e) { return e.id == id; });
    if (it == catalogue.custom_models.end())
        return core::fail(SettingsError::ModelNotFound, fmt::format("Model not found: {}", id));
    const std::string current = stored_api_key(it->provider_config);
    // The page only ever saw the mask of the stored key; the mask coming back (or no key) means it was not touched.
    const bool untouched = !form.api_key || (!current.empty() && *form.api_key == config::mask_secret(current));
    const std::string key = untouched ? current : *form.api_key;
    config::ProviderConfig provider = TRY(provider_config_from_form(form.provider, form.endpoint, key, form.model_id));
    // An untouched key stays only with the provider and address it was typed for.
    if (untouched && !current.empty() && provider.api_key() != nullptr &&
        !config::same_destination(it->provider_config, provider)) {
        if (!config::usable_credential(current).empty()) return std::unexpected(config::key_not_carried(form.name));
        // A sealed key that could not be opened is dropped rather than carried to another server.
        provider = TRY(provider_config_from_form(form.provider, form.endpoint, "", form.model_id));
    }
    it->name = form.name;
    it->model_id = form.model_id;
    it->provider_config = std::move(provider);
    it->capabilities.supports_reasoning = form.supports_reasoning.value_or(false);
    return *it;
}

core::Result<void> delete_custom_model(config::AIModelsConfig& catalogue, std::string_view id) {
    auto& list = catalogue.custom_models;
    const auto before = list.size();
    std::erase_if(list, [&](const config::AIModelEntry& e) { return e.id == id; });
    if (list.size() == before) return core::fail(SettingsError::ModelNotFound, fmt::format("Model not found: {}", id));
    if (catalogue.active_selection.model_entry_id == id) catalogue.active_selection = config::ActiveModelSelection{};
    return {};
}

core::Result<void> set_default_model(config::AIModelsConfig& catalogue, std::string_view model_type,
                                     std::string_view model_id) {
    if (model_type == "system") {
        std::string entry_id = fmt::format("system-{}", model_id);
        if (config::find_model_entry(catalogue, entry_id) == nullptr)
            return core::fail(SettingsError::InvalidSystemModel, fmt::format("Invalid system model: {}", model_id));
        for (auto& entry : catalogue.custom_models) entry.is_default = false;
        catalogue.active_selection = {std::move(entry_id), true};
        return {};
    }
    if (model_type == "custom") {
        const bool found = std::any_of(catalogue.custom_models.begin(), catalogue.custom_models.end(),
                                       [&](const config::AIModelEntry& e) { return e.id == model_id; });
        if (!found)
            return core::fail(SettingsError::CustomModelNotFound, fmt::format("Custom model not found: {}", model_id));
        for (auto& entry : catalogue.custom_models) entry.is_default = entry.id == model_id;
        catalogue.active_selection = {std::string(model_id), false};
        return {};
    }
    return core::fail(SettingsError::InvalidModelType,
                      fmt::format("Invalid model type: {}. Use 'system' or 'custom'", model_type));
}

DefaultModel default_model(const config::AIModelsConfig& catalogue) {
    return {catalogue.active_selection.is_system ? "system" : "custom", catalogue.active_selection.model_entry_id};
}

}  // namespace lumora::settings
