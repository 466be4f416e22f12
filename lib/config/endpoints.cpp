/*
 * Turns a JSON override document into a full set of service addresses and holds the one set the
 * process shares. Parsing starts from the built-in defaults and replaces members through a table
 * that ties key names to member pointers; the first bad entry fails the whole document, so no
 * half-applied set gets out. Installing a set is a separate step: parsing alone does not change
 * what for_process() answers.
 */
#include "config/endpoints.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"

#include "config/build_settings.h"

namespace lumora::config {

// Built on the compiled-in hub address, not on the model_hub_url member: a document that overrides
// only model_hub_url leaves mobilenet_model_url on the compiled-in hub.
std::string default_mobilenet_model_url() {
    return std::string(build::model_hub_base_url) + std::string(mobilenet_model_hub_path);
}

namespace {

struct Field {
    std::string_view key;
    std::string Endpoints::*member;
};

// A member of Endpoints without a row here cannot be overridden, because its name is refused as an
// unknown key. Keys must stay distinct: the search in from_json_text runs to the end and keeps the
// last match.
constexpr Field fields[] = {
    {"mobilenet_model_url", &Endpoints::mobilenet_model_url},
    {"microsoft_identity_url", &Endpoints::microsoft_identity_url},
    {"microsoft_graph_url", &Endpoints::microsoft_graph_url},
    {"sign_in_callback_port", &Endpoints::sign_in_callback_port},
    {"model_hub_url", &Endpoints::model_hub_url},
    {"brave_search_url", &Endpoints::brave_search_url},
    {"duckduckgo_url", &Endpoints::duckduckgo_url},
    {"media_api_url", &Endpoints::media_api_url},
    {"github_mcp_url", &Endpoints::github_mcp_url},
    {"github_url", &Endpoints::github_url},
    {"speech_to_text_url", &Endpoints::speech_to_text_url},
    {"text_to_speech_url", &Endpoints::text_to_speech_url},
    {"update_manifest_url", &Endpoints::update_manifest_url},
    {"update_beta_manifest_url", &Endpoints::update_beta_manifest_url},
    {"update_public_key", &Endpoints::update_public_key},
    {"fastembed_manifest", &Endpoints::fastembed_manifest},
};

core::Error invalid(std::string detail) {
    return core::Error(EndpointsError::Invalid, "Invalid endpoints override: " + std::move(detail));
}

}  // namespace

core::Result<Endpoints> Endpoints::from_json_text(std::string_view text) {
    core::Json doc = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return core::fail(invalid("not a JSON document"));
    if (!doc.is_object()) return core::fail(invalid("expected a JSON object"));
    Endpoints endpoints;
    for (const auto& [key, value] : doc.items()) {
        const Field* field = nullptr;
        for (const Field& f : fields) {
            if (f.key == key) field = &f;
        }
        if (field == nullptr) return core::fail(invalid(fmt::format("unknown key `{}`", key)));
        if (!value.is_string()) return core::fail(invalid(fmt::format("`{}` must be a string", key)));
        // An empty string counts as an override: {"github_url": ""} clears that address instead of
        // keeping its default.
        endpoints.*(field->member) = value.get<std::string>();
    }
    return endpoints;
}

core::Result<Endpoints> Endpoints::from_file(const std::filesystem::path& path) {
    auto content = core::read_own_file(path, core::kOwnStateFileMaxBytes);
    if (!content) {
        return core::fail(EndpointsError::FileUnreadable, fmt::format("Cannot read endpoints override file {}: {}",
                                                                      path.string(), content.error().message()));
    }
    auto endpoints = from_json_text(*content);
    if (!endpoints) {
        // from_json_text fails only with Invalid, so the same code is given again, now with the
        // path in front of the message.
        return core::fail(core::Error(EndpointsError::Invalid, fmt::format("{}: {}", path.string(),
                                                                           endpoints.error().message())));
    }
    return endpoints;
}

namespace {
std::mutex process_mutex;
std::optional<Endpoints> process_endpoints;  // guarded by `process_mutex`; none: the defaults
}  // namespace

core::Result<Endpoints> Endpoints::for_process() {
    std::lock_guard lock(process_mutex);
    // The copy is made under the lock, so a set already handed out does not change when another
    // one is installed later.
    if (process_endpoints) return *process_endpoints;
    return Endpoints{};
}

void Endpoints::use_for_process(Endpoints endpoints) {
    std::lock_guard lock(process_mutex);
    process_endpoints = std::move(endpoints);
}

}  // namespace lumora::config
