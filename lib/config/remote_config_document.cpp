#include "config/remote_config_document.h"

#include <limits>

namespace lumora::config {

using core::json::field;

const core::json::Record<RateLimitConfig>& json_record(core::json::Tag<RateLimitConfig>) {
    static const core::json::Record<RateLimitConfig> record(
        "RateLimitConfig",
        field("daily_token_budget", &RateLimitConfig::daily_token_budget),
        field("vip_user_ids", &RateLimitConfig::vip_user_ids).or_default());
    return record;
}

const core::json::Record<ModelInfo>& json_record(core::json::Tag<ModelInfo>) {
    static const core::json::Record<ModelInfo> record(
        "ModelInfo",
        field("id", &ModelInfo::id),
        field("name", &ModelInfo::name),
        field("supports_reasoning", &ModelInfo::supports_reasoning).or_default(),
        field("supports_vision", &ModelInfo::supports_vision).or_default(),
        field("supports_tools", &ModelInfo::supports_tools).or_default(),
        field("max_context_window", &ModelInfo::max_context_window),
        field("max_output_tokens", &ModelInfo::max_output_tokens),
        field("provider", &ModelInfo::provider),
        field("vip_only", &ModelInfo::vip_only).or_default());
    return record;
}

const core::json::Record<RemoteConfig>& json_record(core::json::Tag<RemoteConfig>) {
    static const core::json::Record<RemoteConfig> record(
        "RemoteConfig",
        field("models", &RemoteConfig::models),
        field("feature_flags", &RemoteConfig::feature_flags),
        field("rate_limits", &RemoteConfig::rate_limits),
        field("api_keys", &RemoteConfig::api_keys).or_default(),
        field("min_app_version", &RemoteConfig::min_app_version),
        field("version", &RemoteConfig::version));
    return record;
}

core::Result<RemoteConfig> parse_remote_config(std::string_view body) {
    return core::json::parse_record<RemoteConfig>(body);
}

std::string system_model_entry_id(std::string_view model_id) { return "system-" + std::string(model_id); }

std::optional<std::uint32_t> saturate_token_limit(std::optional<std::uint64_t> limit) {
    if (!limit) return std::nullopt;
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(*limit > max32 ? max32 : *limit);
}

namespace {
ProviderConfig system_provider(const ModelInfo& model) {
    if (model.provider && *model.provider == "anthropic") {
        ProviderConfig::Anthropic anthropic;
        anthropic.base_url.clear();
        anthropic.api_key.clear();
        anthropic.anthropic_version = "2023-06-01";
        return ProviderConfig{.value = std::move(anthropic)};
    }
    ProviderConfig::AzureOpenAI azure;
    azure.base_url.clear();
    azure.api_key.clear();
    azure.deployment_name = model.id;
    azure.api_version.clear();
    return ProviderConfig{.value = std::move(azure)};
}
}  // namespace

AIModelEntry system_model_entry(const ModelInfo& model) {
    return AIModelEntry{
        .id = system_model_entry_id(model.id),
        .name = model.name,
        .model_id = model.id,
        .provider_config = system_provider(model),
        .is_system = true,
        .is_default = model.id == "gpt-4o",
        .created_at = 0,
        .capabilities =
            ModelCapabilities{
                .supports_reasoning = model.supports_reasoning,
                .max_context_window = saturate_token_limit(model.max_context_window),
                .max_output_tokens = saturate_token_limit(model.max_output_tokens),
            },
    };
}

}  // namespace lumora::config
