// TokenManager: the Microsoft session of the process. It holds the configured auth client, the current access
// token with its expiry and the token listeners, and hands every caller (commands, Graph clients, synchronisation
// sources, the back-end-routed model clients and the remote configuration) a valid access token: from its cache,
// else from the protected token store, else refreshed with the stored refresh token. There is no timer: a token
// is refreshed only when a request finds it within the refresh buffer of its expiry, or on a forced refresh.
//
// At most one refresh is in flight: callers that need one while another runs wait for it and share its outcome,
// so a rotated refresh token is never overwritten by an older one. A refresh token the service refused is not
// sent again: one refusal ends the session until the next sign-in, and every caller, the first included, is told
// SessionExpired. An access token Graph refuses before its expiry (a revoked session) is dropped and renewed once
// (`renew_refused`), however many requests report it. Renewals are bounded: for `renewal_backoff` after one, a
// refused renewal is the answer of every later report, and the token a renewal gave, refused in its turn, is not
// renewed again, so a service that keeps refusing cannot drive one token request per Graph request.
//
// Thread-safety: every member may be called from any thread, any number at once. Locks, in the only order they
// are combined: the refresh flight, then the auth client (read), then the cache (write); the cache is released
// before the listener list is read-locked. The cached path takes one shared lock and copies the token. Listener
// calls run with the list read-locked, so a listener must not call `add_listener`.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/microsoft_auth_client.h"
#include "auth/token_provider.h"
#include "config/remote_config_services.h"
#include "core/concurrency/async_mutex.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/fair_rw_lock.h"

namespace lumora::auth {

struct CachedToken {
    std::string access_token;
    core::SystemTime expires_at;

    bool is_expired(core::SystemTime now, std::int64_t buffer_seconds) const {
        return now >= expires_at - std::chrono::seconds(buffer_seconds);
    }
};

// `now` plus `lifetime_seconds`, the lifetime capped far beyond any token's so the time point cannot overflow.
core::SystemTime expiry_after(core::SystemTime now, std::uint64_t lifetime_seconds);
// Unix seconds as a time point, or nullopt when the clock's range cannot hold them.
std::optional<core::SystemTime> unix_seconds_to_time(std::int64_t seconds);

class TokenManager final : public TokenProvider, public config::AccessTokenSource {
public:
    static constexpr std::int64_t default_refresh_buffer_seconds = 300;
    static constexpr std::chrono::seconds renewal_backoff{30};

    explicit TokenManager(std::int64_t refresh_buffer_seconds = default_refresh_buffer_seconds,
                          const core::Clock& clock = core::system_clock());

    // A valid access token, or a TokenError: NotAuthenticated (no auth client), RetrievalFailed (the store cannot
    // be read), SessionExpired (no refresh token), RefreshFailed (the refresh request or its save failed).
    core::Result<std::string> get_access_token() override;
    // Refreshes whatever the cache holds (sharing a refresh already in flight).
    core::Result<std::string> force_refresh() override;
    core::Result<std::string> get_token() override { return get_access_token(); }
    // Graph refused `refused` before its expiry (a revoked session): drops it from the cache and refreshes once,
    // sharing the refresh with every caller that reports the same token; a caller whose refused token was already
    // replaced gets the new one without another refresh. Fails as a refresh does (SessionExpired once the service
    // refused the refresh token). Within `renewal_backoff` of the last renewal nothing is sent: when it failed,
    // its failure is the answer; when it gave `refused`, the answer is Unrenewable (the service's refusal stands).
    core::Result<std::string> renew_refused(std::string_view refused) override;
    // The rest of the back-off when `refused` is the token the last renewal gave (at most `renewal_backoff`).
    std::optional<std::chrono::milliseconds> renewal_held_back(std::string_view refused) override;

    // Caches the token and tells every listener, in registration order; ends the back-off of the last renewal.
    void update_cached_token(std::string access_token, core::SystemTime expires_at);
    // Configures (or, with nullopt, clears) the client used for store reads and refreshes; waits for those running.
    void set_auth_client(std::optional<MicrosoftAuthClient> client);
    bool has_auth_client();
    // Empties the cache and tells every listener that the token is cleared.
    void invalidate();
    void add_listener(std::shared_ptr<TokenListener> listener);

    // Runs `work` (a refresh made outside the manager, such as the session-refresh command's) as the one refresh
    // in flight: it waits for a running refresh first, and those that wait behind it share its token when it
    // succeeds. Returns what `work` returned.
    core::Result<std::string> refresh_exclusively(const std::function<core::Result<std::string>()>& work);

    // Refreshes with `client`, unless the identity service already refused `refresh_token` ("invalid_grant"): a
    // refused grant stays refused, so it is never sent again (GrantRejected at once) and the cached token is
    // dropped with it; the next sign-in stores another refresh token. Every refresh of the session goes through
    // here.
    core::Result<TokenResult> refresh_grant(const MicrosoftAuthClient& client, const std::string& refresh_token);
    // True when the service refused this refresh token: the session needs a new sign-in.
    bool grant_refused(std::string_view refresh_token);

    // "TokenManager { refresh_buffer_seconds: 300 }"
    std::string debug_string() const;
    std::int64_t refresh_buffer_seconds() const { return refresh_buffer_seconds_; }

private:
    core::Result<std::string> refresh();
    core::Result<std::string> refresh_now();
    void store_in_cache(std::string access_token, core::SystemTime expires_at);
    void notify_updated(const std::string& access_token);

    const std::int64_t refresh_buffer_seconds_;
    const core::Clock& clock_;

    core::FairRwLock auth_client_lock_;
    std::optional<MicrosoftAuthClient> auth_client_;
    core::FairRwLock cache_lock_;
    std::optional<CachedToken> cached_token_;
    core::FairRwLock listeners_lock_;
    std::vector<std::shared_ptr<TokenListener>> listeners_;

    // The refresh in flight, and the outcome of the last one (shared with those who waited for it).
    core::AsyncMutex refresh_flight_;
    std::atomic<std::uint64_t> refreshes_finished_{0};
    std::mutex last_refresh_mutex_;
    core::Result<std::string> last_refresh_ = std::string();
    // The refresh token the service refused last, and the access token the last renewal replaced (both guarded by
    // last_refresh_mutex_).
    std::optional<std::string> refused_grant_;
    std::optional<std::string> renewed_from_;
    // The last renewal's outcome and when it ended (guarded by last_refresh_mutex_).
    std::optional<core::Result<std::string>> last_renewal_;
    core::SteadyTime renewal_ended_{};
};

}  // namespace lumora::auth
