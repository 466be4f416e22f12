/*
 * Answers two separate questions: which local engine describes pictures, decided by the state of
 * the model file on disk, and which cloud connection takes picture requests, decided by the
 * configuration. The first path checks the file anew on each call and falls back to basic
 * descriptions, while the second returns an error with its reason when no route fits.
 */
#include "vision/vision_mode.h"

#include <fmt/format.h>

#include <system_error>

#include "config/config_credentials.h"
#include "log/logger.h"
#include "setup/mobilenet_install.h"

namespace lumora::vision {

namespace {

constexpr std::string_view kModeLog = "vision";

}  // namespace

std::string_view vision_mode_name(VisionMode mode) {
    switch (mode) {
        case VisionMode::Basic: return "Basic";
        case VisionMode::MobileNet: return "MobileNet";
        case VisionMode::GPT4oVision: return "GPT4oVision";
        case VisionMode::Phi3Vision: return "Phi3Vision";
    }
    // Reached only for a value outside the enumeration, which is named like the fallback mode.
    return "Basic";
}

bool mobilenet_model_ready(const Folders& folders) {
    // One rule for the model file, shared with its installer.
    if (setup::mobilenet_model_usable(folders)) return true;
    // The answer is already false from here on; the remaining steps only decide whether to log
    // why. A missing file or an unknown models folder stays silent, and only a file that is
    // present but was not accepted gets the error line.
    auto models = folders.get_models_dir();
    if (!models) return false;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(*models / setup::mobilenet_model_file_name, ec);
    if (ec) return false;
    // One MB is counted as 1048576 bytes, so a file of 5,242,880 bytes is logged as 5.00MB.
    log::error(kModeLog, fmt::format("Model file {} exists but is too small: {:.2f}MB (expected ~{}MB). May be corrupted.",
                                     setup::mobilenet_model_file_name, static_cast<double>(bytes) / 1048576.0, 10));
    return false;
}

VisionMode select_vision_mode(const Folders& folders) {
    if (mobilenet_model_ready(folders)) {
        log::info(kModeLog, "MobileNet model found, will be used for image descriptions");
        return VisionMode::MobileNet;
    }
    // After a rejected file this line follows the error line already logged by
    // mobilenet_model_ready.
    log::info(kModeLog, "No vision models found, using basic descriptions");
    return VisionMode::Basic;
}

core::Result<CloudVision> get_vision_client(const config::AppConfig& config,
                                            std::shared_ptr<auth::BackendTokenProvider> tokens,
                                            const llm::ClientFactoryOptions& options) {
    const auto& models = config.ai_models;
    // `entry` and `azure` point into `config`, so they are used only within this call; the model
    // name is copied out.
    const auto* entry = config::find_model_entry(models, models.active_selection.model_entry_id);
    if (entry == nullptr) return core::fail("No active model configured. Please log in first.");
    // Null for an entry of any other provider, which can then be served through the back end only.
    const auto* azure = std::get_if<config::ProviderConfig::AzureOpenAI>(&entry->provider_config.value);
    std::string model = azure != nullptr ? azure->deployment_name : entry->model_id;
    // A configured back end takes precedence over the entry's own key. Without a token source the
    // call fails here instead of falling through to Azure, even when a usable key is present.
    if (!config.backend_url.empty()) {
        if (!tokens) return core::fail("Backend routing enabled but no token manager available. Please log in.");
        return CloudVision{llm::new_backend_chat_api(config.backend_url, std::move(tokens), options), std::move(model)};
    }
    // A key still sealed (it could not be opened at load) counts as no key.
    if (azure != nullptr && !azure->base_url.empty() && !config::usable_credential(azure->api_key).empty()) {
        // The Azure connection addresses its deployment through the request path.
        return CloudVision{llm::chat_api_from_provider(entry->provider_config, options),
                           "openai/deployments/" + model};
    }
    // Reached without a back end address when the entry is not an Azure one, or when its address
    // or usable key is empty.
    return core::fail("No vision client available. Backend routing not enabled and no Azure credentials.");
}

}  // namespace lumora::vision
