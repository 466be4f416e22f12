#include "autosync/integration_schedule.h"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/time_format.h"

namespace lumora::autosync {

namespace {

constexpr std::array<IntegrationKind, 6> kAllKinds = {IntegrationKind::Calendar, IntegrationKind::Email,
                                                      IntegrationKind::Teams,    IntegrationKind::OneNote,
                                                      IntegrationKind::OneDrive, IntegrationKind::Files};

std::string z_text(UtcTime time) { return core::format_rfc3339(time, core::SecondsDigits::Auto, true); }

void write_time(core::json::Writer& w, const std::optional<UtcTime>& time) {
    if (time) w.string(z_text(*time));
    else w.null();
}

void write_schedule(core::json::Writer& w, const IntegrationSchedule& s) {
    w.begin_object();
    w.key("integration");
    w.string(scheduler::integration_kind_name(s.integration));
    w.key("interval_minutes");
    w.integer(std::int64_t{s.interval_minutes});
    w.key("last_sync_at");
    write_time(w, s.last_sync_at);
    w.key("next_sync_at");
    write_time(w, s.next_sync_at);
    w.key("backed_off_until");
    write_time(w, s.backed_off_until);
    w.key("consecutive_failures");
    w.integer(std::uint64_t{s.consecutive_failures});
    w.key("enabled");
    w.boolean(s.enabled);
    w.end_object();
}

// ---- Reading: a hand-driven pass over the strict reader, so duplicate keys fail inside the schedule map too.

bool read_kind(core::json::Reader& r, IntegrationKind& out) {
    std::string name;
    if (!r.read_string(name)) return false;
    auto kind = integration_from_json_name(name);
    if (!kind) {
        return r.fail(fmt::format("unknown variant `{}`, expected one of `calendar`, `email`, `teams`, `one_note`, "
                                  "`one_drive`, `files`",
                                  name));
    }
    out = *kind;
    return true;
}

bool read_time(core::json::Reader& r, std::optional<UtcTime>& out) {
    if (r.take_null()) {
        out.reset();
        return true;
    }
    if (r.failed()) return false;
    std::string text;
    if (!r.read_string(text)) return false;
    auto parsed = core::parse_rfc3339(text);
    if (!parsed) return r.fail(parsed.error().message());
    out = *parsed;
    return true;
}

// Calls `member(key)` for each key of an object, failing on a duplicate; `member` reads the value.
template <class F>
bool read_object(core::json::Reader& r, std::string_view expected, F&& member) {
    if (!r.begin_object(expected)) return false;
    std::set<std::string, std::less<>> seen;
    std::string_view key;
    while (r.next_key(key)) {
        std::string name(key);
        if (!seen.insert(name).second) return r.end_object(r.fail(fmt::format("duplicate field `{}`", name)));
        if (!r.read_colon() || !member(name)) return r.end_object(false);
    }
    return r.end_object(!r.failed());
}

bool require(core::json::Reader& r, const std::set<std::string, std::less<>>& present,
             std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        if (!present.contains(key)) return r.fail(fmt::format("missing field `{}`", key));
    }
    return true;
}

bool read_schedule(core::json::Reader& r, IntegrationSchedule& out) {
    std::set<std::string, std::less<>> present;
    const bool ok = read_object(r, "struct IntegrationSchedule", [&](const std::string& key) {
        present.insert(key);
        if (key == "integration") return read_kind(r, out.integration);
        if (key == "interval_minutes") return r.read_i32(out.interval_minutes);
        if (key == "last_sync_at") return read_time(r, out.last_sync_at);
        if (key == "next_sync_at") return read_time(r, out.next_sync_at);
        if (key == "backed_off_until") return read_time(r, out.backed_off_until);
        if (key == "consecutive_failures") return r.read_u32(out.consecutive_failures);
        if (key == "enabled") return r.read_bool(out.enabled);
        return r.skip_value();
    });
    return ok && require(r, present, {"integration", "interval_minutes", "consecutive_failures", "enabled"});
}

bool read_schedules(core::json::Reader& r, ScheduleMap& out) {
    return read_object(r, "a map", [&](const std::string& key) {
        auto kind = integration_from_json_name(key);
        if (!kind) {
            return r.fail(fmt::format("unknown variant `{}`, expected one of `calendar`, `email`, `teams`, "
                                      "`one_note`, `one_drive`, `files`",
                                      key));
        }
        IntegrationSchedule schedule;
        if (!read_schedule(r, schedule)) return false;
        out[*kind] = schedule;
        return true;
    });
}

}  // namespace

std::string_view integration_display_name(IntegrationKind kind) {
    switch (kind) {
        case IntegrationKind::Calendar: return "calendar";
        case IntegrationKind::Email: return "email";
        case IntegrationKind::Teams: return "teams";
        case IntegrationKind::OneNote: return "onenote";
        case IntegrationKind::OneDrive: return "onedrive";
        case IntegrationKind::Files: return "files";
    }
    return "files";
}

std::optional<IntegrationKind> integration_from_json_name(std::string_view name) {
    for (auto kind : kAllKinds) {
        if (scheduler::integration_kind_name(kind) == name) return kind;
    }
    return std::nullopt;
}

core::Result<IntegrationKind> parse_integration_kind(std::string_view text) {
    const std::string lowered = core::to_lower(text);
    for (auto kind : kAllKinds) {
        if (kind != IntegrationKind::Calendar && integration_display_name(kind) == lowered) return kind;
    }
    return core::fail(fmt::format("Unknown integration: {}", text));
}

std::string write_scheduler_state(const SchedulerPersistentState& state) {
    std::string out;
    core::json::Writer w(out);
    w.begin_object();
    w.key("schedules");
    w.begin_object();
    for (const auto& [kind, schedule] : state.schedules) {
        w.key(scheduler::integration_kind_name(kind));
        write_schedule(w, schedule);
    }
    w.end_object();
    w.key("is_paused");
    w.boolean(state.is_paused);
    w.key("paused_at");
    write_time(w, state.paused_at);
    w.end_object();
    return out;
}

core::Result<SchedulerPersistentState> read_scheduler_state(std::string_view text) {
    core::json::Reader r(text);
    SchedulerPersistentState state;
    std::set<std::string, std::less<>> present;
    const bool ok = read_object(r, "struct SchedulerPersistentState", [&](const std::string& key) {
        present.insert(key);
        if (key == "schedules") return read_schedules(r, state.schedules);
        if (key == "is_paused") return r.read_bool(state.is_paused);
        if (key == "paused_at") return read_time(r, state.paused_at);
        return r.skip_value();
    });
    if (ok && require(r, present, {"schedules", "is_paused"}) && r.finish()) return state;
    return std::unexpected(r.error());
}

std::string utc_offset_text(UtcTime time) { return core::format_rfc3339(time, core::SecondsDigits::Auto, false); }

core::Json schedule_status_json(std::string_view integration, const IntegrationSchedule& schedule) {
    auto time = [](const std::optional<UtcTime>& t) { return t ? core::Json(utc_offset_text(*t)) : core::Json(nullptr); };
    core::Json out = core::Json::object();
    out["integration"] = std::string(integration);
    out["interval_minutes"] = schedule.interval_minutes;
    out["enabled"] = schedule.enabled;
    out["last_sync_at"] = time(schedule.last_sync_at);
    out["next_sync_at"] = time(schedule.next_sync_at);
    out["is_backed_off"] = schedule.backed_off_until.has_value();
    return out;
}

}  // namespace lumora::autosync
