#include "web/web_fetch.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "core/text/utf8.h"

namespace lumora::web {
namespace {

using core::http::HttpError;
using core::http::HttpErrorKind;

struct UrlParts {
    std::string scheme;
    std::string host;  // without IPv6 brackets
    std::string url;   // normalised
};

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string url_part(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// Parses `target`, relative to `base` when `base` is not empty.
std::optional<UrlParts> parse_url(const std::string& base, const std::string& target) {
    CurlUrl u(curl_url());
    if (!u) return std::nullopt;
    if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    parts.scheme = url_part(u.get(), CURLUPART_SCHEME);
    parts.host = url_part(u.get(), CURLUPART_HOST);
    parts.url = url_part(u.get(), CURLUPART_URL);
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    if (parts.host.empty() || parts.url.empty()) return std::nullopt;
    return parts;
}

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

bool ipv6_is_public(const in6_addr& a, bool allow_loopback) {
    const std::uint8_t* b = a.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return allow_loopback;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        std::uint32_t v4 = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15];
        return ipv4_is_public(v4, allow_loopback);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_SITELOCAL(&a) ||
        IN6_IS_ADDR_MULTICAST(&a))
        return false;
    if ((b[0] & 0xFE) == 0xFC) return false;  // fc00::/7 unique local
    if (b[0] == 0x20 && b[1] == 0x02) return false;  // 6to4 can embed any IPv4 address
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return false;  // NAT64
    return true;
}

HttpError refused(std::string message) { return HttpError::of(HttpErrorKind::InvalidUrl, std::move(message)); }

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string charset_of(std::string_view content_type) {
    const std::string lowered = lower_ascii(content_type);
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    std::string value(content_type.substr(at + 8));
    if (const auto end = value.find(';'); end != std::string::npos) value.resize(end);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Converts `bytes` from `charset` to UTF-8; nullopt when the charset is unknown.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer, sizeof buffer - dst_left);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An undecodable or truncated sequence: one replacement character for its first byte.
            core::append_utf8(out, core::replacement_character);
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        // An address of another family cannot be judged: keep it as text that no check accepts.
        if (raw == nullptr || inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) {
            out.emplace_back("?");
            continue;
        }
        out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

bool addresses_are_public(const std::vector<std::string>& addresses, bool allow_loopback) {
    if (addresses.empty()) return false;
    for (const auto& address : addresses) {
        in_addr v4{};
        in6_addr v6{};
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

bool host_is_public(std::string_view host, bool allow_loopback) {
    return addresses_are_public(resolve_host(std::string(host)), allow_loopback);
}

core::http::HttpResult<core::http::Response> fetch_following_redirects(const core::http::Client& client,
                                                                        core::http::Request request,
                                                                        const FetchPolicy& policy,
                                                                        const core::CancellationToken& token) {
    std::string base;
    std::string previous_host;
    for (int hop = 0;; ++hop) {
        auto parts = parse_url(base, request.url);
        if (!parts) return std::unexpected(refused("invalid URL"));
        // A key meant for one service never travels to the host a redirect names.
        if (hop > 0 && parts->host != previous_host) {
            for (auto name : {"Authorization", "api-key", "X-Subscription-Token", "Cookie"}) request.headers.remove(name);
        }
        previous_host = parts->host;
        if (parts->scheme != "http" && parts->scheme != "https")
            return std::unexpected(refused("unsupported URL scheme '" + parts->scheme + "'"));
        // The name is resolved once: the connection goes to the address checked here, so a second answer for the
        // same name (DNS rebinding) never decides where it goes.
        request.connect_addresses.clear();
        if (policy.public_addresses_only) {
            const auto addresses = policy.resolver ? policy.resolver(parts->host) : resolve_host(parts->host);
            if (!addresses_are_public(addresses, policy.allow_loopback))
                return std::unexpected(refused("address not allowed"));
            request.connect_addresses = addresses;
        }
        request.url = parts->url;
        auto response = client.send(request, token);
        if (!response) return response;
        if (!is_redirect(response->status)) return response;
        const auto location = response->headers.get("location");
        if (!location || location->empty()) return response;
        if (hop >= policy.max_redirects) return std::unexpected(refused("too many redirects"));
        base = request.url;
        request.url = *location;
        const bool to_get = response->status == 303 ||
                            ((response->status == 301 || response->status == 302) && request.method == "POST");
        if (to_get) {
            request.method = "GET";
            request.body.clear();
            request.headers.remove("content-type");
            request.headers.remove("content-length");
        }
    }
}

std::string content_type_of(const core::http::Response& response) {
    auto value = response.headers.get("content-type");
    if (!value) return {};
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
    return *value;
}

std::string body_text(const core::http::Response& response) {
    const std::string charset = charset_of(content_type_of(response));
    const std::string lowered = lower_ascii(charset);
    if (!charset.empty() && lowered != "utf-8" && lowered != "utf8") {
        if (auto converted = convert_to_utf8(response.body, charset)) return std::move(*converted);
    }
    return core::repair_utf8(response.body);
}

std::string status_line(const core::http::Response& response) {
    std::string_view reason = core::http::standard_reason_phrase(response.status);
    if (reason.empty()) reason = response.reason;
    return reason.empty() ? std::to_string(response.status) : std::to_string(response.status) + " " + std::string(reason);
}

std::string form_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace lumora::web
