#include "autosync/sync_scheduler.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "core/text/time_format.h"
#include "log/logger.h"

namespace lumora::autosync {

namespace {

constexpr std::string_view kSchedulerLog = "scheduler";

// "2025-03-01 14:05:09 UTC" (with a fraction when the seconds are not whole).
std::string log_time(UtcTime time) {
    std::string text = core::format_rfc3339(time, core::SecondsDigits::Auto, true);
    if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text + " UTC";
}

UtcTime plus_minutes(UtcTime time, std::int64_t minutes) { return time + std::chrono::minutes(minutes); }

}  // namespace

SyncScheduler::SyncScheduler(SyncSchedulerParts parts) : parts_(std::move(parts)) {
    if (parts_.clock == nullptr) parts_.clock = &core::system_clock();
}

UtcTime SyncScheduler::now() const { return parts_.clock->system_now(); }

int SyncScheduler::draw_jitter() const {
    if (parts_.jitter) return std::clamp(parts_.jitter(), 0, 29);
    std::lock_guard lock(jitter_mutex_);
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 29)(engine);
}

core::Result<void> SyncScheduler::save_state() {
    std::lock_guard save(save_mutex_);
    SchedulerPersistentState state;
    {
        std::lock_guard lock(schedules_mutex_);
        state.schedules = schedules_;
    }
    state.is_paused = is_paused();
    if (state.is_paused) state.paused_at = now();
    const std::string json = write_scheduler_state(state);
    if (!parts_.pool) return core::fail("no database");
    auto connection = TRY(parts_.pool->acquire());
    TRY(connection->execute("INSERT OR REPLACE INTO scheduler_state (id, state_json, updated_at) VALUES (1, ?, ?)",
                            {json, utc_offset_text(now())}));
    return {};
}

core::Result<void> SyncScheduler::load_state() {
    if (!parts_.pool) return core::fail("no database");
    std::optional<std::string> text;
    {
        auto connection = TRY(parts_.pool->acquire());
        auto row = TRY(connection->fetch_optional("SELECT state_json FROM scheduler_state WHERE id = 1"));
        if (!row) return {};
        text = TRY(row->get<std::string>("state_json"));
    }
    auto state = TRY(read_scheduler_state(*text));
    {
        std::lock_guard lock(schedules_mutex_);
        schedules_ = std::move(state.schedules);
    }
    {
        std::lock_guard lock(pause_mutex_);
        is_paused_ = state.is_paused;
    }
    log::info(kSchedulerLog, "Scheduler state loaded from database");
    return {};
}

void SyncScheduler::send_event(scheduler::SchedulerEvent event) {
    (void)parts_.events.send(std::move(event), parts_.stop);
}

ScheduleMap SyncScheduler::get_all_schedules() const {
    std::lock_guard lock(schedules_mutex_);
    return schedules_;
}

core::Result<void> SyncScheduler::update_schedule(IntegrationKind integration, std::int32_t interval_minutes,
                                                  bool enabled) {
    const auto& settings = parts_.settings;
    const std::int32_t stored =
        interval_minutes <= 0 ? 0
                              : std::clamp(interval_minutes, settings.min_interval_minutes, settings.max_interval_minutes);
    std::optional<UtcTime> next;
    {
        std::lock_guard lock(schedules_mutex_);
        auto [it, inserted] = schedules_.try_emplace(integration);
        auto& schedule = it->second;
        if (inserted) schedule.integration = integration;
        schedule.interval_minutes = stored;
        schedule.enabled = enabled;
        if (stored > 0 && enabled) {
            const auto base = schedule.last_sync_at.value_or(now());
            const auto jitter = std::chrono::seconds(draw_jitter());
            const auto candidate = plus_minutes(base, stored) + jitter;
            const auto current = now();
            schedule.next_sync_at = candidate < current ? current + jitter : candidate;
            log::info(kSchedulerLog, fmt::format("Scheduled {} for auto-sync every {} minutes, next at {}",
                                           integration_display_name(integration), stored,
                                           log_time(*schedule.next_sync_at)));
        } else {
            schedule.next_sync_at.reset();
        }
        next = schedule.next_sync_at;
    }
    TRY(save_state());
    send_event(scheduler::ScheduleUpdated{integration, next});
    return {};
}

void SyncScheduler::pause() {
    {
        std::lock_guard lock(pause_mutex_);
        if (is_paused_) return;
        is_paused_ = true;
        log::info(kSchedulerLog, "Scheduler paused");
    }
    send_event(scheduler::PauseStateChanged{true});
    (void)save_state();
}

void SyncScheduler::resume() {
    {
        std::lock_guard lock(pause_mutex_);
        if (!is_paused_) return;
        is_paused_ = false;
        log::info(kSchedulerLog, "Scheduler resumed");
    }
    send_event(scheduler::PauseStateChanged{false});
    (void)save_state();
}

bool SyncScheduler::is_paused() const {
    std::lock_guard lock(pause_mutex_);
    return is_paused_;
}

void SyncScheduler::hold() {
    std::lock_guard lock(pause_mutex_);
    ++holds_;
}

void SyncScheduler::release() {
    {
        std::lock_guard lock(pause_mutex_);
        if (holds_ == 0 || --holds_ > 0) return;
    }
    if (!parts_.pool) return;
    auto connection = parts_.pool->acquire();
    if (!connection) return;
    auto row = (*connection)->fetch_optional("SELECT state_json FROM scheduler_state WHERE id = 1");
    if (!row) return;
    SchedulerPersistentState state;
    if (*row) {
        auto text = (**row).get<std::string>("state_json");
        auto read = text ? read_scheduler_state(*text) : core::Result<SchedulerPersistentState>(core::fail("no text"));
        if (!read) {
            log::warn(kSchedulerLog, fmt::format("Kept the schedules in memory: the stored state cannot be read: {}",
                                                 read.error().message()));
            return;
        }
        state = std::move(*read);
    }
    {
        std::lock_guard lock(schedules_mutex_);
        schedules_ = std::move(state.schedules);
    }
    std::lock_guard lock(pause_mutex_);
    is_paused_ = state.is_paused;
}

bool SyncScheduler::is_held() const {
    std::lock_guard lock(pause_mutex_);
    return holds_ > 0;
}

std::vector<IntegrationKind> SyncScheduler::due_integrations(UtcTime current) const {
    std::vector<IntegrationKind> due;
    std::lock_guard lock(schedules_mutex_);
    for (const auto& [kind, s] : schedules_) {
        if (!s.enabled || s.interval_minutes == 0) continue;
        if (s.backed_off_until && current < *s.backed_off_until) continue;
        if (!s.next_sync_at || current < *s.next_sync_at) continue;
        due.push_back(kind);
    }
    return due;
}

void SyncScheduler::record_success(IntegrationKind integration) {
    log::info(kSchedulerLog, fmt::format("Auto-sync completed for {}", integration_display_name(integration)));
    std::lock_guard lock(schedules_mutex_);
    auto found = schedules_.find(integration);
    if (found == schedules_.end()) return;
    auto& s = found->second;
    const auto current = now();
    s.last_sync_at = current;
    s.consecutive_failures = 0;
    s.backed_off_until.reset();
    if (s.interval_minutes > 0 && s.enabled) s.next_sync_at = plus_minutes(current, s.interval_minutes);
}

void SyncScheduler::record_skip(IntegrationKind integration) {
    std::lock_guard lock(schedules_mutex_);
    auto found = schedules_.find(integration);
    if (found == schedules_.end()) return;
    auto& s = found->second;
    if (s.interval_minutes > 0 && s.enabled) s.next_sync_at = plus_minutes(now(), s.interval_minutes);
}

void SyncScheduler::record_failure(IntegrationKind integration) {
    const float multiplier = parts_.settings.backoff_multiplier;
    std::lock_guard lock(schedules_mutex_);
    auto found = schedules_.find(integration);
    if (found == schedules_.end()) return;
    auto& s = found->second;
    ++s.consecutive_failures;  // wraps at 2^32 like the stored counter
    if (s.interval_minutes <= 0 || !s.enabled) return;
    // A capped exponential back-off: a source that keeps failing is not hammered every interval, and one that
    // recovers is tried again within a bounded time.
    const double grown = std::pow(double(multiplier), double(s.consecutive_failures));
    const double factor = std::clamp(std::isfinite(grown) ? grown : double(kMaxBackoffIntervals), 1.0,
                                     double(kMaxBackoffIntervals));
    const auto wait = std::chrono::seconds(static_cast<std::int64_t>(factor * 60.0 * s.interval_minutes));
    const auto retry_at = now() + wait;
    s.next_sync_at = retry_at;
    s.backed_off_until = retry_at;
}

}  // namespace lumora::autosync
