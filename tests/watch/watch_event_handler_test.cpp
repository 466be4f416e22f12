/*
 * Checks which names count as temporary, and drives the coalescer that merges file changes path by
 * path. No real clock is read: a test passes a time with each change it adds and with each request
 * for ready events, so delays are checked to the millisecond without sleeping. Changes go in
 * through add, are held, and leave one at a time through take_ready or together through take_all.
 * Several tests rely on the default quiet period of 300 ms and the default limit of 20 events a
 * second.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "watch/watch_event_handler.h"

namespace {

using lumora::watch::EventCoalescer;
using lumora::watch::EventHandlerConfig;
using lumora::watch::PendingChangeKind;
using lumora::watch::WatchEvent;
using namespace std::chrono_literals;

const core::SteadyTime t0{std::chrono::hours(1)};

// Takes events at one fixed time until none is ready, so the size of the result is what the delays
// and the rate limit let through at that moment. The rest stays held.
std::vector<WatchEvent> take_ready_all(EventCoalescer& coalescer, core::SteadyTime now) {
    std::vector<WatchEvent> out;
    while (auto event = coalescer.take_ready(now)) out.push_back(std::move(*event));
    return out;
}

TEST(TempFiles, NamesOfTemporaryAndSystemFilesAreRecognisedWhateverTheirCase) {
    const struct {
        const char* path;
        bool temporary;
    } cases[] = {
        {"/d/~$Report.docx", true},   {"/d/Report.tmp", true},  {"/d/.~lock.Report.odt#", true},
        {"/d/Report.docx~", true},    {"/d/THUMBS.DB", true},   {"/d/Thumbs.db", true},
        {"/d/.ds_store", true},       {"/d/x.part", true},      {"/d/a.CRDOWNLOAD", true},
        {"/d/Report.docx", false},    {"/d/part.one.txt", false}, {"/d/a.partial", false},
        {"/", false},                 {"/d/..", false},
    };
    // An ending counts only as the whole last extension, so part.one.txt and a.partial are
    // ordinary files. A path with no real file name, such as / or /d/.., is not temporary either.
    for (const auto& c : cases) EXPECT_EQ(lumora::watch::is_temp_file(c.path), c.temporary) << c.path;
}

TEST(EventCoalescer, ABurstOnOnePathBecomesOneEventAfterTheQuietPeriod) {
    EventCoalescer coalescer(EventHandlerConfig{});
    coalescer.add({PendingChangeKind::Modified, "/d/a.txt"}, t0);
    coalescer.add({PendingChangeKind::Modified, "/d/a.txt"}, t0 + 200ms);
    EXPECT_TRUE(take_ready_all(coalescer, t0 + 499ms).empty());  // the quiet period restarts with each change
    // The last change came at 200 ms, so with 300 ms of quiet the event is due at exactly 500 ms,
    // and that bound is inclusive.
    const auto events = take_ready_all(coalescer, t0 + 500ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, "/d/a.txt");
    EXPECT_EQ(events[0].kind, PendingChangeKind::Modified);
    EXPECT_EQ(coalescer.held(), 0u);
}

// The latest kind wins with one exception: Created then Modified stays Created, because the file
// is still new to whoever receives the event. Deleted then Modified does become Modified.
TEST(EventCoalescer, TheLatestKindOfAPathIsPassedOnSoADeletionAfterACreationIsNotLost) {
    const struct {
        const char* name;
        std::vector<PendingChangeKind> kinds;
        PendingChangeKind passed;
    } cases[] = {
        {"created then deleted", {PendingChangeKind::Created, PendingChangeKind::Deleted}, PendingChangeKind::Deleted},
        {"deleted then created", {PendingChangeKind::Deleted, PendingChangeKind::Created}, PendingChangeKind::Created},
        {"created then modified", {PendingChangeKind::Created, PendingChangeKind::Modified}, PendingChangeKind::Created},
        {"deleted then modified", {PendingChangeKind::Deleted, PendingChangeKind::Modified}, PendingChangeKind::Modified},
        {"modified then deleted", {PendingChangeKind::Modified, PendingChangeKind::Deleted}, PendingChangeKind::Deleted},
    };
    for (const auto& c : cases) {
        EventCoalescer coalescer(EventHandlerConfig{});
        auto at = t0;
        for (const auto kind : c.kinds) {
            coalescer.add({kind, "/d/a.txt"}, at);
            at += 100ms;
        }
        const auto events = take_ready_all(coalescer, at + 1s);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].kind, c.passed) << c.name;
    }
}

TEST(EventCoalescer, APathThatNeverGoesQuietIsPassedOnAfterTheLongestDelay) {
    EventHandlerConfig config;
    config.max_delay = 1s;
    EventCoalescer coalescer(config);
    std::size_t passed = 0;
    // Changes come at 0, 100, ... 1400 ms, too close together for a quiet period. The path is
    // passed on at 1000 ms by the longest delay; the change at 1100 ms starts a new wait that
    // would end at 2100 ms, after the loop, hence one event.
    for (auto at = t0; at < t0 + 1500ms; at += 100ms) {
        coalescer.add({PendingChangeKind::Modified, "/d/log.txt"}, at);
        passed += take_ready_all(coalescer, at).size();
    }
    EXPECT_EQ(passed, 1u);
}

TEST(EventCoalescer, EventsBeyondTheRateLimitWaitForTheWindowInsteadOfBeingDropped) {
    EventCoalescer coalescer(EventHandlerConfig{});
    for (int i = 0; i < 25; ++i) coalescer.add({PendingChangeKind::Created, "/d/f" + std::to_string(i)}, t0);
    const auto due = t0 + 300ms;
    EXPECT_EQ(take_ready_all(coalescer, due).size(), 20u);
    EXPECT_EQ(coalescer.held(), 5u);
    // The one-second window counts from the moment the first 20 events left, not from when the
    // changes were added.
    const auto wake = coalescer.next_wake(due);
    ASSERT_TRUE(wake);
    EXPECT_EQ(*wake, due + 1s);
    EXPECT_TRUE(take_ready_all(coalescer, due + 999ms).empty());
    const auto rest = take_ready_all(coalescer, due + 1s);
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_EQ(rest.front().path, "/d/f20");  // held events keep their order
}

TEST(EventCoalescer, TemporaryFilesAreLeftOutAndAFloodBecomesOneRescan) {
    EventHandlerConfig config;
    config.max_held_paths = 3;
    EventCoalescer coalescer(config);
    // A temporary name is dropped on entry, so it takes none of the three places the flood below
    // has to exceed.
    coalescer.add({PendingChangeKind::Created, "/d/~$a.docx"}, t0);
    EXPECT_EQ(coalescer.held(), 0u);
    for (int i = 0; i < 4; ++i) coalescer.add({PendingChangeKind::Created, "/d/f" + std::to_string(i)}, t0);
    // The fourth path passes the bound of 3. The rescan replaces all four and is ready at t0
    // itself, with no quiet period.
    const auto events = take_ready_all(coalescer, t0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PendingChangeKind::Rescan);
    EXPECT_EQ(coalescer.held(), 0u);
}

TEST(EventCoalescer, ABacklogLongerThanTheRateLimitPassesInTheLongestBacklogBecomesARescan) {
    const struct {
        const char* name;
        std::uint64_t per_second;
        std::chrono::seconds backlog;
        std::size_t max_held;
        int paths;
        bool rescan;
    } cases[] = {
        {"within ten seconds at 20 a second", 20, 10s, 100'000, 200, false},
        {"one past ten seconds at 20 a second", 20, 10s, 100'000, 201, true},
        {"a burst of ten thousand", 20, 10s, 100'000, 10'000, true},
        {"the held bound is lower", 20, 10s, 50, 51, true},
        {"no rate limit: only the held bound", 0, 10s, 1'000, 1'000, false},
        {"no rate limit, past the held bound", 0, 10s, 1'000, 1'001, true},
    };
    // The bound is the lower of max_held_paths and rate times backlog: 20 a second for 10 s gives
    // 200, so 200 paths are kept and the 201st causes a rescan. A rate of 0 means no rate limit,
    // which leaves only max_held_paths.
    for (const auto& c : cases) {
        EventHandlerConfig config;
        config.max_events_per_second = c.per_second;
        config.max_backlog = c.backlog;
        config.max_held_paths = c.max_held;
        EventCoalescer coalescer(config);
        for (int i = 0; i < c.paths; ++i) coalescer.add({PendingChangeKind::Created, "/d/f" + std::to_string(i)}, t0);
        const auto first = coalescer.take_ready(t0 + 1s);
        ASSERT_TRUE(first) << c.name;
        EXPECT_EQ(first->kind == PendingChangeKind::Rescan, c.rescan) << c.name;
        // What is held after a rescan is what came after the bound was passed, well within it.
        EXPECT_LT(coalescer.held(), std::min<std::size_t>(c.max_held, c.per_second == 0 ? c.max_held : c.per_second * 10))
            << c.name;
    }
}

TEST(EventCoalescer, ChangesThatGoOnDuringAFloodEndInOneMoreRescanOnceTheFolderIsQuiet) {
    EventHandlerConfig config;
    config.max_held_paths = 3;
    config.max_delay = 2s;
    EventCoalescer coalescer(config);
    for (int i = 0; i < 4; ++i) coalescer.add({PendingChangeKind::Created, "/d/f" + std::to_string(i)}, t0);
    ASSERT_EQ(take_ready_all(coalescer, t0).size(), 1u);  // the rescan, at once
    // The flood goes on for a second: nothing is held path by path, and nothing leaves while it lasts.
    auto at = t0;
    // The 100 changes are 10 ms apart and span one second, so neither the 300 ms of quiet nor the
    // 2 s longest delay is reached. Together they are held as a single entry, the coming rescan.
    for (int i = 4; i < 104; ++i) {
        at += 10ms;
        coalescer.add({PendingChangeKind::Created, "/d/f" + std::to_string(i)}, at);
        EXPECT_TRUE(take_ready_all(coalescer, at).empty());
    }
    EXPECT_EQ(coalescer.held(), 1u);
    const auto after = take_ready_all(coalescer, at + 300ms);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, PendingChangeKind::Rescan);

    // A flood that never goes quiet still ends in a rescan at the longest delay; after it, the one file that keeps
    // changing is held on its own again.
    for (int i = 0; i < 4; ++i) coalescer.add({PendingChangeKind::Modified, "/d/g" + std::to_string(i)}, at + 1s);
    ASSERT_EQ(take_ready_all(coalescer, at + 1s).size(), 1u);
    std::vector<WatchEvent> passed;
    // Counted from the loop's start, the pending rescan leaves at 2000 ms. The change at 2100 ms
    // is then held under its own path and leaves at 4100 ms. The loop's last step is at 4400 ms,
    // too early for a third event.
    for (auto now = at + 1s; now < at + 1s + 4500ms; now += 100ms) {
        coalescer.add({PendingChangeKind::Modified, "/d/log.txt"}, now);
        for (auto& event : take_ready_all(coalescer, now)) passed.push_back(std::move(event));
    }
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].kind, PendingChangeKind::Rescan);
    EXPECT_EQ(passed[1].path, "/d/log.txt");
    // Once the flood is over, single changes are held and passed on one by one again.
    const auto later = at + 20s;
    coalescer.add({PendingChangeKind::Modified, "/d/alone.txt"}, later);
    // Empties what the loop left held, such as the last log.txt changes, so that the final take
    // can only contain alone.txt.
    take_ready_all(coalescer, later + 10s);
    coalescer.add({PendingChangeKind::Modified, "/d/alone.txt"}, later + 11s);
    const auto single = take_ready_all(coalescer, later + 12s);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].path, "/d/alone.txt");
}

TEST(EventCoalescer, TakeAllGivesEveryHeldEventAtOnce) {
    EventCoalescer coalescer(EventHandlerConfig{});
    coalescer.add({PendingChangeKind::Created, "/d/a"}, t0);
    coalescer.add({PendingChangeKind::Deleted, "/d/b"}, t0 + 10ms);
    // Takes no time argument: both events come out in order of arrival though neither has been
    // quiet for 300 ms.
    const auto events = coalescer.take_all();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, "/d/a");
    EXPECT_EQ(events[1].kind, PendingChangeKind::Deleted);
}

}  // namespace
