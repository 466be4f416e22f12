// Which URLs the HTTP client agrees to fetch. Only http and https are fetched. Plain http goes only to a loopback
// host (127.0.0.0/8, ::1, localhost), unless a client opts in for keyless servers on the local network. Test
// processes switch on a process-wide loopback-only mode in which every non-loopback host is refused, so a test that
// forgot to point a service at its local peer fails instead of reaching out.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/http/http_error.h"

namespace core::http {

// Makes every client in this process refuse non-loopback hosts (on) or not (off, the default).
void set_loopback_only_for_tests(bool on);
bool loopback_only_for_tests();

// True for "localhost", an IPv4 address in 127.0.0.0/8, ::1 and ::ffff:127.x.y.z. IPv6 hosts may come with or
// without the URL brackets. Names are not resolved: any other name is not loopback.
bool is_loopback_host(std::string_view host);

// The error that refuses a URL with this scheme and host, or nullopt when it may be fetched. `shown_url` is the
// URL as it may appear in the message.
std::optional<HttpError> url_refusal(std::string_view scheme, std::string_view host, bool allow_insecure_remote_http,
                                     std::string_view shown_url);

}  // namespace core::http
