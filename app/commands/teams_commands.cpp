// The Teams view's commands over the stored Teams data: sidebar lists and statistics, the message list, the
// synchronisation settings, the keyword-index rebuild and the two searches. The logic lives in lib/teams; these
// handlers read arguments, take the managed handles and turn records into JSON.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/teams_command_support.h"
#include "config/app_config.h"
#include "html/html_sanitizer.h"
#include "log/logger.h"
#include "teams/teams_embedding.h"
#include "teams/teams_lists.h"
#include "sync/m365/teams_provider.h"
#include "teams/teams_search.h"

namespace lumora::commands {

namespace {

// Module name for the log lines of this group of commands.
constexpr std::string_view teams_log = "teams";

// The three filters are optional one by one, while page and page size are plain numbers that start
// at zero.
struct TeamsMessagesArgs {
    std::optional<std::vector<std::string>> team_ids;
    std::optional<std::vector<std::string>> channel_ids;
    std::optional<std::vector<std::string>> chat_ids;
    std::int64_t page = 0;
    std::int64_t page_size = 0;
};
const core::json::Record<TeamsMessagesArgs>& json_record(core::json::Tag<TeamsMessagesArgs>) {
    static const core::json::Record<TeamsMessagesArgs> record(
        "TeamsMessagesArgs", core::json::field("teamIds", &TeamsMessagesArgs::team_ids),
        core::json::field("channelIds", &TeamsMessagesArgs::channel_ids), core::json::field("chatIds", &TeamsMessagesArgs::chat_ids),
        core::json::field("page", &TeamsMessagesArgs::page), core::json::field("pageSize", &TeamsMessagesArgs::page_size));
    return record;
}

// The settings arrive nested under a "config" key, so this wrapper holds the whole configuration
// block instead of repeating its fields.
struct TeamsSyncConfigArgs {
    config::TeamsSyncConfig config;
};
const core::json::Record<TeamsSyncConfigArgs>& json_record(core::json::Tag<TeamsSyncConfigArgs>) {
    static const core::json::Record<TeamsSyncConfigArgs> record("TeamsSyncConfigArgs",
                                                           core::json::field("config", &TeamsSyncConfigArgs::config));
    return record;
}

struct TeamsQueryArgs {
    std::string query;
};
const core::json::Record<TeamsQueryArgs>& json_record(core::json::Tag<TeamsQueryArgs>) {
    static const core::json::Record<TeamsQueryArgs> record("TeamsQueryArgs", core::json::field("query", &TeamsQueryArgs::query));
    return record;
}

// Works for each record type that has a to_json overload in the teams namespace; the element type
// picks the overload. An empty vector gives [] and the order is kept.
template <class T>
core::Json teams_json_array(const std::vector<T>& items) {
    core::Json out = core::Json::array();
    for (const auto& item : items) out.push_back(teams::to_json(item));
    return out;
}

CommandResult teams_get_teams(CommandContext& context, const core::Json&) {
    // The local `pool` is an expected that holds a pointer, hence the double star below: the first
    // unwraps the result, the second reaches the pool. It must be tested before that.
    auto pool = teams_support::pool(context, "teams_get_teams");
    if (!pool) return std::unexpected(pool.error());
    auto teams = teams::list_teams(**pool);
    // Two kinds of failure meet in these handlers: a missing pool already carries its text, while
    // an error of the teams library is turned into a command answer by error_text.
    if (!teams) return error_text(teams.error());
    return teams_json_array(*teams);
}

CommandResult teams_get_chats(CommandContext& context, const core::Json&) {
    auto pool = teams_support::pool(context, "teams_get_chats");
    if (!pool) return std::unexpected(pool.error());
    auto chats = teams::list_chats(**pool);
    if (!chats) return error_text(chats.error());
    return teams_json_array(*chats);
}

CommandResult teams_get_stats(CommandContext& context, const core::Json&) {
    auto pool = teams_support::pool(context, "teams_get_stats");
    if (!pool) return std::unexpected(pool.error());
    auto stats = teams::teams_stats(**pool);
    if (!stats) return error_text(stats.error());
    // The statistics are one record, so they go out as a single object and not through the array
    // helper.
    return teams::to_json(*stats);
}

CommandResult teams_get_messages(CommandContext& context, const TeamsMessagesArgs& args) {
    auto pool = teams_support::pool(context, "teams_get_messages");
    if (!pool) return std::unexpected(pool.error());
    // A filter that is nullopt and one that is an empty list become the same request: both reach
    // list_messages as an empty vector. Page and page size are passed on unchanged, without a
    // range check here.
    teams::MessagePageRequest request{.team_ids = args.team_ids.value_or(std::vector<std::string>{}),
                                      .channel_ids = args.channel_ids.value_or(std::vector<std::string>{}),
                                      .chat_ids = args.chat_ids.value_or(std::vector<std::string>{}),
                                      .page = args.page,
                                      .page_size = args.page_size};
    auto messages = teams::list_messages(**pool, request);
    if (!messages) return error_text(messages.error());
    // Messages are written by other people: their HTML reaches the window only through the allow-list cleaner.
    for (auto& message : *messages) {
        // The cleaning replaces the body in the fetched records before they become JSON, so it has
        // to stay ahead of the return. A message without a body is left without one, and the
        // stored rows are not touched by this handler.
        if (message.body_content) message.body_content = html::sanitize_html(*message.body_content);
    }
    return teams_json_array(*messages);
}

CommandResult teams_get_sync_config(CommandContext& context, const core::Json&) {
    // Only the configuration is read, so this answers even when no database is present.
    return core::json::record_to_json(
        read_config(context, [](const config::AppConfig& c) { return c.integrations.teams_sync; }));
}

// The order matters: check the new values, remember the old ones, save, and only then remove
// messages from the index. A refused or unsaved change therefore removes nothing.
CommandResult teams_update_sync_config(CommandContext& context, const TeamsSyncConfigArgs& args) {
    const auto& c = args.config;
    // Written before the check, so a refused request also leaves its values in the log.
    log::info(teams_log, fmt::format("Updating teams sync config: chats={}, channels={}, files={}, history={}d, interval={}min",
                                  c.include_chats, c.include_channels, c.include_files, c.history_days,
                                  c.sync_interval_minutes));
    // Seven itself is accepted: 7 passes and 6 is refused, before the configuration is read or
    // changed.
    if (c.history_days < 7) return std::unexpected(std::string("Minimum history days is 7"));
    // Taken by value ahead of the change, because afterwards the configuration holds the new flags
    // and the step from on to off could no longer be seen.
    const auto before = read_config(context, [](const config::AppConfig& a) { return a.integrations.teams_sync; });
    // The new settings are put in force only once saved, so memory and file never disagree.
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            // The whole block is replaced, so each setting takes the value in the request. The
            // explicit return type lets the callback answer {} for success.
            copy.integrations.teams_sync = c;
            return {};
        },
        "Failed to save config: {}");
    if (!changed) return std::unexpected(std::move(changed.error()));
    // Chats or channels switched off leave the index now, fenced off from a run in flight that was built with them.
    // Best-effort: a failure leaves them to the next run, which removes a kind switched off.
    for (const bool channels : {false, true}) {
        const bool was = channels ? before.include_channels : before.include_chats;
        const bool is = channels ? c.include_channels : c.include_chats;
        // Only a step from on to off needs work. With chats going from on to off and channels
        // staying on, the first pass removes the chats and the second is skipped. Without a
        // database there is nothing to remove from, and the saved settings still count as a
        // success.
        if (!was || is || context.db == nullptr) continue;
        // On success the result holds the number of messages removed, which is only logged. A
        // failure becomes a warning and the loop goes on, since the settings are already saved by
        // then.
        if (auto gone = sync::take_out_teams_kind(*context.db, channels); !gone) {
            log::warn(teams_log, fmt::format("Could not remove the {} switched off: {}", channels ? "channels" : "chats",
                                             gone.error().message()));
        } else {
            log::info(teams_log, fmt::format("Removed {} messages of the {} switched off", *gone,
                                             channels ? "channels" : "chats"));
        }
    }
    log::info(teams_log, "Teams sync config updated successfully");
    return core::Json(nullptr);
}

CommandResult teams_rebuild_fts_index(CommandContext& context, const core::Json&) {
    auto pool = teams_support::pool(context, "teams_rebuild_fts_index");
    if (!pool) return std::unexpected(pool.error());
    log::info(teams_log, "Rebuilding Teams FTS index");
    auto count = teams::rebuild_teams_fts_entries(**pool);
    if (!count) return error_text(count.error());
    // The answer is the count returned by the rebuild, as a bare number.
    return core::Json(*count);
}

// Shared ending of both searches. It takes the hits by value so that it can consume them one after
// the other.
CommandResult teams_search_results(std::vector<teams::TeamsSearchHit> hits, std::string_view found_line) {
    core::Json out = core::Json::array();
    // into_result is called on a moved hit, which hands its content over; the hit must not be read
    // after this line.
    for (auto& hit : hits) out.push_back(teams::to_json(std::move(hit).into_result()));
    // The text is a parameter, so fmt cannot check it at compile time and needs fmt::runtime. It
    // must ask for no more than one value: a second placeholder would throw when the line is
    // formatted.
    log::info(teams_log, fmt::format(fmt::runtime(found_line), out.size()));
    return out;
}

CommandResult teams_fts_search(CommandContext& context, const TeamsQueryArgs& args) {
    // The search service is given a shared pointer, so this uses the shared handle. That handle
    // does not own the pool, which is enough here because the service is a local that ends with
    // the call.
    auto pool = teams_support::shared_pool(context, "teams_fts_search");
    if (!pool) return std::unexpected(pool.error());
    log::info(teams_log, fmt::format("FTS search for: {} (using TeamsSearchService)", args.query));
    teams::TeamsSearchService service(*pool, context.search, std::nullopt, 100);
    auto hits = service.fts_only_search(args.query);
    // The searches put their own prefix before the message, unlike the list commands, so the
    // caller can tell which of the two failed.
    if (!hits) return std::unexpected(fmt::format("FTS search failed: {}", hits.error().message()));
    return teams_search_results(std::move(*hits), "FTS search found {} results");
}

// Same path as the keyword search, with two differences: it calls the service's full search
// instead of the keyword-only one, and it builds the service with 20 instead of 100 as the last
// argument.
CommandResult teams_rag_search(CommandContext& context, const TeamsQueryArgs& args) {
    auto pool = teams_support::shared_pool(context, "teams_rag_search");
    if (!pool) return std::unexpected(pool.error());
    log::info(teams_log, fmt::format("RAG search for: {} (using TeamsSearchService)", args.query));
    teams::TeamsSearchService service(*pool, context.search, std::nullopt, 20);
    auto hits = service.search(args.query);
    if (!hits) return std::unexpected(fmt::format("RAG search failed: {}", hits.error().message()));
    return teams_search_results(std::move(*hits), "RAG search found {} results");
}

}  // namespace

// Entry point for the whole Teams group: after its own commands it calls the registration of the
// two further modules, so a caller needs only this function.
void register_teams_commands(CommandTable& table) {
    table.add("teams_get_teams", RunMode::TaskWithoutArguments, teams_get_teams);
    table.add("teams_get_chats", RunMode::TaskWithoutArguments, teams_get_chats);
    table.add("teams_get_stats", RunMode::TaskWithoutArguments, teams_get_stats);
    table.add_with_args<TeamsMessagesArgs>("teams_get_messages", RunMode::Task, teams_get_messages);
    table.add("teams_get_sync_config", RunMode::TaskWithoutArguments, teams_get_sync_config);
    table.add_with_args<TeamsSyncConfigArgs>("teams_update_sync_config", RunMode::Task, teams_update_sync_config);
    table.add("teams_rebuild_fts_index", RunMode::TaskWithoutArguments, teams_rebuild_fts_index);
    table.add_with_args<TeamsQueryArgs>("teams_fts_search", RunMode::Task, teams_fts_search);
    table.add_with_args<TeamsQueryArgs>("teams_rag_search", RunMode::Task, teams_rag_search);
    register_teams_retrieval_commands(table);
    register_teams_remote_commands(table);
}

}  // namespace lumora::commands
