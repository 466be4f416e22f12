/*
 * Checks how scheduler events become JSON and how they travel from a channel to an event sink.
 * Each event is written as an object with a type tag and a data part. The forwarder runs on its
 * own thread, takes events in the order they were sent, carries on when the sink throws, and
 * returns once the sending side is gone.
 */
#include "scheduler/scheduler_event.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "core/text/time_format.h"
#include "support/recording_event_sink.h"

namespace {

using namespace lumora::scheduler;

UtcTime utc(std::string_view text) { return *core::parse_rfc3339(text); }

TEST(SchedulerEventJson, TaggedVariantsWithSnakeCaseFields) {
    // The cases cover both forms of an optional time, null and a value, and show that a fraction
    // appears only when the instant has one: 09:30:00Z but 09:30:00.250Z.
    const std::pair<SchedulerEvent, const char*> cases[] = {
        {SyncScheduled{IntegrationKind::Teams, 300},
         R"({"type":"SyncScheduled","data":{"integration":"teams","starts_in_seconds":300}})"},
        {SyncStarted{IntegrationKind::OneNote}, R"({"type":"SyncStarted","data":{"integration":"one_note"}})"},
        {ScheduleUpdated{IntegrationKind::OneDrive, std::nullopt},
         R"({"type":"ScheduleUpdated","data":{"integration":"one_drive","next_sync_at":null}})"},
        {ScheduleUpdated{IntegrationKind::Files, utc("2025-03-01T09:30:00Z")},
         R"({"type":"ScheduleUpdated","data":{"integration":"files","next_sync_at":"2025-03-01T09:30:00Z"}})"},
        {PauseStateChanged{true}, R"({"type":"PauseStateChanged","data":{"is_paused":true}})"},
        {RateLimitBackoff{IntegrationKind::Email, utc("2025-03-01T09:30:00.250Z")},
         R"({"type":"RateLimitBackoff","data":{"integration":"email","retry_at":"2025-03-01T09:30:00.250Z"}})"},
    };
    for (const auto& [event, expected] : cases) {
        EXPECT_EQ(core::json::write_record(scheduler_event_json(event)), expected);
    }
    EXPECT_EQ(integration_kind_name(IntegrationKind::Calendar), "calendar");
}

// Throws on the first event it is given, records the others.
class FlakySink final : public core::EventSink {
public:
    void emit(std::string_view event, const core::Json& payload) override {
        // The flag is set before the throw, so exactly one event is lost and the next call reaches
        // the inner sink.
        if (!failed_) {
            failed_ = true;
            throw std::runtime_error("window gone");
        }
        inner.emit(event, payload);
    }
    testing_support::RecordingEventSink inner;

private:
    bool failed_ = false;
};

TEST(SchedulerEventForwarder, ForwardsInOrderSurvivesAFailedEmitAndEndsWhenSendersAreGone) {
    auto channel = core::bounded_channel<SchedulerEvent>(kSchedulerEventCapacity);
    FlakySink sink;
    // The receiver is moved into the thread, which needs a mutable lambda to pass it on; sink is
    // held by reference and must outlive the join.
    std::thread forwarder([receiver = std::move(channel.receiver), &sink]() mutable {
        forward_scheduler_events(std::move(receiver), sink);
    });
    {
        // Moving the sender into this block ties its life to the closing brace; left in channel,
        // it would keep the forwarder waiting and the join would hang.
        auto sender = std::move(channel.sender);
        ASSERT_TRUE(sender.send(PauseStateChanged{false}));  // lost to the failed emit
        ASSERT_TRUE(sender.send(SyncStarted{IntegrationKind::Email}));
        ASSERT_TRUE(sender.send(SyncStarted{IntegrationKind::Teams}));
        ASSERT_TRUE(sender.send(PauseStateChanged{true}));
    }
    forwarder.join();  // returns only because the last sender was dropped
    // Read after the join, so the forwarder can no longer be adding events; three of the four sent
    // remain.
    const auto events = sink.inner.named("scheduler://event");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload["data"]["integration"], "email");
    EXPECT_EQ(events[1].payload["data"]["integration"], "teams");
    EXPECT_EQ(events[2].payload["type"], "PauseStateChanged");
}

}  // namespace
