// The event reads of the calendar screen: the events of one local month, one event in full, and one event whose
// inline pictures are embedded in its body. All three read through the account's response cache.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/calendar_commands.h"
#include "graph/calendar_view_records.h"
#include "graph/graph_requests.h"
#include "html/html_sanitizer.h"
#include "log/logger.h"

namespace lumora::commands::calendar_support {

namespace {

// `refresh`: the user asked for the month anew ("Actualizar"), so the cached answer is not served.
struct EventsByPeriodArgs {
    std::int32_t year = 0;
    std::uint32_t month = 0;
    std::optional<bool> refresh;
};
const core::json::Record<EventsByPeriodArgs>& json_record(core::json::Tag<EventsByPeriodArgs>) {
    static const core::json::Record<EventsByPeriodArgs> record("EventsByPeriodArgs",
                                                              core::json::field("year", &EventsByPeriodArgs::year),
                                                              core::json::field("month", &EventsByPeriodArgs::month),
                                                              core::json::field("refresh", &EventsByPeriodArgs::refresh));
    return record;
}

struct EventIdArgs {
    std::string event_id;
};
const core::json::Record<EventIdArgs>& json_record(core::json::Tag<EventIdArgs>) {
    static const core::json::Record<EventIdArgs> record("EventIdArgs",
                                                       core::json::field("eventId", &EventIdArgs::event_id));
    return record;
}

// Standard base64 with its padding only at the end: the only text that may follow ";base64," in the body.
bool is_base64_text(std::string_view text) {
    std::size_t padding = 0;
    for (char c : text) {
        const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (c == '=') {
            ++padding;
        } else if (!symbol || padding > 0) {
            return false;
        }
    }
    return padding <= 2;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Replaces "cid:{contentId}" of every inline picture with its data URL, in the order Graph listed them. A part
// whose type is not an image type or whose bytes are not base64 stays a reference: both end up inside an HTML
// attribute.
void splice_inline_images(std::string& body, const std::vector<graph::EventAttachment>& attachments) {
    for (const auto& part : attachments) {
        if (!part.isInline.value_or(false) || !part.contentId || !part.contentType || !part.contentBytes) continue;
        // An empty id would turn every "cid:" reference into this picture.
        if (part.contentId->empty()) continue;
        if (!html::is_image_content_type(*part.contentType) || !is_base64_text(*part.contentBytes)) {
            log::warn(log_module, fmt::format("Inline attachment cid:{} not embedded: not an image in base64",
                                              *part.contentId));
            continue;
        }
        replace_all(body, "cid:" + *part.contentId,
                    fmt::format("data:{};base64,{}", *part.contentType, *part.contentBytes));
        log::debug(log_module, fmt::format("Resolved cid:{} to data URL", *part.contentId));
    }
}

CommandResult calendar_get_events_by_period(CommandContext& context, const EventsByPeriodArgs& args) {
    log::info(log_module, fmt::format("calendar_get_events_by_period year={} month={}", args.year, args.month));
    auto call = calendar_call(context, "calendar_get_events_by_period", true);
    if (!call) return std::unexpected(std::move(call.error()));
    const bool refresh = args.refresh.value_or(false);
    // A refresh asks Graph past the cache, then stores the answer, so the next plain read serves this one.
    auto events = refresh ? graph::CalendarApi(call->client, nullptr, call->limiter)
                                .list_events(args.year, args.month, context.calendar_zone)
                          : call->api().list_events(args.year, args.month, context.calendar_zone);
    if (events && refresh && call->cache) {
        auto stored = call->cache->put(graph::month_events_key(args.year, args.month), "calendar",
                                       core::json::write_record(*events), graph::GraphCache::month_events_ttl,
                                       call->client.fence());
        if (!stored) log::warn(log_module, fmt::format("Refreshed month not cached: {}", stored.error().message()));
    }
    if (!events) {
        const std::string message = events.error().message();
        log::error(log_module, fmt::format("list_events_in_period failed: {}", message));
        return std::unexpected(fmt::format("Failed to fetch events: {}", message));
    }
    core::Json out = core::Json::array();
    for (const auto& event : *events) out.push_back(to_json(graph::calendar_event_info(event)));
    return out;
}

// The event in full through the cache, or the command's error text.
std::expected<graph::CalendarEventDetails, std::string> cached_event_details(const CalendarCall& call,
                                                                            const std::string& event_id) {
    auto event = call.api().get_event(event_id);
    if (!event) return std::unexpected(fmt::format("Failed to fetch event: {}", event.error().message()));
    return graph::calendar_event_details(*event);
}

// Event descriptions are written by other people: they reach the window only through the allow-list cleaner (after
// the inline pictures, which it keeps as checked data URLs, have been spliced in).
core::Json cleaned_details_json(graph::CalendarEventDetails details) {
    if (details.body_content) details.body_content = html::sanitize_html(*details.body_content);
    return to_json(details);
}

CommandResult calendar_get_event_details(CommandContext& context, const EventIdArgs& args) {
    log::info(log_module, fmt::format("calendar_get_event_details id={}", args.event_id));
    auto call = calendar_call(context, "calendar_get_event_details", true);
    if (!call) return std::unexpected(std::move(call.error()));
    auto details = cached_event_details(*call, args.event_id);
    if (!details) return std::unexpected(std::move(details.error()));
    return cleaned_details_json(std::move(*details));
}

CommandResult calendar_get_event_with_images(CommandContext& context, const EventIdArgs& args) {
    log::info(log_module, fmt::format("calendar_get_event_with_images id={}", args.event_id));
    auto call = calendar_call(context, "calendar_get_event_with_images", true);
    if (!call) return std::unexpected(std::move(call.error()));
    auto details = cached_event_details(*call, args.event_id);
    if (!details) return std::unexpected(std::move(details.error()));
    if (details->body_content && details->body_content->find("cid:") != std::string::npos) {
        // Read live every time, without the cache or a permit: the pictures are never stored.
        auto attachments = graph::get_event_attachments(call->client, details->id);
        if (!attachments) {
            log::error(log_module, fmt::format("Failed to fetch attachments for {}: {}", details->id,
                                               attachments.error().message()));
        } else {
            splice_inline_images(*details->body_content, *attachments);
        }
    }
    return cleaned_details_json(std::move(*details));
}

}  // namespace

void register_event_commands(CommandTable& table) {
    table.add_with_args<EventIdArgs>("calendar_get_event_with_images", RunMode::Task, calendar_get_event_with_images);
    table.add_with_args<EventsByPeriodArgs>("calendar_get_events_by_period", RunMode::Task,
                                            calendar_get_events_by_period);
    table.add_with_args<EventIdArgs>("calendar_get_event_details", RunMode::Task, calendar_get_event_details);
}

}  // namespace lumora::commands::calendar_support
