// The three base-URL rules for model server addresses.
#include <gtest/gtest.h>

#include "config/provider_urls.h"

namespace lumora::config {
namespace {

struct UrlCase {
    const char* input;
    const char* expected;
};

TEST(ProviderUrls, NormalizeEndpoint) {
    const UrlCase cases[] = {
        {"http://h:8080", "http://h:8080/v1"},
        {"http://h:8080/", "http://h:8080/v1"},
        {"https://h/models-proxy/v1", "https://h/v1"},          // a request piece cuts wherever it occurs
        {"https://h/v1/chat/completions", "https://h/v1"},
        {"https://h/chat/completions/", "https://h/v1"},
        {"http://h/v1/models", "http://h/v1"},
        {"https://h/api", "https://h/api"},                      // a path stays, nothing appended
        {"h", "h/v1"},                                           // no scheme
        {"https://h/v1/completions?x=1", "https://h/v1"},
        {"https://h/v1/embeddings", "https://h/v1"},
        {"https://h/a/completions/b/chat/completions", "https://h/a/completions/b"},  // first piece in list order
        {"https://h/x", "https://h/x"},                          // a one-letter path is a path
        {"", "/v1"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_endpoint(c.input), c.expected) << c.input;
}

TEST(ProviderUrls, AzureResourceBase) {
    const UrlCase cases[] = {
        {"https://h/openai/deployments/gpt/chat/completions?api-version=1", "https://h"},
        {"https://h//", "https://h"},
        {"https://h//openai/deployments", "https://h/"},   // slashes before the cut stay
        {"https://h/custom/path/", "https://h/custom/path"},
    };
    for (const auto& c : cases) EXPECT_EQ(azure_resource_base(c.input), c.expected) << c.input;
}

TEST(ProviderUrls, AnthropicBaseUrl) {
    const UrlCase cases[] = {
        {"https://h/v1/messages/", "https://h/v1"},
        {"https://h/v1", "https://h/v1"},
        {"https://h/v1/messages/batches", "https://h/v1"},
        {"https://h///", "https://h"},
    };
    for (const auto& c : cases) EXPECT_EQ(anthropic_base_url(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace lumora::config
