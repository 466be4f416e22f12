// The calendar commands of the calendar screen: the user's calendars, the stored choice of visible calendars,
// opening an event in the Outlook web app and the free-text event search. The event reads live in
// calendar_commands_events.cpp.
#include "commands/calendar_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/file_commands_support.h"
#include "commands/graph_command_support.h"
#include "config/source_sync_config.h"
#include "graph/calendar_caches.h"
#include "graph/calendar_view_records.h"
#include "graph/url_text.h"
#include "log/logger.h"

namespace lumora::commands {

namespace calendar_support {

// Gives each calendar command that needs Graph its own token and client, and answers the calendar
// screen's requests. The calendar list and the search build a CalendarCall, read through its api()
// and turn the records into a JSON array; the event commands registered from here use the same
// builder. The visibility choice is read from and saved to the app config without a token, and a
// save also drops the cached calendar answers that depend on it. Opening an event only builds an
// address and hands it to the opener. Failures come back as the command's error text, except a
// failed cache clearing, which is only logged.
std::expected<CalendarCall, std::string> calendar_call(CommandContext& context, std::string_view command,
                                                       bool cached) {
    // Taken before the token is read, so the client never carries a fence newer than its token.
    // Taken afterwards, an account change between the two steps could pair the old account's token
    // with the new account's fence.
    const auto fence = graph::AccountFence::current();
    auto token = graph_support::access_token(context, command);
    if (!token) return std::unexpected(std::move(token.error()));
    auto client = graph_support::client_for_token(context, *token, fence);
    if (!client) return std::unexpected(std::move(client.error()));
    // The token is moved only now, after the client has been made from it. From here on *token is
    // moved-from, which is why the cache lookup below uses call.token.
    CalendarCall call{std::move(*token), std::move(*client), nullptr, nullptr};
    if (cached) {
        if (context.calendar_caches) call.cache = context.calendar_caches->for_token(call.token);
        // Set even when there is no cache registry, so such a call runs without a cache but still
        // with the context's limiter.
        call.limiter = context.graph_rate_limiter;
    }
    return call;
}

}  // namespace calendar_support

namespace {

// The Outlook web app; event addresses are this origin followed by "/calendar/item/" and the encoded id.
constexpr std::string_view calendar_web_origin = "https://outlook.office.com";

struct UpdateCalendarSyncConfigArgs {
    config::CalendarSyncConfig config;
};
const core::json::Record<UpdateCalendarSyncConfigArgs>& json_record(core::json::Tag<UpdateCalendarSyncConfigArgs>) {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The other argument records here work the same way.
    static const core::json::Record<UpdateCalendarSyncConfigArgs> record(
        "UpdateCalendarSyncConfigArgs", core::json::field("config", &UpdateCalendarSyncConfigArgs::config));
    return record;
}

struct OpenEventArgs {
    std::string event_id;
};
const core::json::Record<OpenEventArgs>& json_record(core::json::Tag<OpenEventArgs>) {
    static const core::json::Record<OpenEventArgs> record("OpenEventArgs",
                                                         core::json::field("eventId", &OpenEventArgs::event_id));
    return record;
}

struct SearchEventsArgs {
    std::string query;
    // May be left out; the search is then asked without a count instead of with a default chosen
    // here.
    std::optional<std::uint64_t> top;
};
const core::json::Record<SearchEventsArgs>& json_record(core::json::Tag<SearchEventsArgs>) {
    static const core::json::Record<SearchEventsArgs> record("SearchEventsArgs",
                                                            core::json::field("query", &SearchEventsArgs::query),
                                                            core::json::field("top", &SearchEventsArgs::top));
    return record;
}

// Reads with the cache and the limiter. An error from calendar_call is passed on unchanged, while
// a Graph error gets the "Failed to fetch calendars" prefix.
CommandResult calendar_get_available_calendars(CommandContext& context, const core::Json&) {
    log::info(calendar_support::log_module, "Fetching available calendars");
    auto call = calendar_support::calendar_call(context, "calendar_get_available_calendars", true);
    if (!call) return std::unexpected(std::move(call.error()));
    auto calendars = call->api().list_calendars();
    if (!calendars) return std::unexpected(fmt::format("Failed to fetch calendars: {}", calendars.error().message()));
    core::Json out = core::Json::array();
    for (const auto& calendar : *calendars) out.push_back(to_json(graph::available_calendar_info(calendar)));
    return out;
}

// Needs no session: only the config is read. The lambda's deduced return type makes it hand back a
// copy of the selection, not a reference into the config.
CommandResult calendar_get_sync_config(CommandContext& context, const core::Json&) {
    auto selection = read_config(context, [](const config::AppConfig& c) { return c.integrations.calendar_sync; });
    return to_json(selection);
}

// The order matters: check the choice, save it, then clear the cache. Clearing first would let a
// read made before the save fill the cache again under the old choice.
CommandResult calendar_update_sync_config(CommandContext& context, const UpdateCalendarSyncConfigArgs& args) {
    const auto& calendars = args.config.enabled_calendars;
    log::info(calendar_support::log_module, fmt::format("Updating calendar visibility config: {} calendars", calendars.size()));
    // none_of is true for an empty list as well, so both [] and a list whose entries are all
    // disabled are refused before anything is saved. Two calendars with one enabled pass.
    if (std::none_of(calendars.begin(), calendars.end(), [](const auto& c) { return c.is_enabled; })) {
        return std::unexpected(std::string("At least one calendar must be enabled"));
    }
    // Saved from a copy that is put in force only once written: a failed save changes nothing.
    auto saved = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            // The whole section is replaced, not merged: a calendar missing from the request is
            // missing from the saved choice too.
            copy.integrations.calendar_sync = args.config;
            return {};
        },
        "Failed to save config: {}");
    if (!saved) return std::unexpected(std::move(saved.error()));

    // Every cached calendar answer was made for the old choice.
    core::Result<void> cleared;
    // The registry is preferred when there is one; otherwise the stored entries of every account
    // are cleared straight in the database. With neither, cleared keeps its default success value
    // and nothing is logged.
    if (context.calendar_caches) {
        cleared = context.calendar_caches->clear_namespace("calendar");
    } else if (context.db) {
        cleared = graph::clear_namespace_of_every_account(*context.db, "calendar");
    }
    // Not returned as an error, because the new choice is already saved at this point and the
    // command has done what was asked.
    if (!cleared) log::error(calendar_support::log_module, fmt::format("Cache invalidation failed: {}", cleared.error().message()));
    return core::Json(nullptr);
}

CommandResult calendar_open_event(CommandContext& context, const OpenEventArgs& args) {
    log::info(calendar_support::log_module, fmt::format("Opening event id={}", args.event_id));
    // The whole id is one encoded path segment: nothing in it can add a path, a query or a fragment.
    const std::string url = fmt::format("{}/calendar/item/{}", calendar_web_origin, graph::encode_component(args.event_id));
    // Tests the finished address just before it goes to the opener. The scheme needs its own test:
    // if the constant were changed to an http address, both origins would still agree, and only
    // the first condition would refuse it.
    if (!url.starts_with("https://") || graph::url_origin(url) != graph::url_origin(calendar_web_origin)) {
        return std::unexpected(fmt::format("Failed to open URL: {}", "refused address"));
    }
    log::debug(calendar_support::log_module, fmt::format("Opening calendar URL: {}", url));
    auto opened = file_support::opener(context).open_url(url);
    if (!opened) return std::unexpected(fmt::format("Failed to open URL: {}", opened.error().message()));
    return core::Json(nullptr);
}

// Runs without cache and limiter, so each search is asked of Graph anew.
CommandResult calendar_search_events(CommandContext& context, const SearchEventsArgs& args) {
    log::info(calendar_support::log_module, fmt::format("calendar_search_events query=\"{}\"", args.query));
    auto call = calendar_support::calendar_call(context, "calendar_search_events", false);
    if (!call) return std::unexpected(std::move(call.error()));
    std::optional<int> top;
    // The limit is applied in 64 bits before the cast, since a large value might not fit an int:
    // 5000000000 becomes 250, 40 stays 40 and 0 stays 0.
    if (args.top) top = static_cast<int>(std::min<std::uint64_t>(*args.top, 250));
    auto found = call->api().search_events(args.query, top);
    if (!found) return std::unexpected(fmt::format("Search failed: {}", found.error().message()));
    core::Json out = core::Json::array();
    for (const auto& event : found->events) out.push_back(to_json(graph::calendar_search_result(event)));
    return out;
}

}  // namespace

// The two handlers added with add() ignore their Json parameter. Those added with add_with_args
// take a typed struct, which needs a json_record overload like the ones above.
void register_calendar_commands(CommandTable& table) {
    calendar_support::register_event_commands(table);
    table.add("calendar_get_available_calendars", RunMode::TaskWithoutArguments, calendar_get_available_calendars);
    table.add("calendar_get_sync_config", RunMode::TaskWithoutArguments, calendar_get_sync_config);
    table.add_with_args<UpdateCalendarSyncConfigArgs>("calendar_update_sync_config", RunMode::Task, calendar_update_sync_config);
    table.add_with_args<OpenEventArgs>("calendar_open_event", RunMode::Task, calendar_open_event);
    table.add_with_args<SearchEventsArgs>("calendar_search_events", RunMode::Task, calendar_search_events);
}

}  // namespace lumora::commands
