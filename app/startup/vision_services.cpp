/*
 * Connects the cloud vision client to the program's sign-in and builds picture settings from
 * whatever configuration a run passes in. `make_picture_setup` captures its inputs once, and the
 * function it returns calls `active_vision_client` only when the cloud provider is configured.
 */
#include "startup/vision_services.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "state/backend_tokens.h"

namespace lumora::app {

core::Result<vision::CloudVision> active_vision_client(const config::AppConfig& config,
                                                       const std::shared_ptr<auth::TokenManager>& tokens,
                                                       const llm::ClientFactoryOptions& options) {
    std::shared_ptr<auth::BackendTokenProvider> provider;
    // Without a usable auth client `provider` stays null and is passed on that way.
    if (tokens && tokens->has_auth_client()) provider = std::make_shared<AccessTokenBackendTokens>(tokens);
    return vision::get_vision_client(config, std::move(provider), options);
}

sync::PictureSetup make_picture_setup(Folders folders, std::shared_ptr<auth::TokenManager> tokens,
                                      llm::ClientFactoryOptions options) {
    return [folders = std::move(folders), tokens = std::move(tokens),
            options = std::move(options)](const config::AppConfig& config) {
        sync::PictureSettings settings;
        // Looked up on each call, so a change on disk reaches the next run without a restart.
        settings.selected_mode = std::make_shared<const vision::VisionMode>(vision::select_vision_mode(folders));
        settings.provider = config.rag.image_captioning_provider;
        settings.model_name = config.advanced.api_endpoints.azure_model;
        settings.folders = folders;
        if (settings.provider == config::ImageCaptioningProvider::Gpt4oVision) {
            auto client = active_vision_client(config, tokens, options);
            if (client) {
                // An Azure resource is addressed through its deployment path, not the relay's model name.
                if (client->api->api_version()) settings.model_name = client->model;
                // This move empties `client->api`, so the `api_version` test has to come before
                // it.
                settings.client = std::move(client->api);
            } else {
                // The settings are still returned, with `client` left unset and the configured
                // model name kept.
                log::warn("vision", fmt::format("No vision client for image captions: {}", client.error().message()));
            }
        }
        return settings;
    };
}

}  // namespace lumora::app
