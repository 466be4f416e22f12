// Fetching web addresses for the web tools: redirects followed here (not by the HTTP client) so that every hop
// can be checked, the address check that keeps page reading away from this machine and the local network, and
// turning a body into UTF-8 text by the charset its content type names.
//
// Thread-safety: pure functions over their arguments; the client may be shared.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/http/client.h"

namespace lumora::web {

// Every address a host name resolves to, as numeric text ("93.184.216.34", "2001:db8::1"); empty when it does not
// resolve. A numeric host resolves to itself.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

// The system's resolver (getaddrinfo).
std::vector<std::string> resolve_host(const std::string& host);

struct FetchPolicy {
    // Resolve every hop's host and refuse loopback, private, link-local and other non-public addresses. The
    // connection then goes to the address that was checked, never to a second answer for the same name.
    bool public_addresses_only = false;
    // With public_addresses_only: loopback addresses are still allowed (tests serve their pages from 127.0.0.1).
    bool allow_loopback = false;
    int max_redirects = 10;
    // Empty: resolve_host.
    HostResolver resolver;
};

// Sends `request`, following up to `policy.max_redirects` redirects (303, and 301/302 after a POST, continue as a
// GET without a body). Only http and https are fetched. A refused address fails with an InvalidUrl error whose
// message is "address not allowed"; too many redirects fail with "too many redirects".
core::http::HttpResult<core::http::Response> fetch_following_redirects(const core::http::Client& client,
                                                                        core::http::Request request,
                                                                        const FetchPolicy& policy,
                                                                        const core::CancellationToken& token);

// Whether every address `host` resolves to may be fetched under `allow_loopback`; false when it does not resolve.
bool host_is_public(std::string_view host, bool allow_loopback);

// Whether every one of `addresses` (numeric) may be fetched under `allow_loopback`; false when there is none.
bool addresses_are_public(const std::vector<std::string>& addresses, bool allow_loopback);

// The response's content type when it is made of visible ASCII and tabs only, else "".
std::string content_type_of(const core::http::Response& response);

// The body as UTF-8: converted from the content type's charset when one other than UTF-8 is named, undecodable
// bytes replaced by U+FFFD.
std::string body_text(const core::http::Response& response);

// "404 Not Found": the status with its standard reason phrase (the server's own when the status has none).
std::string status_line(const core::http::Response& response);

// "application/x-www-form-urlencoded" encoding of one value (space as "+").
std::string form_encode(std::string_view value);

}  // namespace lumora::web
