// Endpoints: the addresses of external services that config.json does not hold, in one place.
//
// Defaults are the product's real addresses, and the program never reads them from anywhere else: nothing in its
// environment can move an address or the update key. Tests point them at loopback peers, either by building their
// own value or, for the code that asks `for_process()`, by installing one with `use_for_process` (the test host does
// so from its override file). An override document is one JSON object whose keys are field names below and whose
// values are strings; fields it does not name keep their defaults, an unknown key or a non-string value makes it
// invalid (a typo would otherwise silently leave a real address in place).
//
// Thread-safety: an Endpoints value is plain data; `for_process()` and `use_for_process()` may race.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "core/error.h"

namespace lumora::config {

enum class EndpointsError {
    FileUnreadable,  // the override file cannot be read
    Invalid,         // the override file is not a valid override document
};

// Path, on the model hub, of the image-classification model file (MobileNet V3 small, ONNX) installed on first run.
inline constexpr std::string_view mobilenet_model_hub_path =
    "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";

// The model hub's address followed by `mobilenet_model_hub_path`.
std::string default_mobilenet_model_url();

struct Endpoints {
    std::string mobilenet_model_url = default_mobilenet_model_url();
    // The Microsoft identity platform; an organisation's authority is this address, "/" and its tenant id.
    std::string microsoft_identity_url = "https://login.microsoftonline.com";
    // Microsoft Graph v1.0, without a trailing "/".
    std::string microsoft_graph_url = "https://graph.microsoft.com/v1.0";
    // The loopback port of the sign-in callback listeners and of the registered redirect URI (decimal text).
    std::string sign_in_callback_port = "9898";
    // The model hub the embedding model's files are downloaded from, without a trailing "/".
    std::string model_hub_url = std::string(build::model_hub_base_url);
    // The web search services (base addresses, without a trailing "/").
    std::string brave_search_url = "https://api.search.brave.com";
    std::string duckduckgo_url = "https://html.duckduckgo.com";
    // The image and video deployment's API base (".../openai/v1"); empty: the media tools are not offered.
    std::string media_api_url;
    // GitHub's remote MCP endpoint (the plugin catalogue's one entry) and GitHub's web address (its repository and
    // token-settings pages), without a trailing "/".
    std::string github_mcp_url = "https://api.githubcopilot.com/mcp/";
    std::string github_url = "https://github.com";
    // The cloud speech service's regional addresses; "{region}" stands for the validated region of the voice
    // settings. Tests may leave it out (a loopback peer has no regional host).
    std::string speech_to_text_url = "https://{region}.stt.speech.microsoft.com";
    std::string text_to_speech_url = "https://{region}.tts.speech.microsoft.com";
    // The update manifests ("…/latest.json", and "…/latest-beta.json" for developer mode) and the minisign key their
    // packages are signed with. No manifest: no update is ever offered.
    std::string update_manifest_url;
    std::string update_beta_manifest_url;
    std::string update_public_key = std::string(build::update_public_key);
    // The embedding model's verified download manifest, as JSON text (embeddings/model_manifest.h). Empty: the
    // model cannot be downloaded.
    std::string fastembed_manifest = std::string(build::fastembed_manifest);

    // The process's endpoints: the defaults, unless a test program installed others with `use_for_process`.
    static core::Result<Endpoints> for_process();
    // Replaces what `for_process()` answers from now on. Only test programs call it; the product never does.
    static void use_for_process(Endpoints endpoints);

    // The defaults with the overrides of a JSON document (see above).
    static core::Result<Endpoints> from_json_text(std::string_view text);
    static core::Result<Endpoints> from_file(const std::filesystem::path& path);
};

}  // namespace lumora::config
