// The live mailbox commands: the mailbox's folders and totals, a folder's message pages, a full message, its web
// link, and the quick and filtered searches. Each reads Graph through a client made for the call; the local
// database is read only for the embedding marks of the listed messages.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/graph_command_support.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "graph/mail_client.h"
#include "log/logger.h"
#include "mail/mail_live.h"

namespace lumora::commands {

namespace {

// Answers mailbox commands straight from Microsoft Graph. The command table decodes a call's JSON
// into an argument struct through its json_record, then runs the handler on it. The handler gets a
// client from graph_support, makes one Graph request and turns the reply into JSON with the mail
// helpers. No handler goes on after a failed step: it returns the error text at once. Nothing is
// remembered between calls, so a caller that wants the next page must send back the offset it was
// given.
constexpr std::string_view live_commands_log = "email";
// Serves both as the default and as the upper bound of a page, in the folder listing and in the
// paged search. The quick search does not apply it.
constexpr std::int32_t live_commands_page_cap = 50;

struct LiveMessageIdArgs {
    std::string message_id;
};
// Found by argument-dependent lookup through the Tag type, so it has to stay in the same namespace
// as the struct. The static is built on the first call, and the returned reference stays valid for
// later ones.
const core::json::Record<LiveMessageIdArgs>& json_record(core::json::Tag<LiveMessageIdArgs>) {
    static const core::json::Record<LiveMessageIdArgs> record("LiveMessageIdArgs",
                                                          core::json::field("messageId", &LiveMessageIdArgs::message_id));
    return record;
}

struct LiveFolderMessagesArgs {
    std::string folder_id;
    // Absent or negative, it counts as 0 and the listing starts at the first message.
    std::optional<std::int32_t> skip;
    std::optional<std::int32_t> max_results;
};
const core::json::Record<LiveFolderMessagesArgs>& json_record(core::json::Tag<LiveFolderMessagesArgs>) {
    static const core::json::Record<LiveFolderMessagesArgs> record(
        "LiveFolderMessagesArgs", core::json::field("folderId", &LiveFolderMessagesArgs::folder_id),
        core::json::field("skip", &LiveFolderMessagesArgs::skip),
        core::json::field("maxResults", &LiveFolderMessagesArgs::max_results));
    return record;
}

struct LiveQuickSearchArgs {
    std::string query;
    // Handed on as it is, absent included; email_search puts no bounds on it.
    std::optional<std::int32_t> max_results;
};
const core::json::Record<LiveQuickSearchArgs>& json_record(core::json::Tag<LiveQuickSearchArgs>) {
    static const core::json::Record<LiveQuickSearchArgs> record(
        "LiveQuickSearchArgs", core::json::field("query", &LiveQuickSearchArgs::query),
        core::json::field("maxResults", &LiveQuickSearchArgs::max_results));
    return record;
}

// The search conditions, nested under "params". Their JSON names are in snake case while the names
// around them, such as maxResults, are in camel case, so a renamed field must keep the spelling
// its callers send.
struct LiveEmailSearchParams {
    std::optional<std::string> query;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> received_after;
    std::optional<std::string> received_before;
    bool unread_only = false;
    bool has_attachments = false;
};
const core::json::Record<LiveEmailSearchParams>& json_record(core::json::Tag<LiveEmailSearchParams>) {
    static const core::json::Record<LiveEmailSearchParams> record(
        "LiveEmailSearchParams", core::json::field("query", &LiveEmailSearchParams::query),
        core::json::field("from", &LiveEmailSearchParams::from), core::json::field("to", &LiveEmailSearchParams::to),
        core::json::field("received_after", &LiveEmailSearchParams::received_after),
        core::json::field("received_before", &LiveEmailSearchParams::received_before),
        core::json::field("unread_only", &LiveEmailSearchParams::unread_only),
        core::json::field("has_attachments", &LiveEmailSearchParams::has_attachments));
    return record;
}

struct LivePagedSearchArgs {
    LiveEmailSearchParams params;
    std::int32_t skip = 0;
    std::optional<std::int32_t> max_results;
};
const core::json::Record<LivePagedSearchArgs>& json_record(core::json::Tag<LivePagedSearchArgs>) {
    static const core::json::Record<LivePagedSearchArgs> record(
        "LivePagedSearchArgs", core::json::field("params", &LivePagedSearchArgs::params),
        core::json::field("skip", &LivePagedSearchArgs::skip),
        core::json::field("maxResults", &LivePagedSearchArgs::max_results));
    return record;
}

// The query handed to Graph: trimmed, and none when that leaves nothing or "*".
std::optional<std::string> live_search_text(std::string_view query) {
    const std::string_view trimmed = core::trim(query);
    // Trimming comes first, so " * " also means no text. A star within other text stays: " inv* "
    // becomes "inv*".
    if (trimmed.empty() || trimmed == "*") return std::nullopt;
    return std::string(trimmed);
}

// Shared by the two mailbox commands, which differ only in the command name handed to the client
// factory and in one more log line. A missing client passes its own error text on unchanged; a
// failed read is logged and worded anew.
CommandResult live_load_mailbox_info(CommandContext& context, std::string_view command) {
    log::info(live_commands_log, "Getting mailbox info");
    auto client = graph_support::client(context, command);
    if (!client) return std::unexpected(std::move(client.error()));
    auto stats = graph::get_mailbox_stats(*client);
    if (!stats) {
        log::error(live_commands_log, fmt::format("Failed to get mailbox info: {}", stats.error().message()));
        return std::unexpected(fmt::format("Error al cargar información del buzón: {}", stats.error().message()));
    }
    log::info(live_commands_log, fmt::format("Mailbox info loaded: {} ({} messages, {} unread)", stats->email,
                                     stats->total_messages, stats->unread_messages));
    return mail::mailbox_json(*stats);
}

CommandResult email_get_mailbox_info(CommandContext& context, const core::Json&) {
    return live_load_mailbox_info(context, "email_get_mailbox_info");
}

// Reads the mailbox again and answers with it, in the same form as email_get_mailbox_info. Nothing
// is written to the local database here.
CommandResult email_refresh_folders(CommandContext& context, const core::Json&) {
    log::info(live_commands_log, "Refreshing mailbox folders (auto-sync)");
    return live_load_mailbox_info(context, "email_refresh_folders");
}

CommandResult email_get_folder_messages(CommandContext& context, const LiveFolderMessagesArgs& args) {
    // The listing sends at least one and at most 50; the next page starts after what was asked for.
    const std::int32_t skip = std::max(args.skip.value_or(0), 0);
    // The default is put in before the clamp: absent gives 50, 0 gives 1 and 200 gives 50.
    const std::int32_t max = std::clamp(args.max_results.value_or(live_commands_page_cap), 1, live_commands_page_cap);
    log::info(live_commands_log, fmt::format("Getting messages from folder: {}, skip={}, max={}", args.folder_id, skip, max));
    auto client = graph_support::client(context, "email_get_folder_messages");
    if (!client) return std::unexpected(std::move(client.error()));
    auto page = graph::list_folder_messages(*client, args.folder_id, skip, max);
    if (!page) {
        log::error(live_commands_log, fmt::format("Failed to get folder messages: {}", page.error().message()));
        return std::unexpected(fmt::format("Error al cargar mensajes: {}", page.error().message()));
    }
    log::info(live_commands_log, fmt::format("Loaded {} messages from folder (total: {}, has_more: {})", page->messages.size(),
                                     page->total_count, page->has_more));
    // With skip 100 and max 50 the next offset is 150, even if fewer than 50 messages came back.
    // The sum is made in 64 bits, since a caller may send a skip close to the 32-bit limit, where
    // adding the page size would overflow. Without more messages there is no offset at all.
    const auto next = page->has_more ? std::optional<std::int64_t>(std::int64_t{skip} + max) : std::nullopt;
    return mail::live_page_json(mail::email_summaries(context.db, page->messages), page->total_count, page->has_more,
                                next);
}

CommandResult email_get_content(CommandContext& context, const LiveMessageIdArgs& args) {
    log::info(live_commands_log, fmt::format("Getting email content: {}", args.message_id));
    auto client = graph_support::client(context, "email_get_content");
    if (!client) return std::unexpected(std::move(client.error()));
    auto message = graph::get_message(*client, args.message_id);
    if (!message) {
        log::error(live_commands_log, fmt::format("Failed to get email: {}", message.error().message()));
        return std::unexpected(fmt::format("Error al cargar correo: {}", message.error().message()));
    }
    // The message is moved into the conversion and must not be read afterwards; the log line and
    // the answer therefore both use detail.
    const auto detail = graph::mail_detail_from_graph(std::move(*message));
    log::info(live_commands_log, fmt::format("Email loaded: {}", detail.subject));
    return mail::full_email_json(detail);
}

// Fetches the message and answers with its link alone, as a bare JSON string. A message without a
// link is an error here, not a null answer, so the caller gets either a string or a reason.
CommandResult email_get_web_link(CommandContext& context, const LiveMessageIdArgs& args) {
    // Only the first part of the id goes to the log, where email_get_content writes it whole.
    log::info(live_commands_log, fmt::format("Getting web link for email: {}", core::first_chars(args.message_id, 20)));
    auto client = graph_support::client(context, "email_get_web_link");
    if (!client) return std::unexpected(std::move(client.error()));
    auto message = graph::get_message(*client, args.message_id);
    if (!message) return std::unexpected(fmt::format("Error fetching email: {}", message.error().message()));
    if (!message->webLink) return std::unexpected(std::string("Email does not have a web link"));
    return core::Json(*message->webLink);
}

// The one-box search: text only, no filters and no offset. Blank text or "*" reaches Graph as no
// text at all, through live_search_text.
CommandResult email_search(CommandContext& context, const LiveQuickSearchArgs& args) {
    log::info(live_commands_log, fmt::format("Searching emails: query='{}', max_results={}", args.query,
                                     args.max_results ? fmt::format("Some({})", *args.max_results) : "None"));
    auto client = graph_support::client(context, "email_search");
    if (!client) return std::unexpected(std::move(client.error()));
    auto page = graph::unified_search(*client, live_search_text(args.query), std::nullopt, args.max_results, std::nullopt);
    if (!page) {
        log::error(live_commands_log, fmt::format("Search failed: {}", page.error().message()));
        return std::unexpected(fmt::format("Error de búsqueda: {}", page.error().message()));
    }
    log::info(live_commands_log, fmt::format("Search complete: {} emails found", page->messages.size()));
    // The last argument is none even when has_more is true: this command takes no skip, so an
    // offset would be of no use to its caller. Paging belongs to email_search_paginated.
    return mail::live_page_json(mail::email_summaries(context.db, page->messages), page->total_count, page->has_more,
                                std::nullopt);
}

CommandResult email_search_paginated(CommandContext& context, const LivePagedSearchArgs& args) {
    const auto& p = args.params;
    auto client = graph_support::client(context, "email_search_paginated");
    if (!client) return std::unexpected(std::move(client.error()));
    std::optional<graph::MailSearchFilters> filters;
    // Filters are made only when at least one condition is set; otherwise the optional stays empty
    // and the search runs on the text alone. A text condition counts as set when it is present,
    // even if it is an empty string.
    if (p.from || p.to || p.received_after || p.received_before || p.unread_only || p.has_attachments) {
        // Designated initializers must follow the order in which MailSearchFilters declares its
        // members, so a reordering there has to be repeated here. This command offers no
        // importance condition, hence the explicit none.
        filters = graph::MailSearchFilters{.received_after = p.received_after,
                                           .received_before = p.received_before,
                                           .unread_only = p.unread_only,
                                           .has_attachments = p.has_attachments,
                                           .importance = std::nullopt,
                                           .from = p.from,
                                           .to = p.to};
    }
    // The search sends at least one and at most 50; the next page starts after what was asked for.
    const std::int32_t page_size = std::clamp(args.max_results.value_or(live_commands_page_cap), 1, live_commands_page_cap);
    // A negative offset starts at 0, so the next offset computed below is never negative either.
    const std::int32_t skip = std::max(args.skip, 0);
    // An absent query and one that trims to nothing or "*" both arrive as none, leaving the
    // filters to decide. Mind the order of the last two arguments: size, then skip, the reverse of
    // list_folder_messages. Both are integers, so a swap would be easy to miss.
    auto page = graph::unified_search(*client, p.query ? live_search_text(*p.query) : std::nullopt, filters, page_size, skip);
    if (!page) {
        log::error(live_commands_log, fmt::format("Paginated search failed: {}", page.error().message()));
        return std::unexpected(fmt::format("Error de búsqueda: {}", page.error().message()));
    }
    // Built from the clamped values: a request for 200 from 50 runs with size 50 and gives 100 as
    // the next offset, so no message between the pages is passed over.
    const auto next = page->has_more ? std::optional<std::int64_t>(std::int64_t{skip} + page_size) : std::nullopt;
    log::info(live_commands_log, fmt::format("Paginated search complete: {} emails (total: {}, has_more: {})",
                                     page->messages.size(), page->total_count, page->has_more));
    return mail::live_page_json(mail::email_summaries(context.db, page->messages), page->total_count, page->has_more,
                                next);
}

}  // namespace

// The struct named in add_with_args must be the one its handler takes, since the table decodes
// into it. The two mailbox commands are added without a struct and ignore the JSON they receive. A
// name registered here is repeated inside its handler for the client factory, so both change
// together.
void register_email_live_commands(CommandTable& table) {
    table.add_with_args<LivePagedSearchArgs>("email_search_paginated", RunMode::Task, email_search_paginated);
    table.add_with_args<LiveMessageIdArgs>("email_get_web_link", RunMode::Task, email_get_web_link);
    table.add("email_get_mailbox_info", RunMode::TaskWithoutArguments, email_get_mailbox_info);
    table.add("email_refresh_folders", RunMode::TaskWithoutArguments, email_refresh_folders);
    table.add_with_args<LiveFolderMessagesArgs>("email_get_folder_messages", RunMode::Task, email_get_folder_messages);
    table.add_with_args<LiveMessageIdArgs>("email_get_content", RunMode::Task, email_get_content);
    table.add_with_args<LiveQuickSearchArgs>("email_search", RunMode::Task, email_search);
}

}  // namespace lumora::commands
