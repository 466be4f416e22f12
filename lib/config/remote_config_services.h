// What the remote configuration refresh reaches outside the configuration library, as narrow interfaces that the
// application implements over its own state at start-up: the sign-in's access tokens, the active model client
// slot, and the web-search tool's key slot. (The model-ready notifier is a core::Notify and needs no interface.)
//
// Thread-safety: implementations are called from whichever thread runs a refresh, several refreshes possibly at
// once, and must be safe for that.
#pragma once

#include <memory>
#include <string>

#include "config/ai_models_config.h"
#include "core/error.h"

namespace lumora::config {

// The source of the user's Microsoft access tokens (the sign-in's token manager).
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    // The current access token, refreshed when needed; the error's message is the token manager's text
    // (for example "User not authenticated. Please sign in with Microsoft.").
    virtual core::Result<std::string> get_access_token() = 0;
};

// The application's active model client, behind its read-write lock.
class ModelClientSlot {
public:
    virtual ~ModelClientSlot() = default;
    // Builds a client for `entry` whose requests go through the organisation's back end at `backend_url` and take
    // their bearer tokens from `token_source`, then puts it in place of the active client under the slot's write
    // lock, released before returning. When the client cannot be built the active client stays and the factory's
    // error is returned.
    virtual core::Result<void> replace_with_backend_routed_client(const AIModelEntry& entry,
                                                                  const std::string& backend_url,
                                                                  std::shared_ptr<AccessTokenSource> token_source) = 0;
};

// The web-search tool's API key slot.
class WebSearchKeySlot {
public:
    virtual ~WebSearchKeySlot() = default;
    // Replaces the key (an empty key empties the slot).
    virtual void set_web_search_key(std::string key) = 0;
};

}  // namespace lumora::config
