// The OneDrive browsing commands: the folders under the drive root or under one folder, and an item's large
// thumbnail as a data URL. Each asks the token manager for the current token once and reads Graph through a
// client made for that one call.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/graph_command_support.h"
#include "graph/graph_client.h"
#include "graph/graph_requests.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

struct ListOneDriveFoldersArgs {
    std::optional<std::string> parent_id;  // absent or null: the drive root
};
const core::json::Record<ListOneDriveFoldersArgs>& json_record(core::json::Tag<ListOneDriveFoldersArgs>) {
    static const core::json::Record<ListOneDriveFoldersArgs> record(
        "ListOneDriveFoldersArgs", core::json::field("parentId", &ListOneDriveFoldersArgs::parent_id));
    return record;
}

struct OneDriveThumbnailArgs {
    std::string item_id;
};
const core::json::Record<OneDriveThumbnailArgs>& json_record(core::json::Tag<OneDriveThumbnailArgs>) {
    static const core::json::Record<OneDriveThumbnailArgs> record(
        "OneDriveThumbnailArgs", core::json::field("itemId", &OneDriveThumbnailArgs::item_id));
    return record;
}

// A Graph client over the session's current token, or the command's error text. The token is taken here, once,
// so that a missing sign-in is reported as such rather than as a failed listing.
std::expected<graph::GraphClient, std::string> onedrive_client(CommandContext& context, std::string_view command) {
    const auto fence = graph::AccountFence::current();
    auto token = graph_support::access_token(context, command);
    if (!token && context.token_manager) return std::unexpected(fmt::format("Failed to get access token: {}", token.error()));
    if (!token) return std::unexpected(std::move(token.error()));
    return graph_support::client_for_token(context, std::move(*token), fence);
}

CommandResult list_onedrive_folders(CommandContext& context, const ListOneDriveFoldersArgs& args) {
    auto client = onedrive_client(context, "list_onedrive_folders");
    if (!client) return std::unexpected(std::move(client.error()));
    auto folders = graph::list_onedrive_folders(*client, args.parent_id);
    if (!folders) return std::unexpected(fmt::format("Failed to list OneDrive folders: {}", folders.error().message()));
    log::info("onedrive", fmt::format("Listed {} OneDrive folders", folders->size()));
    core::Json out = core::Json::array();
    for (const auto& folder : *folders) out.push_back(to_json(folder));
    return out;
}

CommandResult onedrive_get_thumbnail(CommandContext& context, const OneDriveThumbnailArgs& args) {
    auto client = onedrive_client(context, "onedrive_get_thumbnail");
    if (!client) return std::unexpected(std::move(client.error()));
    auto url = graph::onedrive_get_thumbnail(*client, args.item_id);
    if (!url) return std::unexpected(fmt::format("Failed to get thumbnail: {}", url.error().message()));
    return core::Json(std::move(*url));
}

}  // namespace

void register_onedrive_commands(CommandTable& table) {
    table.add_with_args<ListOneDriveFoldersArgs>("list_onedrive_folders", RunMode::Task, list_onedrive_folders);
    table.add_with_args<OneDriveThumbnailArgs>("onedrive_get_thumbnail", RunMode::Task, onedrive_get_thumbnail);
}

}  // namespace lumora::commands
