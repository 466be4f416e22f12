#include "config/remote_config_client.h"

#include <fmt/format.h>

#include "config/app_config_file.h"
#include "config/provider_urls.h"
#include "core/http/client.h"
#include "core/http/url_policy.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::config {

namespace {

constexpr std::string_view log_module = "remote_config";


// An entity tag is kept only when it is plain header text: visible ASCII, spaces and tabs.
std::optional<std::string> usable_etag(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return value;
}

// "500 Internal Server Error"; the number alone for a code without a standard phrase.
std::string status_text(int status) {
    std::string_view phrase = core::http::standard_reason_phrase(status);
    return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// `text` without a last character that a cut at a byte count left incomplete.
std::string_view without_cut_character(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead byte is further back
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? text.substr(0, text.size() - back) : text;
    }
    return text;
}

struct SchemeAndHost {
    std::string scheme;
    std::string host;
};

// The scheme (lower case) and host of an absolute URL; the host keeps IPv6 brackets, loses user info and port.
std::optional<SchemeAndHost> scheme_and_host(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    SchemeAndHost out;
    for (char c : url.substr(0, sep)) out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        authority = authority.substr(0, authority.find(']') + 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    if (authority.empty()) return std::nullopt;
    out.host = std::string(authority);
    return out;
}

// Why the access token must not go to this back end, or nullopt when it may.
std::optional<std::string> token_refusal(std::string_view url) {
    auto parts = scheme_and_host(url);
    if (!parts) return "the back-end URL is not an absolute http(s) URL";
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && core::http::is_loopback_host(parts->host)) return std::nullopt;
    return fmt::format("refusing to send the access token to {}://{}: the back end must use https", parts->scheme,
                       parts->host);
}

core::Error request_failed(std::string reason) {
    log::error(log_module, fmt::format("Failed to fetch config: {}", reason));
    return core::Error(RemoteConfigError::RequestFailed, fmt::format("Remote config fetch failed: {}", reason));
}

// The catalogue entry that replaces an active system selection whose model is no longer published: the first
// entry marked default, else the first entry; none when nothing is published.
const AIModelEntry* fallback_entry(const std::vector<AIModelEntry>& entries) {
    for (const AIModelEntry& entry : entries) {
        if (entry.is_default) return &entry;
    }
    return entries.empty() ? nullptr : &entries.front();
}

}  // namespace

RemoteConfigClient::RemoteConfigClient(RemoteConfigOptions options) : options_(options) {}

core::Result<std::optional<FetchedRemoteConfig>> RemoteConfigClient::fetch_remote_config(
    std::string_view backend_url, std::string_view access_token, const std::optional<std::string>& etag,
    const core::CancellationToken& token) const {
    core::http::ClientOptions client_options;
    client_options.total_timeout = options_.request_timeout;
    client_options.connect_timeout = options_.connect_timeout;
    client_options.max_body_bytes = options_.max_document_bytes;
    client_options.max_error_body_bytes = options_.max_error_body_bytes;
    core::http::Client client(client_options);

    const std::string url = fmt::format("{}/v1/config", without_trailing_slashes(backend_url));
    log::debug(log_module, fmt::format("Fetching config from {}", url));
    if (auto refusal = token_refusal(url)) return core::fail(request_failed(std::move(*refusal)));

    core::http::Request request = core::http::Request::get(url);
    request.headers.add("Authorization", fmt::format("Bearer {}", access_token));
    if (etag) request.headers.add("If-None-Match", *etag);

    auto response = client.send(request, token);
    if (!response) return core::fail(request_failed(response.error().message).with_cause(response.error()));

    if (response->status == 304) {
        log::debug(log_module, "Config not modified (304)");
        return std::nullopt;
    }
    if (!response->is_success()) {
        const std::string status = status_text(response->status);
        // The body is read as text: bytes that are not UTF-8 become U+FFFD, so the error text stays valid UTF-8
        // for the log line and the front end's JSON answer.
        // A body cut at its limit may end inside a character: that part is dropped, not shown as U+FFFD.
        std::string body = core::repair_utf8(response->body_truncated ? without_cut_character(response->body)
                                                                       : std::string_view(response->body));
        if (response->body_truncated) body += "\u2026";
        log::error(log_module, fmt::format("Config fetch failed ({}): {}", status, body));
        return core::fail(RemoteConfigError::ServiceError, fmt::format("Remote config error ({}): {}", status, body));
    }

    std::optional<std::string> new_etag = usable_etag(response->headers.get("etag"));
    auto document = parse_remote_config(response->body);
    if (!document) {
        log::error(log_module, fmt::format("Failed to parse config: {}", document.error().message()));
        return core::fail(
            core::Error(RemoteConfigError::ParseFailed,
                        fmt::format("Failed to parse remote config: {}", document.error().message()))
                .with_cause(std::move(document.error())));
    }
    log::info(log_module, fmt::format("Fetched remote config: {} models, {} flags", document->models.size(),
                                      document->feature_flags.size()));
    return FetchedRemoteConfig{std::move(*document), std::move(new_etag)};
}

core::Result<bool> RemoteConfigClient::refresh_remote_config(const RemoteConfigHandles& handles,
                                                             const core::CancellationToken& token) const {
    std::string backend_url;
    {
        auto guard = TRY(handles.config_lock.acquire(token));
        backend_url = handles.config.backend_url;
    }
    if (backend_url.empty()) return core::fail(RemoteConfigError::BackendNotEnabled, "Backend routing not enabled");

    auto access_token = handles.token_manager ? handles.token_manager->get_access_token()
                                              : core::Result<std::string>(core::fail("Auth client not initialized"));
    if (!access_token) {
        return core::fail(core::Error(RemoteConfigError::NoToken,
                                      fmt::format("No token available: {}", access_token.error().message()))
                              .with_cause(std::move(access_token.error())));
    }

    auto fetched = fetch_remote_config(backend_url, *access_token, handles.remote_state.etag(), token);
    if (!fetched) {
        return core::fail(core::Error(RemoteConfigError::FetchFailed,
                                      fmt::format("Failed to fetch remote config: {}", fetched.error().message()))
                              .with_cause(std::move(fetched.error())));
    }
    if (!fetched->has_value()) {
        log::debug(log_module, "Config not modified (304)");
        return false;
    }

    std::vector<AIModelEntry> entries;
    entries.reserve((*fetched)->config.models.size());
    for (const ModelInfo& model : (*fetched)->config.models) entries.push_back(system_model_entry(model));
    log::info(log_module, fmt::format("Received {} models from backend", entries.size()));

    auto guard = TRY(handles.config_lock.acquire(token));
    apply(handles, std::move(entries), std::move(**fetched));
    return true;
}

void RemoteConfigClient::apply(const RemoteConfigHandles& handles, std::vector<AIModelEntry> entries,
                               FetchedRemoteConfig fetched) const {
    RemoteConfig& document = fetched.config;
    AppConfig& config = handles.config;
    AIModelsConfig& catalogue = config.ai_models;

    catalogue.system_models = std::move(entries);

    ActiveModelSelection& selection = catalogue.active_selection;
    if (selection.is_system) {
        bool still_published = false;
        for (const AIModelEntry& entry : catalogue.system_models) {
            if (entry.id == selection.model_entry_id) still_published = true;
        }
        if (!still_published) {
            if (const AIModelEntry* chosen = fallback_entry(catalogue.system_models)) {
                log::warn(log_module, fmt::format("Active model '{}' no longer available, falling back to '{}'",
                                                  selection.model_entry_id, chosen->id));
                selection.model_entry_id = chosen->id;
            }
        }
    }

    if (selection.is_system) {
        if (const AIModelEntry* found = find_model_entry(catalogue, selection.model_entry_id)) {
            const AIModelEntry entry = *found;
            auto rebuilt = handles.llm_client.replace_with_backend_routed_client(entry, config.backend_url,
                                                                                 handles.token_manager);
            if (rebuilt) {
                handles.model_ready.notify_waiters();
                log::info(log_module, fmt::format("LLM client rebuilt for model: {}", entry.id));
            } else {
                log::error(log_module, fmt::format("Failed to rebuild LLM client for '{}': {}", entry.id,
                                                   rebuilt.error().message()));
            }
        }
    }

    // The speech pair lives in memory only: the save below never writes it.
    if (auto key = document.api_keys.find("azure_speech_key"); key != document.api_keys.end() && !key->second.empty()) {
        ApiEndpointsConfig& endpoints = config.advanced.api_endpoints;
        endpoints.azure_speech_key = key->second;
        if (auto region = document.api_keys.find("azure_speech_region"); region != document.api_keys.end())
            endpoints.azure_speech_region = region->second;
    }

    if (auto saved = save_app_config(handles.folders, config); !saved) {
        log::error(log_module, fmt::format("Failed to save config after model update: {}", saved.error().message()));
    }

    if (auto key = document.api_keys.find("brave_search_key"); key != document.api_keys.end()) {
        handles.web_search.set_web_search_key(key->second);
        log::info(log_module, "Brave Search API key updated");
    }

    handles.remote_state.apply(std::move(document.feature_flags), std::move(fetched.etag));
}

}  // namespace lumora::config
