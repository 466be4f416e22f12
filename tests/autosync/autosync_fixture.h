// A scheduler over a real database in a temporary folder, a fake clock and a fixed jitter, with the events it
// queues kept for inspection.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>
#include <vector>

#include "autosync/sync_scheduler.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace autosync_test {

using namespace lumora::autosync;
using namespace std::chrono_literals;

// Opens lumora.db inside the given folder and creates its tables. The checks are EXPECT because an
// ASSERT cannot be used in a function that returns a value; a failed opening is recorded and gives
// a null pool.
inline std::shared_ptr<lumora::store::DbPool> open_pool(const testing_support::TempDir& dir) {
    lumora::store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    auto opened = lumora::store::DbPool::open(options);
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return nullptr;
    EXPECT_TRUE(lumora::store::initialize_schema(**opened));
    return *opened;
}

// A schedule with the given fields; the others at their defaults.
inline IntegrationSchedule make_schedule(IntegrationKind kind, std::int32_t interval_minutes, bool enabled,
                                         std::optional<UtcTime> last_sync_at = std::nullopt,
                                         std::optional<UtcTime> next_sync_at = std::nullopt) {
    // Fields without a parameter, such as the failure count and the back-off time, are set by the
    // test itself where it needs them.
    IntegrationSchedule s;
    s.integration = kind;
    s.interval_minutes = interval_minutes;
    s.enabled = enabled;
    s.last_sync_at = last_sync_at;
    s.next_sync_at = next_sync_at;
    return s;
}

// Starts no loop of its own: a test calls the ticks itself or runs the loop on its own thread, so
// nothing happens between two steps unasked.
class SchedulerFixture : public ::testing::Test {
protected:
    SchedulerFixture() { scheduler = make_scheduler(); }

    // Each scheduler gets its own channel, but they share the pool, the clock and the stop token.
    // A second one can therefore load what the first has saved, as after a restart.
    std::shared_ptr<SyncScheduler> make_scheduler() {
        auto channel = core::unbounded_channel<lumora::scheduler::SchedulerEvent>();
        receivers.push_back(std::make_unique<core::Receiver<lumora::scheduler::SchedulerEvent>>(std::move(channel.receiver)));
        return std::make_shared<SyncScheduler>(SyncSchedulerParts{.pool = pool,
                                                                  .events = std::move(channel.sender),
                                                                  .stop = stop,
                                                                  .clock = &clock,
                                                                  .jitter = [this] { return jitter; },
                                                                  .settings = {}});
    }

    // The events queued so far by the scheduler made last.
    std::vector<lumora::scheduler::SchedulerEvent> drain() {
        // Both layers of the result end the loop: an empty outer one as well as an empty inner
        // one.
        std::vector<lumora::scheduler::SchedulerEvent> out;
        while (auto next = receivers.back()->try_recv()) {
            if (!*next) break;
            out.push_back(**next);
        }
        return out;
    }

    UtcTime now() const { return clock.system_now(); }

    void set_schedule(IntegrationSchedule schedule) {
        // This call makes sure that row 1 exists, since the UPDATE below would otherwise change
        // nothing. It can also queue events, so tests that count them drain first.
        ASSERT_TRUE(scheduler->update_schedule(schedule.integration, schedule.interval_minutes, schedule.enabled));
        // Then the fields the loop owns, through a save and reload of a hand-made state.
        auto all = scheduler->get_all_schedules();
        // Replaces the entry as a whole, so the exact values given reach the scheduler, even an
        // interval of 0.
        all[schedule.integration] = schedule;
        SchedulerPersistentState state{all, scheduler->is_paused(), std::nullopt};
        {
            // The inner scope ends the use of this connection before load_state reads the table.
            auto connection = pool->acquire();
            ASSERT_TRUE((*connection)->execute("UPDATE scheduler_state SET state_json = ? WHERE id = 1",
                                               {write_scheduler_state(state)}));
        }
        ASSERT_TRUE(scheduler->load_state());
    }

    // The schedule must already exist, so set_schedule comes first.
    IntegrationSchedule schedule_of(IntegrationKind kind) { return scheduler->get_all_schedules().at(kind); }

    // A column name cannot be bound as a parameter, so it is put into the statement text. A failed
    // query and a missing row both give nullopt.
    std::optional<std::string> stored_row(std::string_view column) {
        auto connection = pool->acquire();
        auto row = (*connection)->fetch_optional(fmt::format("SELECT {} FROM scheduler_state WHERE id = 1", column));
        if (!row || !*row) return std::nullopt;
        return *(*row)->get<std::string>(column);
    }

    testing_support::TempDir dir{"autosync"};
    std::shared_ptr<lumora::store::DbPool> pool = open_pool(dir);
    testing_support::FakeClock clock{core::SystemTime(std::chrono::seconds(1740837600))};  // 2025-03-01T14:00:00Z
    core::CancellationToken stop;
    // Read through this on each call, so a test can change it after the scheduler is made.
    int jitter = 7;
    std::vector<std::unique_ptr<core::Receiver<lumora::scheduler::SchedulerEvent>>> receivers;
    std::shared_ptr<SyncScheduler> scheduler;
};

}  // namespace autosync_test
