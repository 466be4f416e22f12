// What the calendar command files share: the calendar service for one call (the session's token, a Graph client
// made for the call, the account's response cache and the shared rate limiter), and the registration of the
// event commands.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "graph/calendar_api.h"
#include "graph/graph_client.h"

namespace lumora::commands::calendar_support {

inline constexpr std::string_view log_module = "calendar";

// The parts of one call's calendar service. The client is kept here because CalendarApi holds it by reference.
struct CalendarCall {
    std::string token;
    graph::GraphClient client;
    std::shared_ptr<graph::GraphCache> cache;  // null without the registry, or for uncached reads
    std::shared_ptr<graph::GraphRateLimiter> limiter;

    graph::CalendarApi api() const { return graph::CalendarApi(client, cache, limiter); }
};

// The token's error text unchanged when there is no usable session. `cached`: with the account's cache and the
// rate limiter; otherwise with neither.
std::expected<CalendarCall, std::string> calendar_call(CommandContext& context, std::string_view command, bool cached);

// calendar_get_events_by_period, calendar_get_event_details, calendar_get_event_with_images.
void register_event_commands(CommandTable& table);

}  // namespace lumora::commands::calendar_support
