#include "config/custom_models_config.h"

namespace lumora::config {

using core::json::field;

const core::json::Enum<DefaultModelType>& json_enum(core::json::Tag<DefaultModelType>) {
    static const core::json::Enum<DefaultModelType> e(
        "DefaultModelType", {{DefaultModelType::System, "system"}, {DefaultModelType::Custom, "custom"}});
    return e;
}

const core::json::Enum<CustomModelProvider>& json_enum(core::json::Tag<CustomModelProvider>) {
    static const core::json::Enum<CustomModelProvider> e("CustomModelProvider",
                                                         {{CustomModelProvider::OpenAI, "openai"},
                                                          {CustomModelProvider::Azure, "azure"},
                                                          {CustomModelProvider::Anthropic, "anthropic"},
                                                          {CustomModelProvider::Custom, "custom"}});
    return e;
}

const core::json::Record<CustomAIModel>& json_record(core::json::Tag<CustomAIModel>) {
    static const core::json::Record<CustomAIModel> record(
        "CustomAIModel",
        field("id", &CustomAIModel::id),
        field("name", &CustomAIModel::name),
        field("provider", &CustomAIModel::provider),
        field("endpoint", &CustomAIModel::endpoint),
        field("api_key", &CustomAIModel::api_key),
        field("model_id", &CustomAIModel::model_id),
        field("is_default", &CustomAIModel::is_default),
        field("created_at", &CustomAIModel::created_at));
    return record;
}

const core::json::Record<CustomModelsConfig>& json_record(core::json::Tag<CustomModelsConfig>) {
    static const core::json::Record<CustomModelsConfig> record(
        "CustomModelsConfig",
        field("models", &CustomModelsConfig::models).or_default(),
        field("active_model_id", &CustomModelsConfig::active_model_id),
        field("default_model_type", &CustomModelsConfig::default_model_type).or_default(),
        // A present section without the key names the usual system model; the record default is empty.
        field("default_model_id", &CustomModelsConfig::default_model_id).or_default(std::string("gpt-4o")));
    return record;
}

}  // namespace lumora::config
