// The local models' commands: the catalogue, the MobileNet and text-embedding model downloads as visible tasks,
// the built-in PDF library, deletion of a downloaded model, and the machine's capabilities for the local features.
// The logic lives in lib/local_models and lib/hardware.
#include <fmt/format.h>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "config/endpoints.h"
#include "hardware/feature_requirements.h"
#include "local_models/fastembed_download.h"
#include "local_models/mobilenet_download.h"
#include "local_models/model_catalogue.h"
#include "local_models/model_deletion.h"
#include "pipeline/pipeline_host.h"

namespace lumora::commands {

namespace {

struct LocalModelVariantArgs {
    std::string model_variant;
};
const core::json::Record<LocalModelVariantArgs>& json_record(core::json::Tag<LocalModelVariantArgs>) {
    static const core::json::Record<LocalModelVariantArgs> record(
        "LocalModelVariantArgs", core::json::field("modelVariant", &LocalModelVariantArgs::model_variant));
    return record;
}

struct LocalModelFeatureArgs {
    std::string feature_name;
};
const core::json::Record<LocalModelFeatureArgs>& json_record(core::json::Tag<LocalModelFeatureArgs>) {
    static const core::json::Record<LocalModelFeatureArgs> record(
        "LocalModelFeatureArgs", core::json::field("featureName", &LocalModelFeatureArgs::feature_name));
    return record;
}

CommandResult local_model_status(core::Result<local_models::DownloadStatus> status) {
    if (!status) return error_text(status.error());
    return core::json::record_to_json(*status);
}

CommandResult local_model_download_mobilenet(CommandContext& context, const core::Json&) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("task_manager", "download_mobilenet"));
    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) return std::unexpected(fmt::format("Download failed: {}", endpoints.error().message()));
    local_models::MobilenetDownloadSettings settings;
    settings.url = endpoints->mobilenet_model_url;
    return local_model_status(local_models::download_mobilenet(context.folders, *context.tasks, settings));
}

CommandResult local_model_download_fastembed(CommandContext& context, const core::Json&) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("task_manager", "download_fastembed"));
    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) return std::unexpected(fmt::format("Installation failed: {}", endpoints.error().message()));
    local_models::FastembedDownloadSettings settings;
    settings.manifest = endpoints->fastembed_manifest;
    settings.download.hub_url = endpoints->model_hub_url;
    // The pool loads the new model on first use; what was stored without it (the configured folders and the files
    // added one by one) is embedded at once.
    settings.on_installed = [host = context.pipeline] {
        if (!host) return;
        const auto config = host->config();
        if (!config.folders.empty() || !config.individual_files.empty()) {
            if (!config.folders.empty()) host->pending_changes()->request_full_walk_of_all();
            (void)host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
        }
    };
    return local_model_status(local_models::download_fastembed(context.folders, *context.tasks, settings));
}

}  // namespace

void register_local_model_commands(CommandTable& table) {
    table.add("get_available_models", RunMode::Task, [](CommandContext& context, const core::Json&) -> CommandResult {
        return core::json::record_to_json(local_models::get_available_models(context.folders));
    });
    table.add("download_mobilenet", RunMode::Task, local_model_download_mobilenet);
    table.add("download_fastembed", RunMode::Task, local_model_download_fastembed);
    table.add("download_pdfium", RunMode::Task, [](CommandContext&, const core::Json&) -> CommandResult {
        return core::json::record_to_json(local_models::download_pdfium());
    });
    table.add_with_args<LocalModelVariantArgs>(
        "delete_model", RunMode::Task, [](CommandContext& context, const LocalModelVariantArgs& args) {
            return local_model_status(local_models::delete_model(context.folders, args.model_variant));
        });
    table.add("get_hardware_capabilities", RunMode::Task, [](CommandContext&, const core::Json&) -> CommandResult {
        return core::json::record_to_json(hardware::get_hardware_capabilities());
    });
    table.add_with_args<LocalModelFeatureArgs>(
        "check_feature_capability", RunMode::Task,
        [](CommandContext&, const LocalModelFeatureArgs& args) -> CommandResult {
            auto result = hardware::check_feature_capability(args.feature_name);
            if (!result) return error_text(result.error());
            return core::json::record_to_json(*result);
        });
    table.add("get_all_feature_requirements", RunMode::Task, [](CommandContext&, const core::Json&) -> CommandResult {
        core::Json names = core::Json::array();
        for (const auto& name : hardware::get_all_feature_requirements()) names.push_back(name);
        return names;
    });
}

}  // namespace lumora::commands
