#include "config/provider_urls.h"

#include <array>

#include "config/provider_config.h"

namespace lumora::config {

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string normalize_endpoint(std::string_view url) {
    std::string_view text = without_trailing_slashes(url);
    // Only the first piece found (in this order) cuts, at its first occurrence.
    static constexpr std::array<std::string_view, 4> request_paths = {"/chat/completions", "/completions", "/models",
                                                                      "/embeddings"};
    for (std::string_view piece : request_paths) {
        if (auto at = text.find(piece); at != std::string_view::npos) {
            text = text.substr(0, at);
            break;
        }
    }
    std::string result(text);
    std::string_view rest = text;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    }
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || rest.size() - slash < 2) result += "/v1";
    return result;
}

std::string azure_resource_base(std::string_view url) {
    if (auto at = url.find("/openai/deployments"); at != std::string_view::npos) return std::string(url.substr(0, at));
    return std::string(without_trailing_slashes(url));
}

std::string anthropic_base_url(std::string_view url) {
    std::string_view text = without_trailing_slashes(url);
    if (auto at = text.find("/messages"); at != std::string_view::npos) text = text.substr(0, at);
    return std::string(text);
}

void normalize_base_url(ProviderConfig& provider) {
    std::string& url = provider.base_url();
    if (std::holds_alternative<ProviderConfig::AzureOpenAI>(provider.value)) {
        url = azure_resource_base(url);
    } else if (std::holds_alternative<ProviderConfig::Anthropic>(provider.value)) {
        url = anthropic_base_url(url);
    } else {
        url = normalize_endpoint(url);
    }
}

}  // namespace lumora::config
