/*
 * Fetches a web resource while checking each redirect target itself, and prepares what goes into a
 * request and what comes out of a response. Each hop passes through the same steps: resolve the
 * URL against the previous one, check scheme and addresses, send, then rewrite the request if the
 * answer redirects. The response helpers build on one another: the content type yields the
 * charset, and the charset decides how the body becomes UTF-8. No state is kept between calls.
 */
#include "web/web_fetch.h"

#include <iconv.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "core/http/public_address.h"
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

// Copies the part out and frees curl's buffer at once, so callers own nothing of curl's. A part
// that is missing or cannot be read gives an empty string, which parse_url uses to reject a URL
// without a host.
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
    // Curl returns an IPv6 host as [::1]; the brackets belong to URL syntax and are taken off so
    // the host can be given to the resolver.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    if (parts.host.empty() || parts.url.empty()) return std::nullopt;
    return parts;
}

HttpError refused(std::string message) { return HttpError::of(HttpErrorKind::InvalidUrl, std::move(message)); }

// Other 3xx codes, such as 304, are not followed and reach the caller as ordinary responses.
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
    // The position was found in the lowered copy but is valid in the original, as lowering ASCII
    // keeps the length; 8 is the length of "charset=". From text/html; charset="ISO-8859-1"; a=b
    // this keeps "ISO-8859-1" up to the semicolon, and the quotes go last.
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
        // Iconv may have converted part of the input before it reports an error, so its output is
        // kept before the result is looked at.
        out.append(buffer, sizeof buffer - dst_left);
        if (rc == static_cast<std::size_t>(-1)) {
            // The buffer was full, which is no fault of the input: iconv has advanced in and
            // in_left past what it converted, so the next round carries on from there with an
            // empty buffer.
            if (errno == E2BIG) continue;
            // An undecodable or truncated sequence: one replacement character for its first byte.
            core::append_utf8(out, core::replacement_character);
            ++in;
            --in_left;
            // Puts the converter back in its initial state, so decoding restarts cleanly at the
            // byte after the skipped one. For a, 0xFF, b read as ASCII the result is a, one
            // replacement character, b.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& host) { return core::http::resolve_host(host); }

bool addresses_are_public(const std::vector<std::string>& addresses, bool allow_loopback) {
    return core::http::addresses_are_public(addresses, allow_loopback);
}

bool host_is_public(std::string_view host, bool allow_loopback) {
    return addresses_are_public(resolve_host(std::string(host)), allow_loopback);
}

core::http::HttpResult<core::http::Response> fetch_following_redirects(const core::http::Client& client,
                                                                        core::http::Request request,
                                                                        const FetchPolicy& policy,
                                                                        const core::CancellationToken& token) {
    // Empty on the first hop, so the URL the caller passes must be absolute. The request is taken
    // by value because each hop rewrites it.
    std::string base;
    std::string previous_host;
    for (int hop = 0;; ++hop) {
        auto parts = parse_url(base, request.url);
        if (!parts) return std::unexpected(refused("invalid URL"));
        // A key meant for one service never travels to the host a redirect names.
        if (hop > 0 && parts->host != previous_host) {
            // The headers are removed from the request itself, so they stay off for the remaining
            // hops, even if a later one leads back to the first host.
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
            // This runs on every hop, so a public page cannot redirect the fetch to an internal
            // address when the policy asks for public ones.
            if (!addresses_are_public(addresses, policy.allow_loopback))
                return std::unexpected(refused("address not allowed"));
            request.connect_addresses = addresses;
        }
        request.url = parts->url;
        auto response = client.send(request, token);
        if (!response) return response;
        if (!is_redirect(response->status)) return response;
        const auto location = response->headers.get("location");
        // A redirect status without a target cannot be followed, so the response itself is the
        // result and does not count against the limit.
        if (!location || location->empty()) return response;
        // The limit counts redirects, not requests: with max_redirects 2, hops 0, 1 and 2 are
        // sent, and a further redirect from hop 2 is refused. With 0 the first redirect is already
        // an error.
        if (hop >= policy.max_redirects) return std::unexpected(refused("too many redirects"));
        base = request.url;
        request.url = *location;
        // A 303 turns any method into GET, while 301 and 302 do so only for POST. After 307 and
        // 308 the method and body are sent again unchanged.
        const bool to_get = response->status == 303 ||
                            ((response->status == 301 || response->status == 302) && request.method == "POST");
        if (to_get) {
            request.method = "GET";
            request.body.clear();
            // These headers describe the body that was just dropped and would be wrong on a GET
            // without one.
            request.headers.remove("content-type");
            request.headers.remove("content-length");
        }
    }
}

std::string content_type_of(const core::http::Response& response) {
    auto value = response.headers.get("content-type");
    if (!value) return {};
    // One byte outside tab and printable ASCII discards the whole value, and body_text then treats
    // the response as having no charset. The loop variable is unsigned so that bytes from 0x80 up
    // compare as large values, not negative ones.
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
    return *value;
}

std::string body_text(const core::http::Response& response) {
    const std::string charset = charset_of(content_type_of(response));
    const std::string lowered = lower_ascii(charset);
    if (!charset.empty() && lowered != "utf-8" && lowered != "utf8") {
        // A charset iconv does not know falls through to the UTF-8 path below, so a wrong label
        // still yields text.
        if (auto converted = convert_to_utf8(response.body, charset)) return std::move(*converted);
    }
    return core::repair_utf8(response.body);
}

std::string status_line(const core::http::Response& response) {
    // The standard phrase wins over the one the server sent, which is used only for codes without
    // one. If both are empty, the number stands alone.
    std::string_view reason = core::http::standard_reason_phrase(response.status);
    if (reason.empty()) reason = response.reason;
    return reason.empty() ? std::to_string(response.status) : std::to_string(response.status) + " " + std::string(reason);
}

// Encodes one name or value for application/x-www-form-urlencoded, byte by byte, so a multi-byte
// UTF-8 character becomes several escapes: a b&é gives a+b%26%C3%A9. Separators are escaped too,
// so encode each part before joining them with = and &.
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
