// The image-description commands: which engine describes images (recorded in the configuration only), and the
// local image-classification model file: whether it is usable, and downloading it when it is not.
#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "config/endpoints.h"
#include "log/logger.h"
#include "setup/mobilenet_install.h"

namespace lumora::commands {

namespace {

constexpr std::string_view kModule = "config";

struct CaptioningProviderArgs {
    std::string provider;
};
const core::json::Record<CaptioningProviderArgs>& json_record(core::json::Tag<CaptioningProviderArgs>) {
    static const core::json::Record<CaptioningProviderArgs> record(
        "CaptioningProviderArgs", core::json::field("provider", &CaptioningProviderArgs::provider));
    return record;
}

// The provider named exactly by `text` ("azurevision" is a second name of the cloud vision model).
std::optional<config::ImageCaptioningProvider> provider_named(std::string_view text) {
    using P = config::ImageCaptioningProvider;
    if (text == "none") return P::None;
    if (text == "mobilenet") return P::Mobilenet;
    if (text == "gpt4ovision" || text == "azurevision") return P::Gpt4oVision;
    if (text == "phi3vision") return P::Phi3Vision;
    return std::nullopt;
}

CommandResult update_image_captioning_provider(CommandContext& context, const CaptioningProviderArgs& args) {
    log::info(kModule, fmt::format("Updating image captioning provider to: {}", args.provider));
    const auto provider = provider_named(args.provider);
    if (!provider) {
        log::error(kModule, fmt::format("Invalid provider: {}", args.provider));
        return std::unexpected(fmt::format("Invalid image captioning provider: {}", args.provider));
    }
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            copy.rag.image_captioning_provider = *provider;
            return {};
        },
        "{}");
    if (!changed) {
        log::error(kModule, fmt::format("Failed to save config: {}", changed.error()));
        return std::unexpected(std::move(changed.error()));
    }
    log::info(kModule, "Image captioning provider updated successfully");
    return core::Json(nullptr);
}

CommandResult check_mobilenet_model_exists(CommandContext& context, const core::Json&) {
    return core::Json(setup::mobilenet_model_usable(context.folders));
}

CommandResult ensure_mobilenet_model(CommandContext& context, const core::Json&) {
    if (setup::mobilenet_model_usable(context.folders)) return core::Json(nullptr);
    std::cout << "📥 Downloading MobileNetV3 model for image processing..." << std::endl;
    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) return std::unexpected(fmt::format("Failed to download MobileNetV3: {}", endpoints.error().message()));
    auto installed = setup::ensure_mobilenet_model_file(context.folders, *endpoints, core::CancellationToken::never());
    if (!installed) {
        log::error("vision", installed.error().message());
        return std::unexpected(fmt::format("Failed to download MobileNetV3: {}", installed.error().message()));
    }
    std::cout << "MobileNetV3 model downloaded successfully" << std::endl;
    return core::Json(nullptr);
}

}  // namespace

void register_image_captioning_commands(CommandTable& table) {
    table.add_with_args<CaptioningProviderArgs>("update_image_captioning_provider", RunMode::Task,
                                                update_image_captioning_provider);
    table.add("check_mobilenet_model_exists", RunMode::Task, check_mobilenet_model_exists);
    table.add("ensure_mobilenet_model", RunMode::Task, ensure_mobilenet_model);
}

}  // namespace lumora::commands
