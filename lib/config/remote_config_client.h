// RemoteConfigClient: fetches the organisation's remote configuration document from the back end and applies it:
// the published models replace the catalogue's system models (the active system selection falls back when its
// model is gone), the active model client is rebuilt through the back end, the speech key and region (memory
// only) and the web-search key are set, config.json is saved, and the feature flags and the document's entity tag
// are kept in RemoteConfigState. It does not decide when it runs or tell the front end; its callers do.
//
// The request carries the user's access token, so it is sent only to an https back end (plain http only to a
// loopback host, for local peers). No token, key or e-mail address is ever written to the log.
//
// Thread-safety: const members may run on several threads at once. Fetches run in parallel, with no lock held;
// apply phases follow one another on the configuration lock, which is held for the whole apply phase and inside
// which the locks are taken in this order: the model client slot's write lock, the feature flags, the entity tag.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/remote_config_document.h"
#include "config/remote_config_error.h"
#include "config/remote_config_services.h"
#include "config/remote_config_state.h"
#include "core/concurrency/async_mutex.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/notify.h"
#include "core/error.h"

namespace lumora {
class Folders;
}

namespace lumora::config {

struct RemoteConfigOptions {
    // The whole exchange, body included.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
    // The largest document accepted; a longer answer fails the fetch (RequestFailed) before anything is parsed.
    std::size_t max_document_bytes = std::size_t{1} << 20;
    // How much of an error answer's body is read, logged and quoted in the error; the rest is dropped ("…").
    std::size_t max_error_body_bytes = 2048;
};

// A document as received, with the entity tag of its answer (none when the answer had no usable tag).
struct FetchedRemoteConfig {
    RemoteConfig config;
    std::optional<std::string> etag;
};

// What a refresh reads and changes. Every member must outlive the call.
struct RemoteConfigHandles {
    // Source of the access token for the request, handed on to the rebuilt client for its own requests.
    std::shared_ptr<AccessTokenSource> token_manager;
    // The shared configuration and the lock that every reader and writer of it takes.
    core::AsyncMutex& config_lock;
    AppConfig& config;
    // Where config.json is saved after an update.
    const Folders& folders;
    RemoteConfigState& remote_state;
    ModelClientSlot& llm_client;
    WebSearchKeySlot& web_search;
    // Woken (every waiter) once a rebuilt client is in place.
    core::Notify& model_ready;
};

class RemoteConfigClient {
public:
    explicit RemoteConfigClient(RemoteConfigOptions options = {});

    // GET {backend_url without trailing "/"}/v1/config with the bearer token and, when given, If-None-Match.
    // Answers nullopt for "not modified" (304), the document for a 2xx answer. Errors: RequestFailed, ServiceError,
    // ParseFailed (see remote_config_error.h); each is logged.
    core::Result<std::optional<FetchedRemoteConfig>> fetch_remote_config(
        std::string_view backend_url, std::string_view access_token, const std::optional<std::string>& etag,
        const core::CancellationToken& token = core::CancellationToken::never()) const;

    // Fetches and applies the document. True: a document was applied. False: the back end answered "not
    // modified" and nothing changed. An error: nothing was applied ("Backend routing not enabled", "No token
    // available: {}", "Failed to fetch remote config: {}"). A failed client rebuild or config.json save is logged
    // and does not fail the refresh.
    core::Result<bool> refresh_remote_config(const RemoteConfigHandles& handles,
                                             const core::CancellationToken& token = core::CancellationToken::never()) const;

    const RemoteConfigOptions& options() const { return options_; }

private:
    // What happens under the configuration lock once a document arrived and its models were converted.
    void apply(const RemoteConfigHandles& handles, std::vector<AIModelEntry> entries, FetchedRemoteConfig fetched) const;

    RemoteConfigOptions options_;
};

}  // namespace lumora::config
