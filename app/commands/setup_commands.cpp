// The first-run commands: the user's address recorded in `.user_email`, set-up marked as done in
// `.setup_complete`, and the two local models installed with "model-install-progress" events for the first-run
// screen. The logic lives in the set-up library.
#include <fmt/format.h>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "config/endpoints.h"
#include "local_models/fastembed_download.h"
#include "setup/embeddings_install.h"
#include "setup/mobilenet_install.h"
#include "setup/setup_marker.h"
#include "setup/user_email.h"
#include "startup/search_services.h"

namespace lumora::commands {

namespace {

struct SaveUserEmailArgs {
    std::string email;
};
const core::json::Record<SaveUserEmailArgs>& json_record(core::json::Tag<SaveUserEmailArgs>) {
    static const core::json::Record<SaveUserEmailArgs> record("SaveUserEmailArgs",
                                                             core::json::field("email", &SaveUserEmailArgs::email));
    return record;
}

CommandResult answer(core::Result<core::Json> result) {
    if (!result) return error_text(result.error());
    return std::move(*result);
}

// Without a window to report to, an install does not start: its progress could not be shown.
constexpr std::string_view kNoWindow = "no window to report the progress to";

// The embedding pool the install proves the model with: the model's files are fetched into the embedding cache
// first when they are not there (the visible "Downloading FastEmbed model" task), then the pool loads them.
embeddings::EmbeddingsManager::New installing_model_pool(CommandContext& context) {
    return [&context](std::uint32_t instances) -> core::Result<std::unique_ptr<embeddings::EmbeddingsManager>> {
        if (context.tasks == nullptr) {
            return core::fail(state_not_managed("task_manager", "install_embeddings_model"));
        }
        auto endpoints = config::Endpoints::for_process();
        if (!endpoints) return core::fail(endpoints.error());
        local_models::FastembedDownloadSettings settings;
        settings.manifest = endpoints->fastembed_manifest;
        settings.download.hub_url = endpoints->model_hub_url;
        auto downloaded = local_models::download_fastembed(context.folders, *context.tasks, settings);
        if (!downloaded) return core::fail(downloaded.error());
        return app::model_pool_factory(context.folders.app_data_dir())(instances);
    };
}

CommandResult install_embeddings_model(CommandContext& context) {
    if (context.events == nullptr) {
        return std::unexpected(fmt::format("Failed to install embeddings model: {}", kNoWindow));
    }
    return answer(setup::install_embeddings_model(*context.events, installing_model_pool(context)));
}

// Downloads the image model unless a usable file is in the models folder; a failed download is an error.
CommandResult install_mobilenet_model(CommandContext& context) {
    if (context.events == nullptr) {
        return std::unexpected(fmt::format("Failed to install mobilenet model: {}", kNoWindow));
    }
    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) {
        return std::unexpected(fmt::format("Failed to install mobilenet model: {}", endpoints.error().message()));
    }
    return answer(setup::install_mobilenet_model(context.folders, *context.events, *endpoints));
}

}  // namespace

void register_setup_commands(CommandTable& table) {
    table.add("mark_setup_complete", RunMode::TaskWithoutArguments, [](CommandContext& context, const core::Json&) {
        return answer(setup::mark_setup_complete(context.folders));
    });
    table.add("install_embeddings_model", RunMode::TaskWithoutArguments,
              [](CommandContext& context, const core::Json&) { return install_embeddings_model(context); });
    table.add("install_mobilenet_model", RunMode::TaskWithoutArguments,
              [](CommandContext& context, const core::Json&) { return install_mobilenet_model(context); });
    table.add_with_args<SaveUserEmailArgs>("save_user_email", RunMode::Task,
                                           [](CommandContext& context, const SaveUserEmailArgs& args) {
                                               return answer(setup::save_user_email(context.folders, args.email));
                                           });
}

}  // namespace lumora::commands
