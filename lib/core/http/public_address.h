// Whether a numeric address may be reached by a fetch that must stay off this machine and the local network:
// loopback (unless allowed), private, shared, link-local, unique-local, multicast, reserved and unspecified
// addresses are refused. An IPv6 address that carries an IPv4 address (IPv4-mapped, -compatible and -translated,
// 6to4, Teredo's server and client, NAT64) is judged by the IPv4 address it carries, so it cannot lead back to a
// refused one.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::http {

// Whether every one of `addresses` (numeric text) may be reached; false when there is none or one is not numeric.
// Loopback addresses (127.0.0.0/8, ::1, and IPv4 loopback mapped into IPv6) pass only with `allow_loopback`.
bool addresses_are_public(const std::vector<std::string>& addresses, bool allow_loopback);

// Every address a host name resolves to (getaddrinfo), as numeric text ("93.184.216.34", "2001:db8::1"); empty
// when it does not resolve. A numeric host resolves to itself; an address of another family is given as "?",
// which no check accepts.
std::vector<std::string> resolve_host(const std::string& host);

// The host of an absolute URL as the HTTP client reads it, without IPv6 brackets; empty when there is none.
std::string url_host(const std::string& url);

// The port of an absolute URL as the HTTP client reads it, the scheme's default when none is written; 0 when the
// URL cannot be read.
int url_port(const std::string& url);

}  // namespace core::http
