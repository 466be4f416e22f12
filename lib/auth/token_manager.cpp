/*
 * Hands out access tokens from a memory cache, then from the token store, and otherwise by a
 * refresh with the service. refresh_flight_ lets one refresh run at a time, and callers of
 * refresh() that waited for it share the outcome just published instead of sending another
 * request. That outcome, the refused grant and the renewal back-off are guarded by
 * last_refresh_mutex_; the cache, the auth client and the listeners each have a read/write lock.
 * Locks are taken in the order flight, auth client, then cache or listeners, and a change must
 * keep that order.
 */
#include "auth/token_manager.h"

#include "auth/sign_in_error.h"

#include <limits>

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::auth {

namespace {

constexpr std::string_view manager_module = "token_manager";

// Moves the guard out to the caller, which holds the lock until the guard is unlocked or leaves
// its scope.
template <class Guard>
Guard granted(core::Result<Guard> guard) {
    // Acquired with a token that is never cancelled and no deadline: the wait cannot fail.
    return std::move(*guard);
}

}  // namespace

core::SystemTime expiry_after(core::SystemTime now, std::uint64_t lifetime_seconds) {
    // The cap is applied before the cast to a signed count, so a huge lifetime cannot turn
    // negative there; 3600 lies below it and gives now plus one hour.
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;  // tens of thousands of years
    return now + std::chrono::seconds(static_cast<std::int64_t>(std::min(lifetime_seconds, longest)));
}

std::optional<core::SystemTime> unix_seconds_to_time(std::int64_t seconds) {
    using namespace std::chrono;
    // The largest whole number of seconds the clock's own tick can hold, less one; with nanosecond
    // ticks that is 9223372035. A stamp beyond it would overflow in the conversion below, so it
    // gives nullopt instead.
    constexpr auto limit = duration_cast<std::chrono::seconds>(core::SystemTime::duration::max()).count() - 1;
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return core::SystemTime(duration_cast<core::SystemTime::duration>(std::chrono::seconds(seconds)));
}

TokenManager::TokenManager(std::int64_t refresh_buffer_seconds, const core::Clock& clock)
    : refresh_buffer_seconds_(refresh_buffer_seconds), clock_(clock) {
    log::info(manager_module, fmt::format("Creating TokenManager with {}s refresh buffer", refresh_buffer_seconds));
}

// Tries the cache, then the store, and refreshes only when the stored token has expired. The first
// read guard ends with its block because the later steps take the same lock for writing.
core::Result<std::string> TokenManager::get_access_token() {
    const auto never = core::CancellationToken::never();
    {
        auto read = granted(cache_lock_.acquire_read(never));
        // No log line here: this path serves every Graph and back-end request, and a line per call would put a
        // file write under the logger's process-wide mutex on it.
        if (cached_token_ && !cached_token_->is_expired(clock_.system_now(), refresh_buffer_seconds_)) {
            return cached_token_->access_token;
        }
    }
    // Held until the loaded token is cached, so set_auth_client cannot swap the client between
    // reading the store and filling the cache.
    auto client_read = granted(auth_client_lock_.acquire_read(never));
    if (!auth_client_) {
        log::error(manager_module, "No auth client - user not authenticated");
        return core::fail(make_token_error(TokenError::NotAuthenticated));
    }
    auto stored = auth_client_->services().token_store->load_stored_tokens(auth_client_->service_name());
    if (!stored) {
        log::error(manager_module, fmt::format("Failed to retrieve tokens: {}", stored.error().message()));
        return core::fail(make_token_error(TokenError::RetrievalFailed, stored.error().message()));
    }
    // The service refused this session's refresh token: its access token, even unexpired, was refused before it.
    if (stored->refresh_token && grant_refused(*stored->refresh_token)) {
        log::error(manager_module, "No usable refresh token - session expired");
        return core::fail(make_token_error(TokenError::SessionExpired));
    }
    std::int64_t now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    if (stored->is_expired(now_unix)) {
        log::info(manager_module, "Token expired, refreshing...");
        // refresh() waits for the flight, whose holder takes this same lock in refresh_now.
        // Waiting with it held would reverse the lock order and could deadlock with a pending
        // set_auth_client.
        client_read.unlock();
        return refresh();
    }
    std::optional<core::SystemTime> expiry = unix_seconds_to_time(*stored->expires_at);
    // A stamp that the clock type cannot represent gives no time; the token is then cached as if
    // it ended an hour from now.
    if (!expiry) {
        log::warn(manager_module, "No expires_at, assuming 1 hour");
        expiry = clock_.system_now() + std::chrono::hours(1);
    }
    {
        auto write = granted(cache_lock_.acquire_write(never));
        // A renewal that ended while the store was read has cached its newer token: the one read may be the token
        // it replaced, which Graph refused.
        if (cached_token_ && !cached_token_->is_expired(clock_.system_now(), refresh_buffer_seconds_)) {
            return cached_token_->access_token;
        }
        cached_token_ = CachedToken{stored->access_token, *expiry};
    }
    log::debug(manager_module, "Loaded token from storage");
    return std::move(stored->access_token);
}

// Looks at neither the cache nor the expiry, but may still share the outcome of a refresh that was
// already running.
core::Result<std::string> TokenManager::force_refresh() {
    log::info(manager_module, "Force refresh requested");
    return refresh();
}

core::Result<std::string> TokenManager::refresh() {
    // Read before the wait, so that a change shows a refresh ended meanwhile: a caller that saw 4
    // and finds 5 once it has the flight returns the stored outcome, failure included. One that
    // still finds 4 does the work itself.
    std::uint64_t seen = refreshes_finished_.load();
    auto flight = granted(refresh_flight_.acquire(core::CancellationToken::never()));
    if (refreshes_finished_.load() != seen) {
        // A refresh finished while this caller waited: its outcome is this caller's too.
        std::lock_guard lock(last_refresh_mutex_);
        return last_refresh_;
    }
    core::Result<std::string> outcome = refresh_now();
    {
        std::lock_guard lock(last_refresh_mutex_);
        last_refresh_ = outcome;
    }
    // Counted after the outcome is stored and while the flight is held, so whoever sees the new
    // count finds an outcome at least as recent.
    refreshes_finished_.fetch_add(1);
    return outcome;
}

// Replaces a token that Graph refused before its expiry. In order, it shares an earlier renewal of
// the same token, takes a different live token from the cache, obeys the back-off, and only then
// asks for a new one.
core::Result<std::string> TokenManager::renew_refused(std::string_view refused) {
    const std::uint64_t seen = refreshes_finished_.load();
    auto flight = granted(refresh_flight_.acquire(core::CancellationToken::never()));
    {
        std::lock_guard lock(last_refresh_mutex_);
        // Another caller reported this token first: its renewal is this caller's too, and so is its failure when
        // it ended while this caller waited (a later caller tries again once the back-off below is over).
        if (renewed_from_ && *renewed_from_ == refused && (last_refresh_ || refreshes_finished_.load() != seen))
            return last_refresh_;
    }
    // The token replaced meanwhile (a sign-in, a refresh): the new one has not been refused. Else the refused one
    // leaves the cache when `drop` says so.
    const auto replacement = [&](bool drop) -> std::optional<std::string> {
        // A write lock even for a mere look, since the check and the drop have to be one step.
        auto write = granted(cache_lock_.acquire_write(core::CancellationToken::never()));
        if (cached_token_ && cached_token_->access_token != refused &&
            !cached_token_->is_expired(clock_.system_now(), refresh_buffer_seconds_)) {
            return cached_token_->access_token;
        }
        if (drop) cached_token_.reset();
        return std::nullopt;
    };
    // Asked before the back-off, so a token from a newer sign-in is used even when the last
    // renewal failed a moment ago.
    if (auto current = replacement(false)) return *current;
    {
        std::lock_guard lock(last_refresh_mutex_);
        if (last_renewal_ && clock_.steady_now() < renewal_ended_ + renewal_backoff) {
            // A failed renewal holds back every refused token, whichever one it was started for.
            if (!*last_renewal_) {
                log::warn(manager_module, "Graph refused the access token; its renewal failed moments ago, not retried yet");
                return *last_renewal_;
            }
            // Example: A was refused and renewed to B, and now B is refused within the back-off.
            // Another renewal is not tried until the back-off ends; until then B also stays in the
            // cache.
            if (**last_renewal_ == refused) {
                log::warn(manager_module, "Graph refused the access token just renewed; not renewed again yet");
                return core::fail(make_token_error(TokenError::Unrenewable));
            }
        }
    }
    // Looks again because a sign-in may have filled the cache since the first look; if not, the
    // refused token is dropped under the same lock.
    if (auto current = replacement(true)) return *current;
    log::warn(manager_module, "Graph refused the access token before its expiry, refreshing");
    // Calls refresh_now directly: this caller already holds the flight, and refresh() would wait
    // for it for ever.
    core::Result<std::string> outcome = refresh_now();
    {
        std::lock_guard lock(last_refresh_mutex_);
        last_refresh_ = outcome;
        // Remembered so that a late report of the same token is answered at the top of this method
        // without another request.
        renewed_from_ = std::string(refused);
        last_renewal_ = outcome;
        renewal_ended_ = clock_.steady_now();
    }
    refreshes_finished_.fetch_add(1);
    return outcome;
}

// Tells how long a renewal of `refused` would still be turned down. It answers only for the token
// that the last renewal produced; after a failed renewal, or for another token, there is nothing
// to wait for here.
std::optional<std::chrono::milliseconds> TokenManager::renewal_held_back(std::string_view refused) {
    std::lock_guard lock(last_refresh_mutex_);
    if (!last_renewal_ || !*last_renewal_ || **last_renewal_ != refused) return std::nullopt;
    const auto now = clock_.steady_now();
    const auto end = renewal_ended_ + renewal_backoff;
    if (now >= end) return std::nullopt;
    // Rounded up, so a caller that waits this long finds the back-off over.
    return std::chrono::ceil<std::chrono::milliseconds>(std::min<core::SteadyTime::duration>(end - now, renewal_backoff));
}

// Runs `work` with the flight held, so `work` must not call refresh(), force_refresh() or
// renew_refused(), which would wait for that same flight.
core::Result<std::string> TokenManager::refresh_exclusively(
    const std::function<core::Result<std::string>()>& work) {
    auto flight = granted(refresh_flight_.acquire(core::CancellationToken::never()));
    core::Result<std::string> outcome = work();
    // Only a success is published. After a failure the count stays the same, so callers waiting in
    // refresh() make their own attempt.
    if (outcome) {
        {
            std::lock_guard lock(last_refresh_mutex_);
            last_refresh_ = outcome;
        }
        refreshes_finished_.fetch_add(1);
    }
    return outcome;
}

// The caller must hold the flight. The auth client's read lock is kept across the request, so
// set_auth_client waits until the service has answered.
core::Result<std::string> TokenManager::refresh_now() {
    auto client_read = granted(auth_client_lock_.acquire_read(core::CancellationToken::never()));
    if (!auth_client_) {
        log::error(manager_module, "No auth client for refresh");
        return core::fail(make_token_error(TokenError::NotAuthenticated));
    }
    auto stored = auth_client_->services().token_store->load_stored_tokens(auth_client_->service_name());
    if (!stored) {
        log::error(manager_module, fmt::format("Failed to retrieve tokens for refresh: {}", stored.error().message()));
        return core::fail(make_token_error(TokenError::RetrievalFailed, stored.error().message()));
    }
    if (!stored->refresh_token || grant_refused(*stored->refresh_token)) {
        log::error(manager_module, "No usable refresh token - session expired");
        return core::fail(make_token_error(TokenError::SessionExpired));
    }
    auto result = refresh_grant(*auth_client_, *stored->refresh_token);
    if (!result) {
        log::error(manager_module, fmt::format("Token refresh failed: {}", result.error().message()));
        // A refused grant ends the session: the first caller is told so in the same words as every later one.
        if (result.error().is(SignInError::GrantRejected))
            return core::fail(make_token_error(TokenError::SessionExpired).with_cause(result.error()));
        return core::fail(make_token_error(TokenError::RefreshFailed, result.error().message()));
    }
    log::info(manager_module, "Token refreshed successfully");
    core::SystemTime expiry = expiry_after(clock_.system_now(), result->expires_in);
    // Released before the listeners run, so that one which sets the auth client does not wait for
    // this thread's own lock.
    client_read.unlock();
    store_in_cache(result->access_token, expiry);
    // The cache is filled first, so a listener that asks for the token gets the new one. The
    // flight is still held, so a listener must not start a refresh from here.
    notify_updated(result->access_token);
    return std::move(result->access_token);
}

// Once the service has refused a grant, later calls with the same refresh token are answered here
// without a request. Only the latest refused token is remembered, and a different one from a new
// sign-in passes.
core::Result<TokenResult> TokenManager::refresh_grant(const MicrosoftAuthClient& client,
                                                     const std::string& refresh_token) {
    if (grant_refused(refresh_token)) {
        return core::fail(core::Error(SignInError::GrantRejected,
                                      make_token_error(TokenError::SessionExpired).message()));
    }
    auto result = client.refresh_access_token(refresh_token);
    if (!result && result.error().is(SignInError::GrantRejected)) {
        log::warn(manager_module, "The refresh token was refused: the session needs a new sign-in");
        {
            std::lock_guard lock(last_refresh_mutex_);
            refused_grant_ = refresh_token;
        }
        // Called after the mutex is released, as listeners run inside. On the way from refresh_now
        // the auth client is still locked for reading, so on_token_cleared must not call
        // set_auth_client.
        invalidate();
    }
    return result;
}

// Takes last_refresh_mutex_ itself, so it must not be called with that mutex held.
bool TokenManager::grant_refused(std::string_view refresh_token) {
    std::lock_guard lock(last_refresh_mutex_);
    return refused_grant_ && *refused_grant_ == refresh_token;
}

// Tells no listener; callers do that afterwards, when the write lock is free and a listener can
// read the cache.
void TokenManager::store_in_cache(std::string access_token, core::SystemTime expires_at) {
    log::debug(manager_module, "Updating cached token");
    auto write = granted(cache_lock_.acquire_write(core::CancellationToken::never()));
    cached_token_ = CachedToken{std::move(access_token), expires_at};
}

void TokenManager::notify_updated(const std::string& access_token) {
    // Listeners are called in the order they were added, under the read lock; one that called
    // add_listener from its callback would block on it.
    auto read = granted(listeners_lock_.acquire_read(core::CancellationToken::never()));
    for (const auto& listener : listeners_) listener->on_token_updated(access_token);
}

void TokenManager::update_cached_token(std::string access_token, core::SystemTime expires_at) {
    {
        // A token from outside (a sign-in) is a new start: the back-off of the last renewal is not its own.
        std::lock_guard lock(last_refresh_mutex_);
        last_renewal_.reset();
    }
    // The original is moved into the cache, and the listeners still need the text.
    std::string copy = access_token;
    store_in_cache(std::move(access_token), expires_at);
    notify_updated(copy);
}

// Waits for running readers, including a refresh in flight. The cache is left alone: a token in it
// is still served until it expires or invalidate() drops it.
void TokenManager::set_auth_client(std::optional<MicrosoftAuthClient> client) {
    auto write = granted(auth_client_lock_.acquire_write(core::CancellationToken::never()));
    log::info(manager_module, client ? "Auth client configured" : "Auth client cleared");
    auth_client_ = std::move(client);
}

bool TokenManager::has_auth_client() {
    auto read = granted(auth_client_lock_.acquire_read(core::CancellationToken::never()));
    return auth_client_.has_value();
}

// Empties the cache before telling the listeners. The stored tokens, the back-off and the refused
// grant stay as they are.
void TokenManager::invalidate() {
    log::info(manager_module, "Invalidating token");
    {
        auto write = granted(cache_lock_.acquire_write(core::CancellationToken::never()));
        cached_token_.reset();
    }
    auto read = granted(listeners_lock_.acquire_read(core::CancellationToken::never()));
    for (const auto& listener : listeners_) listener->on_token_cleared();
}

void TokenManager::add_listener(std::shared_ptr<TokenListener> listener) {
    auto write = granted(listeners_lock_.acquire_write(core::CancellationToken::never()));
    // Logged before the move below, which leaves `listener` empty. A new listener hears only of
    // later changes, not of a token already cached.
    log::info(manager_module, fmt::format("Adding token listener: {}", listener->name()));
    listeners_.push_back(std::move(listener));
}

// Prints the refresh buffer alone, so the text carries no token.
std::string TokenManager::debug_string() const {
    return fmt::format("TokenManager {{ refresh_buffer_seconds: {} }}", refresh_buffer_seconds_);
}

}  // namespace lumora::auth
