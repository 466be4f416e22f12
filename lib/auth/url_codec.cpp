#include "auth/url_codec.h"

#include <curl/curl.h>

#include "core/text/utf8.h"

namespace lumora::auth {

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escape(std::string& out, unsigned char c) {
    out += '%';
    out += upper_hex[c >> 4];
    out += upper_hex[c & 0x0F];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += ch;
        else if (c == ' ') out += '+';
        else append_escape(out, c);
    }
    return out;
}

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += form_urlencode(name);
        out += '=';
        out += form_urlencode(value);
    }
    return out;
}

std::string percent_encode_rfc3986(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += ch;
        else append_escape(out, c);
    }
    return out;
}

std::string form_urldecode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return core::repair_utf8(bytes);
}

std::string_view without_query(std::string_view url) {
    auto end = url.find_first_of("?#");
    return end == std::string_view::npos ? url : url.substr(0, end);
}

core::Result<void> check_absolute_url(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return core::fail(std::string("out of memory"));
    CURLUcode code = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(handle);
    if (code != CURLUE_OK) return core::fail(std::string(curl_url_strerror(code)));
    return {};
}

}  // namespace lumora::auth
