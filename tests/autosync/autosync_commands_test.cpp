// The integration sync scheduler's commands through the command table over a real database: the answers before
// and after initialisation, the names they accept, the status records and a stored state that cannot be read.
#include "autosync/scheduler_state.h"
#include "autosync_fixture.h"
#include "startup/autosync_services.h"
#include "commands/commands_fixture.h"
#include "support/recording_event_sink.h"

namespace commands_test {
namespace {

using namespace std::chrono_literals;

// Runs the real scheduler behind the command table. The commands reach it through
// context.autosync, while the fake clock stands at 14:00:00 UTC until a test advances it, so the
// times in the answers can be compared as exact text.
class AutoSyncCommandsTest : public CommandsFixture {
protected:
    AutoSyncCommandsTest() {
        context.db = db.get();
        // A run here succeeds at once and the jitter is zero, so a next run is exactly the
        // interval after the clock: 14:00 plus 5 minutes gives 14:05:00.
        state = std::make_shared<lumora::autosync::SchedulerState>(lumora::autosync::AutoSyncServices{
            .pool = db,
            .events = sink,
            .run = [](lumora::autosync::IntegrationKind) -> std::expected<void, std::string> { return {}; },
            .executor = &loop_pool,
            .stop = stop,
            .clock = &clock,
            .jitter = [] { return 0; },
        });
        context.autosync = state;
    }
    // The loop ends on its token; the forwarder once the last handle of the scheduler is gone. Then the pool joins
    // both, before the clock they use goes.
    ~AutoSyncCommandsTest() override {
        stop.cancel();
        context.autosync.reset();
        // context.autosync and state share one object. Resetting just one of them would leave a
        // handle alive, and the forwarder would not end.
        state.reset();
    }

    // Puts the given text in the single row with id 1, whether or not one is there, so a test can
    // call it again to replace a bad state with a good one.
    void store_state(std::string_view json) {
        auto connection = db->acquire();
        ASSERT_TRUE((*connection)->execute(
            "INSERT OR REPLACE INTO scheduler_state (id, state_json, updated_at) VALUES (1, ?, '')", {json}));
    }

    testing_support::TempDir dir{"autosync-commands"};
    std::shared_ptr<lumora::store::DbPool> db = autosync_test::open_pool(dir);
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    testing_support::FakeClock clock{core::SystemTime(std::chrono::seconds(1740837600))};  // 2025-03-01T14:00:00Z
    core::CancellationToken stop;
    // Members are destroyed in reverse order of declaration, so this must stay below the clock and
    // the sink that the pool's tasks use.
    core::TaskPool loop_pool{4};
    std::shared_ptr<lumora::autosync::SchedulerState> state;
};

TEST_F(AutoSyncCommandsTest, BeforeInitialisationNamesAreCheckedFirstThenTheSchedulerIsMissing) {
    const std::pair<const char*, core::Json> calls[] = {
        {"scheduler_get_all_statuses", core::Json::object()},
        {"scheduler_pause", core::Json::object()},
        {"scheduler_resume", core::Json::object()},
        {"scheduler_get_status", {{"integration", "email"}}},
        {"scheduler_update", {{"integration", "teams"}, {"intervalMinutes", 30}, {"enabled", true}}},
    };
    // The arguments of these calls are complete and their names valid, which leaves the missing
    // scheduler as the reason for the error.
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Scheduler not initialized") << name;
    // There is no scheduler at this point either, so this answer shows that the name is checked
    // before the scheduler is looked up.
    EXPECT_EQ(error("scheduler_get_status", {{"integration", "bogus"}}), "Unknown integration: bogus");
    // The integration switches accept calendar, but the scheduler does not: the two sets of names
    // differ.
    EXPECT_EQ(error("scheduler_update", {{"integration", "calendar"}, {"intervalMinutes", 30}, {"enabled", true}}),
              "Unknown integration: calendar");
}

TEST_F(AutoSyncCommandsTest, SchedulesAreChangedAndReadBackAsStatusRecords) {
    EXPECT_TRUE(value("scheduler_initialize").is_null());
    EXPECT_TRUE(value("scheduler_initialize").is_null());  // a second call finds it running
    EXPECT_EQ(value("scheduler_get_all_statuses"), core::Json::array());

    // Names are matched without regard to case, and the interval is brought into range: 1 becomes
    // 5 here, and 5000 becomes 1440 in the next call.
    EXPECT_TRUE(value("scheduler_update", {{"integration", "Email"}, {"intervalMinutes", 1}, {"enabled", true}}).is_null());
    EXPECT_TRUE(value("scheduler_update", {{"integration", "onenote"}, {"intervalMinutes", 5000}, {"enabled", false}}).is_null());
    // The record repeats the name as the caller spelt it. Comparing the dumped text also pins the
    // order of the keys and the +00:00 form of the time.
    EXPECT_EQ(value("scheduler_get_status", {{"integration", "EMAIL"}}).dump(),
              R"({"integration":"EMAIL","interval_minutes":5,"enabled":true,"last_sync_at":null,)"
              R"("next_sync_at":"2025-03-01T14:05:00+00:00","is_backed_off":false})");
    // An integration that was never scheduled answers with interval 0 and disabled instead of an
    // error, and asking for it adds no entry: the full list below still has two.
    EXPECT_EQ(value("scheduler_get_status", {{"integration", "Teams"}}).dump(),
              R"({"integration":"Teams","interval_minutes":0,"enabled":false,"last_sync_at":null,)"
              R"("next_sync_at":null,"is_backed_off":false})");
    const auto all = value("scheduler_get_all_statuses");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["integration"], "onenote");
    EXPECT_EQ(all[1]["interval_minutes"], 1440);
    // A disabled schedule has no next run, although its interval is kept.
    EXPECT_TRUE(all[1]["next_sync_at"].is_null());

    // An interval the page does not know (left out or null) is refused, never taken as 0; the schedule stays.
    for (const core::Json& args : {core::Json{{"integration", "email"}, {"enabled", true}},
                                   core::Json{{"integration", "email"}, {"intervalMinutes", nullptr}, {"enabled", true}}}) {
        // The message has to name the missing field; the rest of its wording is left open.
        EXPECT_NE(error("scheduler_update", args).find("intervalMinutes"), std::string::npos) << args.dump();
    }
    EXPECT_EQ(value("scheduler_get_status", {{"integration", "email"}})["interval_minutes"], 5);

    EXPECT_TRUE(value("scheduler_pause").is_null());
    // Pausing twice succeeds but changes nothing the second time, so it sends no event. Two
    // updates, one pause and one resume make the four events expected below.
    EXPECT_TRUE(value("scheduler_pause").is_null());
    EXPECT_TRUE(value("scheduler_resume").is_null());
    // The window hears each change once, with the integrations' stored names.
    ASSERT_TRUE(sink->wait_for("scheduler://event", 4));
    const auto events = sink->named("scheduler://event");
    ASSERT_EQ(events.size(), 4u);
    // Events write the time with Z and use stored names such as one_note, where the status records
    // use +00:00 and onenote.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"type":"ScheduleUpdated","data":{"integration":"email","next_sync_at":"2025-03-01T14:05:00Z"}})");
    EXPECT_EQ(events[1].payload.dump(),
              R"({"type":"ScheduleUpdated","data":{"integration":"one_note","next_sync_at":null}})");
    EXPECT_EQ(events[2].payload.dump(), R"({"type":"PauseStateChanged","data":{"is_paused":true}})");
    EXPECT_EQ(events[3].payload.dump(), R"({"type":"PauseStateChanged","data":{"is_paused":false}})");
}

TEST_F(AutoSyncCommandsTest, AnUnreadableStoredStateIsReportedAndRetriedLater) {
    // The email schedule lacks its enabled field, which makes the whole state unreadable; it is
    // not filled in with a default.
    store_state(R"({"schedules":{"email":{"integration":"email","interval_minutes":5,"consecutive_failures":0}},"is_paused":false})");
    const std::string failure = error("scheduler_initialize");
    EXPECT_TRUE(failure.starts_with("Failed to load scheduler state: missing field `enabled`")) << failure;
    // A failed initialisation leaves no scheduler behind, which is what lets the next call try
    // again.
    EXPECT_EQ(error("scheduler_get_all_statuses"), "Scheduler not initialized");

    store_state(R"({"schedules":{},"is_paused":true,"paused_at":null})");
    EXPECT_TRUE(value("scheduler_initialize").is_null());
    EXPECT_EQ(value("scheduler_get_all_statuses"), core::Json::array());
    // The pause comes from the stored row, as no command has paused this scheduler.
    EXPECT_TRUE(state->scheduler()->is_paused());
}

TEST_F(AutoSyncCommandsTest, AFullResetLeavesNoScheduleToWriteBack) {
    // hold owns the object and context.indexing only points at it, so hold must live through the
    // calls below.
    auto hold = lumora::app::hold_auto_sync_with(nullptr, state);
    context.indexing = hold.get();
    EXPECT_TRUE(value("scheduler_initialize").is_null());
    EXPECT_TRUE(value("scheduler_update", {{"integration", "teams"}, {"intervalMinutes", 30}, {"enabled", true}}).is_null());

    EXPECT_TRUE(value("clear_all_data").is_null());
    // The schedules in memory are gone as well as the stored row; otherwise the next save would
    // bring them back.
    EXPECT_EQ(value("scheduler_get_all_statuses"), core::Json::array());
    EXPECT_FALSE(state->scheduler()->is_held());
    // The next save (a page call before the restart) writes the emptied state, not the old schedule.
    EXPECT_TRUE(value("scheduler_pause").is_null());
    auto connection = db->acquire();
    auto stored = (*connection)->fetch_one("SELECT state_json FROM scheduler_state WHERE id = 1");
    ASSERT_TRUE(stored);
    // Searches the whole stored text, so the old schedule would be found wherever it stood in the
    // state.
    EXPECT_EQ(stored->get<std::string>("state_json")->find("teams"), std::string::npos);
}

}  // namespace
}  // namespace commands_test
