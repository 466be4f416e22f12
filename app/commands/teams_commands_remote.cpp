// The Teams commands that ask Microsoft Graph or the desktop: message content with images, user photos, opening
// a message and its id by row number, the update check and the clean-up of remotely deleted chat messages. The
// two long runs report their progress as window events and stop when `teams_cancel_operation` names them.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "commands/graph_command_support.h"
#include "commands/teams_command_support.h"
#include "core/concurrency/cancellation_token.h"
#include "core/event_sink.h"
#include "files/desktop_opener.h"
#include "log/logger.h"
#include "teams/teams_remote.h"
#include "teams/teams_sql.h"

namespace lumora::commands {

namespace {

constexpr std::string_view teams_remote_log = "teams";

struct TeamsMessageIdArgs {
    std::string message_id;
};
const core::json::Record<TeamsMessageIdArgs>& json_record(core::json::Tag<TeamsMessageIdArgs>) {
    static const core::json::Record<TeamsMessageIdArgs> record(
        "TeamsMessageIdArgs", core::json::field("messageId", &TeamsMessageIdArgs::message_id));
    return record;
}

struct TeamsUserArgs {
    std::string user_id;
};
const core::json::Record<TeamsUserArgs>& json_record(core::json::Tag<TeamsUserArgs>) {
    static const core::json::Record<TeamsUserArgs> record("TeamsUserArgs",
                                                          core::json::field("userId", &TeamsUserArgs::user_id));
    return record;
}

// The row number of a stored message, not its Graph id. It is unsigned in the request and
// converted to a signed value for the query.
struct TeamsNumericIdArgs {
    std::uint64_t numeric_id = 0;
};
const core::json::Record<TeamsNumericIdArgs>& json_record(core::json::Tag<TeamsNumericIdArgs>) {
    static const core::json::Record<TeamsNumericIdArgs> record(
        "TeamsNumericIdArgs", core::json::field("numericId", &TeamsNumericIdArgs::numeric_id));
    return record;
}

// Unlike the filters of the message list, this optional is passed on as it is, so the clean-up can
// tell a missing list from an empty one.
struct TeamsCleanupArgs {
    std::optional<std::vector<std::string>> chat_ids;
};
const core::json::Record<TeamsCleanupArgs>& json_record(core::json::Tag<TeamsCleanupArgs>) {
    static const core::json::Record<TeamsCleanupArgs> record("TeamsCleanupArgs",
                                                             core::json::field("chatIds", &TeamsCleanupArgs::chat_ids));
    return record;
}

struct TeamsOperationArgs {
    std::string operation;
};
const core::json::Record<TeamsOperationArgs>& json_record(core::json::Tag<TeamsOperationArgs>) {
    static const core::json::Record<TeamsOperationArgs> record(
        "TeamsOperationArgs", core::json::field("operation", &TeamsOperationArgs::operation));
    return record;
}

// These names serve twice: as keys in TeamsRuns and as the operation values accepted by
// teams_cancel_operation. Changing one changes what callers have to send.
constexpr std::string_view update_check_run = "check_for_updates";
constexpr std::string_view cleanup_run = "cleanup_deleted_messages";

// The cancellation tokens of the long runs going on, by operation; a cancel reaches every run of that name.
class TeamsRuns {
public:
    // One copy of the token stays in the list and another goes to the run. Cancelling acts on the
    // stored copy, so this relies on copies of a token sharing one state.
    core::CancellationToken start(std::string_view operation) {
        std::lock_guard lock(mutex_);
        auto token = core::CancellationToken();
        runs_[std::string(operation)].push_back(token);
        return token;
    }
    // Each start needs its finish, otherwise the token stays listed and a later cancel reports a
    // run that has ended.
    void finish(std::string_view operation, const core::CancellationToken& token) {
        std::lock_guard lock(mutex_);
        auto& list = runs_[std::string(operation)];
        // Removal goes by identity and not by name: with two update checks going on, the first to
        // end takes out its own token and the second can still be cancelled.
        std::erase_if(list, [&](const core::CancellationToken& t) { return t.same_as(token); });
    }
    // Returns how many runs were told to stop. The tokens stay listed until their runs call
    // finish, so a second cancel in between counts them again. A name that has not run yet gets an
    // empty list and gives 0.
    std::size_t cancel(std::string_view operation) {
        std::lock_guard lock(mutex_);
        auto& list = runs_[std::string(operation)];
        for (const auto& token : list) token.cancel();
        return list.size();
    }

private:
    // Guards runs_. It is needed because a cancel arrives while the handler of the run it names is
    // still busy, which means on another thread.
    std::mutex mutex_;
    std::map<std::string, std::vector<core::CancellationToken>, std::less<>> runs_;
};

// One registry for the whole process, because the cancel command has to find tokens that other
// handlers started. The local static is initialised thread-safely on first use.
TeamsRuns& teams_runs() {
    static TeamsRuns runs;
    return runs;
}

// Emits "{event}" with {current, total, stage} when the window's sink is present.
teams::RunProgress progress_events(CommandContext& context, std::string event) {
    core::EventSink* sink = context.events;
    if (sink == nullptr) return {};
    // The callback owns the event name, as the parameter is gone once this function returns. It
    // holds the sink as a bare pointer, so the sink must live until the run has made its last
    // report.
    return [sink, event = std::move(event)](std::uint64_t current, std::uint64_t total, std::string_view stage) {
        sink->emit(event, core::Json{{"current", current}, {"total", total}, {"stage", stage}});
    };
}

CommandResult teams_get_message_content(CommandContext& context, const TeamsMessageIdArgs& args) {
    auto pool = teams_support::pool(context, "teams_get_message_content");
    if (!pool) return std::unexpected(pool.error());
    // The client is asked for only if the content code calls this function, so opening a message
    // need not involve signing in. It captures the context by reference and must not be kept after
    // the handler returns.
    teams::ClientSource source = [&context]() -> std::optional<graph::GraphClient> {
        auto client = graph_support::client(context, "teams_get_message_content");
        if (!client) {
            // A failed sign-in is logged and becomes "no client" instead of an error, so the
            // stored text can still be shown.
            log::warn(teams_remote_log, fmt::format("Auth failed, returning content without images: {}", client.error()));
            return std::nullopt;
        }
        return std::move(*client);
    };
    auto content = teams::message_content_with_images(**pool, source, args.message_id);
    if (!content) return error_text(content.error());
    return core::Json(std::move(*content));
}

CommandResult teams_get_user_photo(CommandContext& context, const TeamsUserArgs& args) {
    auto pool = teams_support::pool(context, "teams_get_user_photo");
    if (!pool) return std::unexpected(pool.error());
    // One reading of the clock serves both the cache lookup and the fetch, so the two agree on
    // what time it is.
    const std::int64_t now = unix_now(context);
    auto cached = teams::cached_user_photo(**pool, args.user_id, now);
    if (!cached) return error_text(cached.error());
    // The cached value is nested: the outer layer says whether the lookup worked, the inner one
    // whether it gave a photo. A photo found here is answered before a Graph client is made, so it
    // needs no sign-in.
    if (*cached) return core::Json(std::move(**cached));
    auto client = graph_support::client(context, "teams_get_user_photo");
    if (!client) return std::unexpected(std::move(client.error()));
    auto photo = teams::fetch_user_photo(**pool, *client, args.user_id, now);
    if (!photo) return error_text(photo.error());
    // A fetch that succeeds without a photo answers null, which lets the caller tell "no photo"
    // from a failed request.
    if (!*photo) return core::Json(nullptr);
    return core::Json(std::move(**photo));
}

// Stored web links come from remote data: only https addresses are handed to the desktop.
bool openable(const std::optional<std::string>& url) { return url && url->starts_with("https://"); }

// Tries two links in turn: the one stored with the message, then the one of the chat or channel it
// belongs to. Only when neither can be opened does the user get the closing error.
CommandResult teams_open_message(CommandContext& context, const TeamsNumericIdArgs& args) {
    auto pool = teams_support::pool(context, "teams_open_message");
    if (!pool) return std::unexpected(pool.error());
    // SQLite row numbers are signed 64-bit values, so the number is converted for binding. Up to
    // 9223372036854775807 it stays the same.
    const auto id = static_cast<long long>(args.numeric_id);
    log::info(teams_remote_log, fmt::format("Opening Teams message with numeric_id: {}", args.numeric_id));
    auto rows = teams::sql::rows(**pool, "SELECT web_url, source_type, source_id FROM teams_messages WHERE rowid = ?",
                                 {id});
    if (!rows) return std::unexpected(fmt::format("Failed to fetch message: {}", rows.error().message()));
    if (rows->empty()) {
        log::error(teams_remote_log, fmt::format("Message not found with numeric_id: {}", args.numeric_id));
        return std::unexpected(fmt::format("Message not found with id: {}", args.numeric_id));
    }
    // The indexes 0, 1 and 2 follow the column order of the query above and have to change along
    // with it.
    const auto url = teams::sql::optional_text(rows->front(), 0);
    const std::string source_type = teams::sql::text(rows->front(), 1);
    const std::string source_id = teams::sql::text(rows->front(), 2);
    auto& opener = file_support::opener(context);
    // The test is exact and case-sensitive: a missing link, a plain http link or a scheme in
    // capitals is treated as no link, and the search goes on with the parent.
    if (openable(url)) {
        log::info(teams_remote_log, fmt::format("Opening Teams message URL: {}", *url));
        // If the desktop refuses the message's own link, the command ends with that error and does
        // not go on to the parent's link.
        if (auto opened = opener.open_url(*url); !opened) {
            return std::unexpected(fmt::format("Failed to open Teams message: {}", opened.error().message()));
        }
        return core::Json(nullptr);
    }
    // Everything that is not exactly "chat" is treated as a channel, both for the table that is
    // asked and for the wording of the errors.
    const bool chat = source_type == "chat";
    log::info(teams_remote_log, fmt::format("Message has no web_url, trying {} web_url for: {}", source_type, source_id));
    auto parent = teams::sql::rows(
        **pool, chat ? "SELECT web_url FROM teams_chats WHERE id = ?" : "SELECT web_url FROM teams_channels WHERE id = ?",
        {source_id});
    if (!parent) {
        // The format text is chosen at run time, which is why fmt::runtime is needed; both
        // candidates take the one error message.
        return std::unexpected(
            fmt::format(fmt::runtime(chat ? "Failed to fetch chat: {}" : "Failed to fetch channel: {}"),
                        parent.error().message()));
    }
    // A parent that is not stored and a parent without a link end up the same, as nullopt, and
    // both lead to the closing message.
    const auto parent_url = parent->empty() ? std::nullopt : teams::sql::optional_text(parent->front(), 0);
    if (openable(parent_url)) {
        log::info(teams_remote_log, fmt::format("Opening {} URL: {}", source_type, *parent_url));
        if (auto opened = opener.open_url(*parent_url); !opened) {
            return std::unexpected(fmt::format("Failed to open Teams {}: {}", source_type, opened.error().message()));
        }
        return core::Json(nullptr);
    }
    log::warn(teams_remote_log, fmt::format("No web_url available for {} {}", source_type, source_id));
    return std::unexpected(fmt::format("No hay enlace disponible para este {}", chat ? "chat" : "canal"));
}

// Translates a row number into the message's stored id. An unknown number is an error here, not a
// null answer.
CommandResult teams_get_message_id(CommandContext& context, const TeamsNumericIdArgs& args) {
    auto pool = teams_support::pool(context, "teams_get_message_id");
    if (!pool) return std::unexpected(pool.error());
    auto rows = teams::sql::rows(**pool, "SELECT id FROM teams_messages WHERE rowid = ?",
                                 {static_cast<long long>(args.numeric_id)});
    if (!rows) return std::unexpected(fmt::format("Failed to fetch message: {}", rows.error().message()));
    if (rows->empty()) return std::unexpected(fmt::format("Message not found with numeric id: {}", args.numeric_id));
    return core::Json(teams::sql::text(rows->front(), 0));
}

CommandResult teams_check_for_updates(CommandContext& context, const core::Json&) {
    auto pool = teams_support::pool(context, "teams_check_for_updates");
    if (!pool) return std::unexpected(pool.error());
    std::optional<graph::GraphClient> client;
    // The client is made only when there is something to compare; no message stored means no remote question.
    if (auto any = teams::sql::count(**pool, "SELECT COUNT(*) FROM teams_messages", {}); any && *any > 0) {
        auto made = graph_support::client(context, "teams_check_for_updates");
        if (made) {
            client = std::move(*made);
        } else {
            // Not fatal: the check still runs and is given a null client.
            log::warn(teams_remote_log, fmt::format("Could not get access token for update check: {}", made.error()));
        }
    }
    // The token is listed only now, after the sign-in, so a cancel sent earlier does not find this
    // run.
    const auto token = teams_runs().start(update_check_run);
    // The client is passed as a pointer into the local optional, or null when there is none, and
    // is valid for the length of this call only.
    auto status = teams::check_for_updates(**pool, client ? &*client : nullptr, unix_now(context), token,
                                           progress_events(context, "teams-update-check-progress"));
    // Comes before the result is examined, so that the token is taken out of the list on the error
    // path too.
    teams_runs().finish(update_check_run, token);
    if (!status) return error_text(status.error());
    return teams::to_json(*status);
}

CommandResult teams_cleanup_deleted_messages(CommandContext& context, const TeamsCleanupArgs& args) {
    auto pool = teams_support::pool(context, "teams_cleanup_deleted_messages");
    if (!pool) return std::unexpected(pool.error());
    auto client = graph_support::client(context, "teams_cleanup_deleted_messages");
    // Here the client is required: nothing can be compared with the remote side without it, so a
    // failed sign-in ends the command, unlike in the update check.
    if (!client) return std::unexpected(std::move(client.error()));
    const auto token = teams_runs().start(cleanup_run);
    auto deleted = teams::cleanup_deleted_messages(**pool, *client, args.chat_ids, token,
                                                   progress_events(context, "teams-cleanup-progress"));
    // As in the update check, the run is taken off the list before its result is looked at.
    teams_runs().finish(cleanup_run, token);
    if (!deleted) return error_text(deleted.error());
    return core::Json(*deleted);
}

CommandResult teams_cancel_operation(CommandContext&, const TeamsOperationArgs& args) {
    // Unknown names are refused before the registry is asked, so a misspelt operation is an error
    // and does not add a list of its own to the map.
    if (args.operation != update_check_run && args.operation != cleanup_run) {
        return std::unexpected(fmt::format("Unknown Teams operation: {}", args.operation));
    }
    // True means that at least one run was listed and told to stop; false means that none was
    // going on. The answer does not wait for the run to end.
    return core::Json(teams_runs().cancel(args.operation) > 0);
}

}  // namespace

// Called from register_teams_commands. Two commands share the row-number arguments, and the update
// check is the only one here that takes none.
void register_teams_remote_commands(CommandTable& table) {
    table.add_with_args<TeamsMessageIdArgs>("teams_get_message_content", RunMode::Task, teams_get_message_content);
    table.add_with_args<TeamsUserArgs>("teams_get_user_photo", RunMode::Task, teams_get_user_photo);
    table.add_with_args<TeamsNumericIdArgs>("teams_open_message", RunMode::Task, teams_open_message);
    table.add_with_args<TeamsNumericIdArgs>("teams_get_message_id", RunMode::Task, teams_get_message_id);
    table.add("teams_check_for_updates", RunMode::TaskWithoutArguments, teams_check_for_updates);
    table.add_with_args<TeamsCleanupArgs>("teams_cleanup_deleted_messages", RunMode::Task,
                                          teams_cleanup_deleted_messages);
    table.add_with_args<TeamsOperationArgs>("teams_cancel_operation", RunMode::Task, teams_cancel_operation);
}

}  // namespace lumora::commands
