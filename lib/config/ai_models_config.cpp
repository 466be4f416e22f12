/*
 * Looks up catalogue entries by identifier and describes how the catalogue and its parts are read
 * from and written to JSON. Each descriptor is a function-local static, built on first use and
 * handed out by reference. The defaults given explicitly here differ on purpose from the member
 * initialisers, so that an object lacking a flag reads differently from an object that is missing
 * altogether.
 */
#include "config/ai_models_config.h"

namespace lumora::config {

using core::json::field;

const AIModelEntry* find_model_entry(const AIModelsConfig& catalogue, std::string_view id) {
    // The list order decides between duplicates: an identifier present in both lists gives the
    // system entry. The result points into the vector, so adding or removing entries there can
    // leave it dangling.
    for (const auto* list : {&catalogue.system_models, &catalogue.custom_models})
        for (const auto& entry : *list)
            if (entry.id == id) return &entry;
    return nullptr;
}

AIModelEntry* find_model_entry(AIModelsConfig& catalogue, std::string_view id) {
    // `as_const` selects the const overload; without it this function would call itself forever.
    // Casting const away is sound because the catalogue was passed in as non-const.
    return const_cast<AIModelEntry*>(find_model_entry(std::as_const(catalogue), id));
}

const core::json::Record<ModelCapabilities>& json_record(core::json::Tag<ModelCapabilities>) {
    static const core::json::Record<ModelCapabilities> record(
        "ModelCapabilities",
        field("supports_reasoning", &ModelCapabilities::supports_reasoning).or_default(),
        field("max_context_window", &ModelCapabilities::max_context_window),
        field("max_output_tokens", &ModelCapabilities::max_output_tokens));
    return record;
}

const core::json::Record<AIModelEntry>& json_record(core::json::Tag<AIModelEntry>) {
    static const core::json::Record<AIModelEntry> record(
        "AIModelEntry",
        field("id", &AIModelEntry::id),
        field("name", &AIModelEntry::name),
        field("model_id", &AIModelEntry::model_id),
        field("provider_config", &AIModelEntry::provider_config),
        field("is_system", &AIModelEntry::is_system).or_default(),
        field("is_default", &AIModelEntry::is_default).or_default(),
        field("created_at", &AIModelEntry::created_at).or_default(),
        field("capabilities", &AIModelEntry::capabilities).or_default());
    return record;
}

const core::json::Record<ActiveModelSelection>& json_record(core::json::Tag<ActiveModelSelection>) {
    // For example, a selection holding only `model_entry_id` reads `is_system` false, while a
    // catalogue with no `active_selection` keeps the initialisers, "system-gpt-4o" and true.
    static const core::json::Record<ActiveModelSelection> record(
        "ActiveModelSelection",
        field("model_entry_id", &ActiveModelSelection::model_entry_id),
        // A present selection without the flag names a user model; only a missing selection defaults to system.
        field("is_system", &ActiveModelSelection::is_system).or_default(false));
    return record;
}

const core::json::Record<LocalLLMConfig>& json_record(core::json::Tag<LocalLLMConfig>) {
    static const core::json::Record<LocalLLMConfig> record("LocalLLMConfig");
    return record;
}

const core::json::Record<AIModelsConfig>& json_record(core::json::Tag<AIModelsConfig>) {
    // An empty catalogue object thus reads as two empty lists, the default selection and
    // `v2_migrated` false, although a freshly constructed AIModelsConfig has it true.
    static const core::json::Record<AIModelsConfig> record(
        "AIModelsConfig",
        field("system_models", &AIModelsConfig::system_models).or_default(),
        field("custom_models", &AIModelsConfig::custom_models).or_default(),
        field("active_selection", &AIModelsConfig::active_selection).or_default(),
        field("local_llm", &AIModelsConfig::local_llm).or_default(),
        // A catalogue object without the flag has not been converted yet; a missing catalogue is new (true).
        field("v2_migrated", &AIModelsConfig::v2_migrated).or_default(false));
    return record;
}

}  // namespace lumora::config
