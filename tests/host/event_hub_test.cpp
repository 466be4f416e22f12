// Events to the page: only for names it listens to, in emission order, with the held start-up failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "core/json/reader.h"
#include "host/event_hub.h"
#include "host/ipc_core.h"
#include "test_host/recording_platform.h"

namespace {

using lumora::host::EventHub;
using lumora::host::EventRecord;

TEST(EventHub, DeliversOnlyListenedEventsInOrder) {
    EventHub hub;
    std::atomic<int> wakes{0};
    hub.set_wake([&] { ++wakes; });
    hub.emit("chat-stream-chunk", core::Json{{"content", "lost"}});  // nobody listens yet
    const auto id = hub.listen("chat-stream-chunk");
    EXPECT_NE(id, 0u);

    std::thread producer([&] {
        for (int i = 0; i < 500; ++i) hub.emit("chat-stream-chunk", core::Json{{"n", i}});
    });
    std::vector<EventRecord> seen;
    while (seen.size() < 500) {
        auto batch = hub.drain();
        seen.insert(seen.end(), batch.begin(), batch.end());
        std::this_thread::yield();
    }
    producer.join();
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(seen[i].payload, "{\"n\":" + std::to_string(i) + "}");
        if (i > 0) {
            EXPECT_EQ(seen[i].id, seen[i - 1].id + 1);
        }
    }
    EXPECT_EQ(wakes.load(), 500);

    hub.unlisten("chat-stream-chunk", id);
    hub.emit("chat-stream-chunk", core::Json{{"n", 500}});
    EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, AHeldStartUpFailureReachesTheFirstListenerOnce) {
    EventHub hub;
    hub.emit("python-init-failed", core::Json{{"error", "first"}});
    hub.emit("python-init-failed", core::Json{{"error", "second"}});
    hub.listen("python-init-failed");
    auto batch = hub.drain();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].payload, R"({"error":"second"})");
    hub.listen("python-init-failed");
    EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, AReloadedPageStartsWithoutSubscriptions) {
    EventHub hub;
    hub.listen("tray-new-chat");
    hub.emit("tray-new-chat", core::Json());
    hub.reset_page();
    EXPECT_TRUE(hub.drain().empty());
    hub.emit("tray-new-chat", core::Json());
    EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, RecordsAreWrittenForThePage) {
    EventRecord r{"tray-new-chat", 7, "null"};
    EXPECT_EQ(lumora::host::event_batch_text({r}), R"([{"event":"tray-new-chat","id":7,"payload":null}])");
}

TEST(EventHub, EventNamesAreChecked) {
    for (const char* good : {"tray-new-chat", "pipeline://progress", "system_models:updated", "ñandú-1"})
        EXPECT_EQ(lumora::host::check_event_name(good), "") << good;
    for (const char* bad : {"", "has space", "dot.name", "semi;colon"})
        EXPECT_NE(lumora::host::check_event_name(bad), "") << bad;
}

TEST(EventHub, EmptyEventsCarryNullAndCheckTheirName) {
    EventHub hub;
    hub.listen("tray-new-chat");
    hub.listen("system-models-updated");
    EXPECT_TRUE(lumora::host::emit_empty_event(hub, "tray-new-chat").has_value());
    EXPECT_TRUE(lumora::host::emit_empty_event(hub, "system-models-updated").has_value());
    EXPECT_FALSE(lumora::host::emit_empty_event(hub, "tray new chat").has_value());
    EXPECT_FALSE(lumora::host::emit_empty_event(hub, "tray.new").has_value());
    auto batch = hub.drain();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(lumora::host::event_record_text(batch[0]), R"({"event":"tray-new-chat","id":1,"payload":null})");
}

TEST(EventHub, PageListenEmitAndUnlistenGoThroughTheCore) {
    EventHub hub;
    struct NoCommands : lumora::host::CommandDispatcher {
        bool dispatch_command(std::string_view, const core::Json&, lumora::host::ReplyFn) override { return false; }
    } commands;
    lumora::test_host::RecordingPlatform platform;
    lumora::host::IpcCore core({"k", "lumora://app"}, hub, commands, platform);
    std::vector<std::string> backend;
    hub.add_backend_listener([&](const EventRecord& r) { backend.push_back(r.event + " " + r.payload); });

    std::string value;
    auto run = [&](const char* name, const core::Json& args) {
        lumora::host::IpcReply out;
        core.invoke({name, args.dump(), "k", "main", "lumora://app"}, [&](lumora::host::IpcReply r) { out = r; });
        EXPECT_TRUE(out.ok) << out.error;
        return out.value;
    };
    const std::string id = run("plugin:event|listen", {{"event", "email-config-updated"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    run("plugin:event|emit", {{"event", "email-config-updated"}, {"payload", {{"enabled", true}}}});
    auto batch = hub.drain();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].payload, R"({"enabled":true})");
    EXPECT_EQ(backend, std::vector<std::string>{R"(email-config-updated {"enabled":true})"});

    run("plugin:event|unlisten", {{"event", "email-config-updated"}, {"eventId", std::stoull(id)}});
    run("plugin:event|emit", {{"event", "email-config-updated"}, {"payload", nullptr}});
    EXPECT_TRUE(hub.drain().empty());

    lumora::host::IpcReply bad;
    core.invoke({"plugin:event|listen", R"({"event":"bad name"})", "k", "main", "lumora://app"},
                [&](lumora::host::IpcReply r) { bad = r; });
    EXPECT_FALSE(bad.ok);
}

}  // namespace
