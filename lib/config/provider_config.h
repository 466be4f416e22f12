// ProviderConfig: how a catalogue model is reached, one of seven providers, stored as an object tagged by "type".
// `api_key` is the user's secret: config.json holds it protected, memory holds it in clear.
// Thread-safety: plain data; copy freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/build_settings.h"
#include "core/json/record.h"

namespace lumora::config {

// The seven providers. Each one's member initialisers are the values a missing key takes on reading.
struct AzureOpenAIProvider {
    std::string base_url;
    std::string api_key;
    std::string deployment_name;
    std::string api_version = "2025-01-01-preview";
    bool operator==(const AzureOpenAIProvider&) const = default;
};

struct OpenAIProvider {
    std::string base_url{build::openai_api_base_url};
    std::string api_key;
    bool operator==(const OpenAIProvider&) const = default;
};

struct AnthropicProvider {
    std::string base_url{build::anthropic_api_base_url};
    std::string api_key;
    std::string anthropic_version = "2023-06-01";
    bool operator==(const AnthropicProvider&) const = default;
};

struct OllamaProvider {
    std::string base_url{build::ollama_default_base_url};
    bool operator==(const OllamaProvider&) const = default;
};

struct LMStudioProvider {
    std::string base_url{build::lm_studio_default_base_url};
    bool operator==(const LMStudioProvider&) const = default;
};

struct VLLMProvider {
    std::string base_url{build::vllm_default_base_url};
    std::optional<std::string> api_key;
    bool operator==(const VLLMProvider&) const = default;
};

struct CustomProvider {
    std::string base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> auth_header;
    std::optional<std::string> auth_prefix;
    bool operator==(const CustomProvider&) const = default;
};

struct ProviderConfig {
    using AzureOpenAI = AzureOpenAIProvider;
    using OpenAI = OpenAIProvider;
    using Anthropic = AnthropicProvider;
    using Ollama = OllamaProvider;
    using LMStudio = LMStudioProvider;
    using VLLM = VLLMProvider;
    using Custom = CustomProvider;

    using Variant = std::variant<AzureOpenAI, OpenAI, Anthropic, Ollama, LMStudio, VLLM, Custom>;
    Variant value;

    bool operator==(const ProviderConfig&) const = default;

    // The stored tag of the provider ("azure_open_a_i", "open_a_i", "anthropic", "ollama", "lm_studio", "vllm",
    // "custom").
    std::string_view type_tag() const;

    // The provider's key when it has one (present); null for Ollama and LM Studio and for an absent optional key.
    const std::string* api_key() const;
    std::string* api_key();

    // The server address every provider keeps.
    const std::string& base_url() const;
    std::string& base_url();
};

// Whether a key stored for `from` may stay with `to`: the same provider at the same base URL. Any other change
// would send the stored key to a server the user did not give it to.
bool same_destination(const ProviderConfig& from, const ProviderConfig& to);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<ProviderConfig::AzureOpenAI>& json_record(core::json::Tag<ProviderConfig::AzureOpenAI>);
const core::json::Record<ProviderConfig::OpenAI>& json_record(core::json::Tag<ProviderConfig::OpenAI>);
const core::json::Record<ProviderConfig::Anthropic>& json_record(core::json::Tag<ProviderConfig::Anthropic>);
const core::json::Record<ProviderConfig::Ollama>& json_record(core::json::Tag<ProviderConfig::Ollama>);
const core::json::Record<ProviderConfig::LMStudio>& json_record(core::json::Tag<ProviderConfig::LMStudio>);
const core::json::Record<ProviderConfig::VLLM>& json_record(core::json::Tag<ProviderConfig::VLLM>);
const core::json::Record<ProviderConfig::Custom>& json_record(core::json::Tag<ProviderConfig::Custom>);
const core::json::Union<ProviderConfig>& json_union(core::json::Tag<ProviderConfig>);

}  // namespace lumora::config

// Reading lists the accepted tags, in an unknown-tag message, with the older "l_m_studio" before "lm_studio"; the
// rest (writing, schema) is the tagged-variant descriptor's.
template <>
struct core::json::Codec<lumora::config::ProviderConfig> {
    static bool read(Reader& reader, lumora::config::ProviderConfig& out);
    static void write(Writer& writer, const lumora::config::ProviderConfig& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
