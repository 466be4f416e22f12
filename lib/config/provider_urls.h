// The three rules that turn a model server address typed by the user (or kept by an older configuration) into the
// base URL a provider configuration keeps; the model clients append their request paths to that base.
// Pure functions of their argument; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::config {

struct ProviderConfig;

// Base URL of an OpenAI-compatible server: trailing "/" removed, the first of "/chat/completions", "/completions",
// "/models", "/embeddings" found anywhere cut off with what follows, and "/v1" appended when no path remains.
// `text` without any trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view text);

std::string normalize_endpoint(std::string_view url);

// Base URL of an Azure OpenAI resource: the text before "/openai/deployments", else the text without trailing "/".
std::string azure_resource_base(std::string_view url);

// Base URL of the Anthropic Messages API: trailing "/" removed, then cut before the first "/messages".
std::string anthropic_base_url(std::string_view url);

// Applies the rule of the provider's kind to its base URL: Azure's, Anthropic's, or the OpenAI-compatible one.
void normalize_base_url(ProviderConfig& provider);

}  // namespace lumora::config
