#include "speech/speech_service.h"

#include <fmt/format.h>

#include "core/http/http_error.h"

namespace lumora::speech {

core::http::ClientOptions speech_client_options(std::chrono::milliseconds request_timeout) {
    return core::http::ClientOptions()
        .with_connect_timeout(std::min(request_timeout, std::chrono::milliseconds(30'000)))
        .with_total_timeout(request_timeout)
        .with_user_agent(std::string(speech_user_agent));
}

namespace {

bool speech_region_is_valid(std::string_view region) {
    if (region.empty()) return false;
    for (char c : region) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

core::Result<std::string> regional_base_url(std::string_view url_template, std::string_view region) {
    if (!speech_region_is_valid(region)) {
        return core::fail(SpeechError::InvalidRegion, fmt::format("Invalid speech region: {}", region));
    }
    std::string url(url_template);
    constexpr std::string_view placeholder = "{region}";
    if (auto at = url.find(placeholder); at != std::string::npos) url.replace(at, placeholder.size(), region);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string percent_encode_query_value(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string status_text(int status) {
    const std::string_view phrase = core::http::standard_reason_phrase(status);
    return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

}  // namespace lumora::speech
