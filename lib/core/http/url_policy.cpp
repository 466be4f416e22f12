#include "core/http/url_policy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <atomic>
#include <string>

namespace core::http {

namespace {

std::atomic<bool> loopback_only{false};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

void set_loopback_only_for_tests(bool on) { loopback_only.store(on); }

bool loopback_only_for_tests() { return loopback_only.load(); }

bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string name = lower_ascii(host);
    if (name == "localhost" || name == "localhost.") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::optional<HttpError> url_refusal(std::string_view scheme, std::string_view host, bool allow_insecure_remote_http,
                                     std::string_view shown_url) {
    std::string lowered = lower_ascii(scheme);
    if (lowered != "http" && lowered != "https") {
        return HttpError::of(HttpErrorKind::InvalidUrl,
                             fmt::format("unsupported URL scheme '{}' in {}", scheme, shown_url));
    }
    bool loopback = is_loopback_host(host);
    if (!loopback && loopback_only_for_tests()) {
        return HttpError::of(HttpErrorKind::InsecureUrl,
                             fmt::format("refused {}: only loopback hosts may be reached in tests", shown_url));
    }
    if (lowered == "http" && !loopback && !allow_insecure_remote_http) {
        return HttpError::of(HttpErrorKind::InsecureUrl,
                             fmt::format("refused {}: plain http is only allowed to a loopback host", shown_url));
    }
    return std::nullopt;
}

}  // namespace core::http
