/*
 * Builds the model client that fits a configured entry, either talking to the provider directly or
 * through the organisation's back end. The direct path turns the provider's settings into a
 * `ChatCompletionsApi` with the right credentials and time-outs and wraps it in a client; the
 * back-end path replaces the provider's address and key with the back end's address and a token
 * provider. Anthropic entries get their own client on both paths, and the others share
 * `AzureLlmClient`. A further client answers each request with a sign-in error.
 */
#include "llm/client_factory.h"

#include <fmt/format.h>

#include "config/config_credentials.h"
#include "config/provider_urls.h"
#include "llm/anthropic_client.h"
#include "llm/azure_llm_client.h"
#include "llm/llm_error.h"
#include "llm/user_email.h"
#include "log/logger.h"

namespace lumora::llm {

namespace {

constexpr std::string_view factory_module = "llm_client_factory";
// Applies when the entry states no output limit. Anthropic's Messages API requires a maximum in
// each request, so some number must be there.
constexpr std::uint32_t default_anthropic_output_tokens = 8192;

using Provider = config::ProviderConfig;

std::uint32_t anthropic_output_tokens(const config::AIModelEntry& entry) {
    return entry.capabilities.max_output_tokens.value_or(default_anthropic_output_tokens);
}

// A key still sealed (it could not be opened at load) is no key: its sealed text never goes to a server. Neither
// is an empty one (a sealed key left behind when its model moved): it sends no credential header at all.
bool sealed(std::string_view key) { return config::usable_credential(key).empty(); }

// `Auth` is `ApiKey` or `Bearer`, each built from the key alone. An unusable key becomes `NoAuth`,
// so `sends_secret()` is then false as well.
template <typename Auth>
ChatAuth keyed(const std::string& key) {
    return sealed(key) ? ChatAuth{ChatAuth::NoAuth{}} : ChatAuth{Auth{key}};
}

// With neither override, the key "k1" gives "Authorization: Bearer k1"; with header "X-Key" and
// prefix "Token" it gives "X-Key: Token k1". The defaults replace absent settings only.
ChatAuth custom_auth(const Provider::Custom& p) {
    if (!p.api_key || sealed(*p.api_key)) return {ChatAuth::NoAuth{}};
    const std::string name = p.auth_header.value_or("Authorization");
    const std::string prefix = p.auth_prefix.value_or("Bearer");
    return {ChatAuth::CustomHeader{name, prefix + " " + *p.api_key}};
}

}  // namespace

std::string_view provider_display_name(const config::ProviderConfig& provider) {
    // Indexed by the position of the provider in the config variant, so the names must keep the
    // variant's order. A provider added there needs a name at the same place here, or the lookup
    // goes wrong or runs past the end.
    static constexpr std::string_view names[] = {"Azure OpenAI", "OpenAI", "Anthropic", "Ollama",
                                                 "LM Studio",    "vLLM",   "Custom"};
    return names[provider.value.index()];
}

std::shared_ptr<const ChatCompletionsApi> new_chat_api(std::string base_url, ChatAuth auth,
                                                       std::optional<std::string> api_version,
                                                       ChatApiTimeouts timeouts) {
    // The object is shared as const, so several clients may hold one connection. Extra headers and
    // the token provider stay at their defaults on this route.
    return std::make_shared<const ChatCompletionsApi>(std::move(base_url), std::move(auth), std::move(api_version),
                                                      timeouts);
}

// The key is sent as given, so the caller must pass one that is ready for use. Because an API
// version is set, the model becomes part of the URL path.
std::shared_ptr<const ChatCompletionsApi> new_azure_chat_api(std::string base_url, std::string key,
                                                             ChatApiTimeouts timeouts) {
    return new_chat_api(std::move(base_url), {ChatAuth::ApiKey{std::move(key)}}, "2025-01-01-preview", timeouts);
}

std::shared_ptr<const ChatCompletionsApi> new_backend_chat_api(std::string_view backend_url,
                                                               std::shared_ptr<auth::BackendTokenProvider> tokens,
                                                               const ClientFactoryOptions& options) {
    core::http::Headers extra;
    // The address is read once, when the connection is made; a later change of the file reaches
    // only connections created afterwards. Without an address the header is left out.
    if (auto email = read_user_email(options.user_email_file)) extra.add("X-User-Email", *email);
    // Trailing slashes are removed first, so a back-end URL with or without one yields the same
    // base and no double slash before "v1".
    std::string base = std::string(config::without_trailing_slashes(backend_url)) + "/v1";
    // `NoAuth` does not mean an anonymous request here: the token provider supplies the bearer
    // token for each request and takes precedence over `ChatAuth`.
    return std::make_shared<const ChatCompletionsApi>(std::move(base), ChatAuth{ChatAuth::NoAuth{}}, std::nullopt,
                                                      options.timeouts, std::move(extra), std::move(tokens));
}

std::shared_ptr<const ChatCompletionsApi> chat_api_from_provider(const config::ProviderConfig& provider,
                                                                 const ClientFactoryOptions& options) {
    // Ollama and LM Studio get their own limit for the whole request, while the connect time-out
    // stays the common one. vLLM uses the ordinary time-outs.
    ChatApiTimeouts local = options.timeouts;
    local.request = options.local_request_timeout;
    // The provider's type is resolved at compile time. The last branch is meant for `Custom`, and
    // `custom_auth` accepts nothing else, so a new provider type without its own branch stops the
    // build instead of being handled as a custom one.
    return std::visit(
        [&](const auto& p) -> std::shared_ptr<const ChatCompletionsApi> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Provider::AzureOpenAI>) {
                return new_chat_api(p.base_url, keyed<ChatAuth::ApiKey>(p.api_key), p.api_version, options.timeouts);
            } else if constexpr (std::is_same_v<P, Provider::OpenAI>) {
                return new_chat_api(p.base_url, keyed<ChatAuth::Bearer>(p.api_key), std::nullopt, options.timeouts);
            } else if constexpr (std::is_same_v<P, Provider::Anthropic>) {
                // `create_client_from_model_entry` handles Anthropic before it would get here, so
                // this branch serves callers that ask for the connection itself.
                ChatAuth auth = sealed(p.api_key) ? ChatAuth{ChatAuth::NoAuth{}}
                                                  : ChatAuth{ChatAuth::CustomHeader{"x-api-key", p.api_key}};
                return new_chat_api(p.base_url, std::move(auth), std::nullopt, options.timeouts);
            } else if constexpr (std::is_same_v<P, Provider::Ollama> || std::is_same_v<P, Provider::LMStudio>) {
                return new_chat_api(p.base_url, {ChatAuth::NoAuth{}}, std::nullopt, local);
            } else if constexpr (std::is_same_v<P, Provider::VLLM>) {
                // The key is optional for vLLM; an absent key and an unusable one both lead to
                // `NoAuth`.
                ChatAuth auth = p.api_key ? keyed<ChatAuth::Bearer>(*p.api_key) : ChatAuth{ChatAuth::NoAuth{}};
                return new_chat_api(p.base_url, std::move(auth), std::nullopt, options.timeouts);
            } else {
                return new_chat_api(p.base_url, custom_auth(p), std::nullopt, options.timeouts);
            }
        },
        provider.value);
}

core::Result<std::shared_ptr<LlmClient>> create_client_from_model_entry(const config::AIModelEntry& entry,
                                                                        const ClientFactoryOptions& options) {
    log::info(factory_module, fmt::format("Creating LLM client from model entry: {} (provider: {}, model_id: {})",
                                          entry.name, provider_display_name(entry.provider_config), entry.model_id));
    const auto& provider = entry.provider_config.value;
    if (const auto* azure = std::get_if<Provider::AzureOpenAI>(&provider)) {
        // Azure addresses a deployment and not a model, so `model_id` is used only in the log
        // line. A deployment named "chat-a" gives the path
        // "/openai/deployments/chat-a/chat/completions" when an API version is set.
        return std::shared_ptr<LlmClient>(std::make_shared<AzureLlmClient>(
            chat_api_from_provider(entry.provider_config, options), "openai/deployments/" + azure->deployment_name));
    }
    if (const auto* anthropic = std::get_if<Provider::Anthropic>(&provider)) {
        AnthropicClientOptions o;
        o.base_url = anthropic->base_url;
        // A sealed key arrives here as an empty text, which keeps its sealed form out of the
        // client's options.
        o.api_key = std::string(config::usable_credential(anthropic->api_key));
        o.anthropic_version = anthropic->anthropic_version;
        o.model = entry.model_id;
        o.default_max_tokens = anthropic_output_tokens(entry);
        o.timeouts = options.timeouts;
        return std::shared_ptr<LlmClient>(std::make_shared<AnthropicClient>(std::move(o)));
    }
    return std::shared_ptr<LlmClient>(
        std::make_shared<AzureLlmClient>(chat_api_from_provider(entry.provider_config, options), entry.model_id));
}

// Neither the provider's own key nor its base URL is read on this path. Azure entries are also
// addressed by `model_id` here, not by their deployment name.
core::Result<std::shared_ptr<LlmClient>> create_backend_routed_client(
    const config::AIModelEntry& entry, std::string_view backend_url,
    std::shared_ptr<auth::BackendTokenProvider> tokens, const ClientFactoryOptions& options) {
    log::info(factory_module,
              fmt::format("Creating backend-routed client for model: {} ({})", entry.name, entry.model_id));
    if (const auto* anthropic = std::get_if<Provider::Anthropic>(&entry.provider_config.value)) {
        AnthropicClientOptions o;
        o.base_url = std::string(config::without_trailing_slashes(backend_url)) + "/anthropic/v1";
        o.anthropic_version = anthropic->anthropic_version;
        o.model = entry.model_id;
        o.default_max_tokens = anthropic_output_tokens(entry);
        // `tokens` is moved in only one of the two branches, as this one returns before the other
        // is reached.
        o.token_provider = std::move(tokens);
        // Only the path is handed over here, whereas `new_backend_chat_api` reads the file while
        // building the connection.
        o.user_email_file = options.user_email_file;
        o.timeouts = options.timeouts;
        log::info("anthropic_client",
                  fmt::format("Creating backend-routed Anthropic client (model: {}, version: {}, default_max_tokens: {})",
                              o.model, o.anthropic_version, o.default_max_tokens));
        return std::shared_ptr<LlmClient>(std::make_shared<AnthropicClient>(std::move(o)));
    }
    return std::shared_ptr<LlmClient>(
        std::make_shared<AzureLlmClient>(new_backend_chat_api(backend_url, std::move(tokens), options), entry.model_id));
}

// The request and the cancellation token are ignored and nothing is sent, so callers can hold an
// ordinary client before sign-in and learn of the need on first use.
core::Result<LlmResponse> PendingAuthClient::chat(LlmRequest, const core::CancellationToken&) {
    return core::fail(make_error(LlmError::SignInRequired, {}));
}

// The failure comes from opening the stream, so the caller gets no stream object to read or close.
core::Result<std::unique_ptr<LlmEventStream>> PendingAuthClient::chat_stream(LlmRequest,
                                                                             const core::CancellationToken&) {
    return core::fail(make_error(LlmError::SignInRequired, {}));
}

}  // namespace lumora::llm
