// The changes the model commands make to the catalogue (`ai_models` of the configuration): custom models built
// from the settings form (the provider word mapped to its stored provider configuration), edited, deleted, and
// the default selection. Each function changes only the catalogue it is given; the caller holds the configuration
// lock, saves, and decides about the running client.
//
// API keys: the form carries what the page shows. A key equal to the mask of the stored key (front_end_config.h)
// means "unchanged", so a masked key sent back never replaces the real one; an unchanged key is kept only while
// the provider and its address stay the same.
// Thread-safety: pure functions over the values passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/ai_models_config.h"
#include "core/error.h"

namespace lumora::settings {

// The seven provider words of the form: "azure", "openai", "anthropic", "ollama", "lmstudio", "vllm", "custom"
// (exact, case-sensitive). Anything else fails with UnknownProvider ("Unknown provider: {}").
core::Result<config::ProviderConfig> provider_config_from_form(std::string_view provider, std::string_view endpoint,
                                                               std::string_view api_key, std::string_view model_id);

// The key a provider configuration holds: the key of Azure, OpenAI and Anthropic, the present key of vLLM and
// custom servers, empty otherwise.
std::string stored_api_key(const config::ProviderConfig& provider);

// The fields of the custom-model form.
struct CustomModelForm {
    std::string name;
    std::string provider;
    std::string endpoint;
    std::optional<std::string> api_key;  // absent on an edit: keep the stored key (same provider and address only)
    std::string model_id;
    std::optional<bool> supports_reasoning;
};

// A new custom model with identifier `id` created at `created_at` (Unix seconds). Errors: UnknownProvider.
core::Result<config::AIModelEntry> make_custom_model(const CustomModelForm& form, std::string id,
                                                     std::int64_t created_at);

// Edits the first custom model whose id is `id` in place and returns a copy of it. Errors: ModelNotFound,
// UnknownProvider, config's KeyNotCarried (an absent or masked key with another provider or address); nothing
// changed on any of them.
core::Result<config::AIModelEntry> update_custom_model(config::AIModelsConfig& catalogue, std::string_view id,
                                                       const CustomModelForm& form);

// Removes every custom model whose id is `id`; a selection naming it falls back to the default system model.
// Errors: ModelNotFound (nothing changed).
core::Result<void> delete_custom_model(config::AIModelsConfig& catalogue, std::string_view id);

// `model_type` "system" selects "system-{model_id}" and clears every custom `is_default`; "custom" selects the
// custom model and marks it alone as default. Errors: InvalidSystemModel, CustomModelNotFound, InvalidModelType.
core::Result<void> set_default_model(config::AIModelsConfig& catalogue, std::string_view model_type,
                                     std::string_view model_id);

// "system" or "custom", and the selected entry's id.
struct DefaultModel {
    std::string model_type;
    std::string model_id;
};
DefaultModel default_model(const config::AIModelsConfig& catalogue);

}  // namespace lumora::settings
