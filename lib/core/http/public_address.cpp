/*
 * Screens the targets of a fetch: numeric text is parsed into a binary address and tested against
 * the ranges of its family. IPv6 forms that carry an IPv4 address hand those 32 bits to the IPv4
 * test, so both families share one list of refused ranges. The URL and name lookup functions
 * produce input for that check, a host from a URL and then address text from the host. Parse and
 * lookup failures come back as an empty or zero result.
 */
#include "core/http/public_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <memory>

#include <curl/curl.h>

namespace core::http {
namespace {

bool ipv4_is_public(std::uint32_t a, bool allow_loopback) {
    const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000, 8)) return allow_loopback;  // 127.0.0.0/8
    return !(in(0x00000000, 8) ||                  // "this network"
             in(0x0A000000, 8) ||                  // 10/8
             in(0x64400000, 10) ||                 // 100.64/10 shared address space
             in(0xA9FE0000, 16) ||                 // 169.254/16 link-local
             in(0xAC100000, 12) ||                 // 172.16/12
             in(0xC0000000, 24) ||                 // 192.0.0/24
             in(0xC0A80000, 16) ||                 // 192.168/16
             in(0xC6120000, 15) ||                 // 198.18/15 benchmarking
             in(0xE0000000, 3));                   // multicast and reserved
}

// The 32 bits at byte `at` of an IPv6 address.
std::uint32_t word_at(const std::uint8_t* b, int at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Half-open range: the byte at `to` is not tested.
bool zero_bytes(const std::uint8_t* b, int from, int to) {
    for (int i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool ipv6_is_public(const in6_addr& a, bool allow_loopback) {
    const std::uint8_t* b = a.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return allow_loopback;
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible) and ::ffff:0:a.b.c.d (translated) reach the IPv4 address.
    const bool translated = zero_bytes(b, 0, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0;
    if (IN6_IS_ADDR_V4MAPPED(&a) || (IN6_IS_ADDR_V4COMPAT(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a)) || translated)
        return ipv4_is_public(word_at(b, 12), allow_loopback);
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_SITELOCAL(&a) ||
        IN6_IS_ADDR_MULTICAST(&a))
        return false;
    // Masking off the lowest bit matches both fc and fd as first byte.
    if ((b[0] & 0xFE) == 0xFC) return false;  // fc00::/7 unique local
    // The tunnelled and translated forms lead to the IPv4 address they carry; loopback is never reached through one.
    if (b[0] == 0x20 && b[1] == 0x02) return ipv4_is_public(word_at(b, 2), false);  // 6to4 2002:V4::/48
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {                   // Teredo 2001::/32
        return ipv4_is_public(word_at(b, 4), false) && ipv4_is_public(~word_at(b, 12), false);
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {  // NAT64 64:ff9b::/32
        if (zero_bytes(b, 4, 12)) return ipv4_is_public(word_at(b, 12), false);  // 64:ff9b::/96
        if (b[4] == 0 && b[5] == 0x01) {
            // 64:ff9b:1::/48 is for local translators: the prefix length (and so where the IPv4 address sits) is
            // theirs to choose, so both the /48 and the /96 places must hold a public address.
            const std::uint32_t at48 = (std::uint32_t(b[6]) << 24) | (std::uint32_t(b[7]) << 16) |
                                       (std::uint32_t(b[9]) << 8) | b[10];
            return ipv4_is_public(at48, false) && ipv4_is_public(word_at(b, 12), false);
        }
        return false;
    }
    return true;
}

}  // namespace

bool addresses_are_public(const std::vector<std::string>& addresses, bool allow_loopback) {
    if (addresses.empty()) return false;
    for (const auto& address : addresses) {
        in_addr v4{};
        in6_addr v6{};
        // inet_pton accepts only the full dotted form, so a shorthand such as "127.1" is not
        // expanded but ends in the refusal below.
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
            if (!ipv4_is_public(ntohl(v4.s_addr), allow_loopback)) return false;
        } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
            if (!ipv6_is_public(v6, allow_loopback)) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string> resolve_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (raw == nullptr || inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) {
            // The placeholder keeps the entry in the list, so a check of the whole list fails
            // instead of passing on the remaining addresses.
            out.emplace_back("?");
            continue;
        }
        out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

std::string url_host(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    std::string out;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
        out = host;
        // The string from curl_url_get belongs to the caller; it is copied before it is freed.
        curl_free(host);
    }
    // "[::1]" becomes "::1", the form inet_pton can parse.
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

int url_port(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* port = nullptr;
    int out = 0;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
        const std::string_view text(port);
        // Without digits, or on overflow, from_chars leaves `out` at 0.
        std::from_chars(text.data(), text.data() + text.size(), out);
        curl_free(port);
    }
    return out;
}

}  // namespace core::http
