#include "settings/connection_test.h"

#include <fmt/format.h>
#include <variant>

#include "llm/anthropic_client.h"
#include "llm/chat_completions_api.h"
#include "log/logger.h"
#include "settings/model_catalogue.h"
#include "settings/settings_error.h"

namespace lumora::settings {

namespace {

constexpr std::string_view module = "llm_commands";
constexpr std::string_view probe_text = "test";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

core::Result<void> probe_anthropic(const config::ProviderConfig::Anthropic& provider, const ConnectionTestForm& form,
                                   const llm::ClientFactoryOptions& options, const core::CancellationToken& token) {
    llm::AnthropicClientOptions client_options;
    client_options.base_url = provider.base_url;
    client_options.api_key = provider.api_key;
    client_options.anthropic_version = provider.anthropic_version;
    client_options.model = form.model_id;
    client_options.default_max_tokens = 8192;
    client_options.timeouts = options.timeouts;
    llm::AnthropicClient client(std::move(client_options));
    llm::LlmRequest request;
    request.messages.push_back(llm::LlmMessage{"user", std::string(probe_text)});
    request.max_tokens = 1;
    TRY(client.chat(std::move(request), token));
    return {};
}

core::Result<void> probe_chat_completions(const config::ProviderConfig& provider, const ConnectionTestForm& form,
                                          const llm::ClientFactoryOptions& options,
                                          const core::CancellationToken& token) {
    auto api = llm::chat_api_from_provider(provider, options);
    llm::api::ChatRequest request;
    // An Azure deployment is addressed the way the model's own client addresses it.
    request.model = std::holds_alternative<config::ProviderConfig::AzureOpenAI>(provider.value)
                        ? fmt::format("openai/deployments/{}", form.model_id)
                        : form.model_id;
    llm::api::ChatMessage message;
    message.role = "user";
    message.content = llm::api::MessageContent{std::string(probe_text)};
    request.messages.push_back(std::move(message));
    request.max_tokens = 1;
    TRY(llm::chat_completion(*api, request, token));
    return {};
}

}  // namespace

core::Result<bool> connection_verdict(const std::string& text) {
    auto refuse = [&](std::string message) {
        return core::fail(core::Error(SettingsError::ConnectionFailed, std::move(message)).with_cause(core::Error(text)));
    };
    if (contains_any(text, {"401", "Unauthorized"})) {
        log::warn(module, "Connection test failed: Invalid API key");
        return refuse("API key inválida o sin autorización.");
    }
    if (contains_any(text, {"429", "insufficient_quota", "quota"})) {
        log::warn(module, fmt::format("Connection test failed: quota exceeded: {}", text));
        return refuse("Sin cuota disponible. Revisa tu plan y facturación en el proveedor.");
    }
    if (contains_any(text, {"404", "Not Found"})) {
        log::error(module, fmt::format("Connection test failed: endpoint not found: {}", text));
        return refuse("Endpoint no encontrado (404). Verifica la URL y el modelo.");
    }
    if (contains_any(text, {"400", "Bad Request"})) {
        log::info(module, "Connection test successful (400 = endpoint reachable)");
        return true;
    }
    log::error(module, fmt::format("Connection test failed: {}", text));
    return refuse(fmt::format("No se pudo conectar: {}", text));
}

core::Result<bool> test_custom_model_connection(const ConnectionTestForm& form, const llm::ClientFactoryOptions& options,
                                                const core::CancellationToken& token) {
    log::info(module, fmt::format("Testing connection to {} model at {}", form.provider, form.endpoint));
    config::ProviderConfig provider =
        TRY(provider_config_from_form(form.provider, form.endpoint, form.api_key, form.model_id));
    core::Result<void> outcome =
        std::holds_alternative<config::ProviderConfig::Anthropic>(provider.value)
            ? probe_anthropic(std::get<config::ProviderConfig::Anthropic>(provider.value), form, options, token)
            : probe_chat_completions(provider, form, options, token);
    if (outcome) {
        log::info(module, "Connection test successful");
        return true;
    }
    return connection_verdict(outcome.error().message());
}

}  // namespace lumora::settings
