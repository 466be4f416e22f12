// Error codes of the sign-in (auth client and commands); match them with `core::Error::is`. The messages are the
// English texts the front end receives (the callback pages and the domain refusal are the Spanish ones).
#pragma once

namespace lumora::auth {

enum class SignInError {
    InvalidUrl,         // "Invalid auth URL: {}", "Invalid token URL: {}", "Invalid redirect URL: {}"
    NoCsrfToken,        // "No CSRF token found in session"
    CsrfMismatch,       // "CSRF token mismatch - potential security issue"
    NoPkceVerifier,     // "No PKCE verifier found in session"
    RequestFailed,      // the token request got no answer
    EndpointStatus,     // "Token exchange failed ({}): {}" / "Token refresh failed ({}): {}"
    GrantRejected,      // as EndpointStatus, when the service answered "invalid_grant": the grant is dead, and
                        // "Session expired. Please sign in again." for one refused before
    ResponseInvalid,    // "Failed to parse token response: {}" / "Failed to parse token refresh response: {}"
    StoreFailed,        // "Failed to store tokens securely: {}"
    ProfileFailed,      // "Failed to fetch user profile: {}" / "… {} - {}"
    AccessRefused,      // as ProfileFailed, when Graph refused the access token itself (401)
    ProfileInvalid,     // "Failed to parse user profile: {}"
    DomainNotAllowed,   // the Spanish refusal of an address outside both organisations
    Command,            // a command's own failure text (see auth_commands.h)
    ServiceMessage,     // what the service said in its error answer (a cause; see service_message.h)
};

}  // namespace lumora::auth
