#include "llm/embeddings_request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "llm/request_safety.h"

namespace lumora::llm {

core::Result<std::vector<std::vector<float>>> create_embeddings(const ChatCompletionsApi& api,
                                                                const std::vector<std::string>& texts,
                                                                std::string_view model,
                                                                const core::CancellationToken& token) {
    std::string url;
    if (api.api_version()) {
        auto segment = encode_path_segment(model);
        if (!segment) return core::fail(fmt::format("Request failed: {}", segment.error().message()));
        url = fmt::format("{}/deployments/{}/embeddings?api-version={}", api.base_url(), *segment,
                          percent_encode(*api.api_version()));
    } else {
        url = api.base_url() + "/embeddings";
    }
    core::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    TRY(apply_auth_headers(api, request.headers, token));
    for (const auto& h : api.extra_headers()) request.headers.add(h.name, h.value);
    if (!request.headers.contains("Content-Type")) request.headers.add("Content-Type", "application/json");
    if (auto checked = check_headers(request.headers); !checked) {
        return core::fail(fmt::format("Request failed: {}", checked.error().message()));
    }
    core::Json body = core::Json::object();
    body["model"] = std::string(model);
    body["input"] = texts;
    request.body = core::json::write_record(body);
    auto response = api.http().send(request, token);
    if (!response) return core::fail(core::Error(response.error().message));
    if (!response->is_success()) return core::fail(fmt::format("API error: {}", response->body));
    std::vector<std::vector<float>> vectors;
    try {
        const auto parsed = nlohmann::json::parse(response->body);
        const auto& data = parsed.at("data");
        if (!data.is_array()) return core::fail("Failed to parse response: `data` is not an array");
        for (const auto& item : data) {
            if (!item.at("index").is_number_unsigned()) return core::fail("Failed to parse response: bad `index`");
            std::vector<float> vector;
            for (const auto& value : item.at("embedding")) {
                if (!value.is_number()) return core::fail("Failed to parse response: a value is not a number");
                vector.push_back(static_cast<float>(value.get<double>()));
            }
            vectors.push_back(std::move(vector));
        }
    } catch (const nlohmann::json::exception& error) {
        return core::fail(fmt::format("Failed to parse response: {}", error.what()));
    }
    return vectors;
}

}  // namespace lumora::llm
