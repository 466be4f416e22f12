#include "llm/request_safety.h"

#include <fmt/format.h>

namespace lumora::llm {

namespace {
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c)) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

core::Result<std::string> encode_path_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..")
        return core::fail(fmt::format("invalid model name `{}`", segment));
    for (unsigned char c : segment) {
        if (c == '/' || c == '?' || c == '#' || c < 0x20 || c == 0x7f)
            return core::fail(std::string("invalid model name: it holds '/', '?', '#' or a control character"));
    }
    return percent_encode(segment);
}

core::Result<std::string> encode_model_path(std::string_view model) {
    static constexpr std::string_view deployments = "openai/deployments/";
    if (model.starts_with(deployments)) {
        auto name = TRY(encode_path_segment(model.substr(deployments.size())));
        return std::string(deployments) + name;
    }
    return encode_path_segment(model);
}

bool is_header_token(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    for (unsigned char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        specials.find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool is_safe_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

core::Result<void> check_headers(const core::http::Headers& headers) {
    for (const auto& h : headers) {
        if (!is_header_token(h.name)) return core::fail(std::string("invalid header name: not a token"));
        if (!is_safe_header_value(h.value))
            return core::fail(fmt::format("invalid value for header `{}`: it holds a line break", h.name));
    }
    return {};
}

}  // namespace lumora::llm
