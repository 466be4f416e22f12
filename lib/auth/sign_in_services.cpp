/*
 * Builds the settings object that the auth clients share and does its time arithmetic. make()
 * fills the object while it is still mutable and returns it as a pointer to const, so nobody
 * changes it through the handle afterwards. Expiry times are computed from the same clock as the
 * current time.
 */
#include "auth/sign_in_services.h"

#include <limits>

#include "core/http/http_error.h"

namespace lumora::auth {

std::shared_ptr<const SignInServices> SignInServices::make(config::Endpoints endpoints,
                                                           std::shared_ptr<const TokenStore> token_store,
                                                           const core::Clock& clock,
                                                           core::CancellationToken shutdown) {
    auto services = std::make_shared<SignInServices>();
    // Must come before the next line, which moves `endpoints` away.
    services->redirect_uri = "http://localhost:" + endpoints.sign_in_callback_port + "/auth/callback";
    services->endpoints = std::move(endpoints);
    services->http_options = core::http::ClientOptions()
                                 .with_connect_timeout(connect_timeout)
                                 .with_total_timeout(request_timeout);
    services->token_store = std::move(token_store);
    // Only the address is kept, so the clock must outlive the returned object.
    services->clock = &clock;
    services->shutdown = std::move(shutdown);
    return services;
}

std::int64_t SignInServices::now_unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
}

std::int64_t SignInServices::expires_at_after(std::uint64_t lifetime_seconds) const {
    std::int64_t now = now_unix_seconds();
    // The room left is compared before adding, so the sum cannot pass the maximum: at time 1000 a
    // lifetime of 3600 gives 4600, while the largest uint64 gives the largest int64.
    auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now);
    return lifetime_seconds >= room ? std::numeric_limits<std::int64_t>::max()
                                    : now + static_cast<std::int64_t>(lifetime_seconds);
}

std::string http_status_text(int status, std::string_view reason_sent) {
    // The standard phrase wins over the one the server sent, which serves only for a status
    // without a standard phrase.
    std::string_view reason = core::http::standard_reason_phrase(status);
    return std::to_string(status) + " " + std::string(reason.empty() ? reason_sent : reason);
}

}  // namespace lumora::auth
