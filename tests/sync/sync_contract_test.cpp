#include <gtest/gtest.h>

#include "core/text/time_format.h"
#include "sync/folder_fence.h"
#include "sync/sync_contract.h"
#include "sync_fixture.h"

namespace {

using namespace lumora::sync;

TEST(SyncContract, ErrorTextsAndIntegrationNames) {
    const std::pair<core::Error, std::string> cases[] = {
        {sync_rate_limited(30), "rate limited, retry after 30s"},
        {sync_api_error(404, "Not Found"), "API error (404): Not Found"},
        {sync_delta_token_expired(IntegrationKind::OneDrive), "delta token expired for onedrive"},
        {sync_cancelled(), "cancelled"},
        {sync_database_error(core::Error("disk I/O error")), "database error: disk I/O error"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(sync_error_to_string(error), text);
    EXPECT_TRUE(sync_cancelled().is(SyncError::Cancelled));

    EXPECT_EQ(integration_kind_to_string(IntegrationKind::OneNote), "onenote");
    EXPECT_EQ(integration_json_name(IntegrationKind::OneNote), "one_note");
    EXPECT_EQ(parse_integration("one_drive"), IntegrationKind::OneDrive);
    EXPECT_EQ(parse_integration("onedrive"), IntegrationKind::OneDrive);
    EXPECT_EQ(parse_integration("OneDrive"), std::nullopt);
}

TEST(SyncStateJson, WrittenFormAndReadForms) {
    SyncState state = SyncState::fresh(IntegrationKind::OneDrive);
    state.delta_token = "https://example/delta?token=1";
    state.last_sync_at = *core::parse_rfc3339("2024-05-01T12:00:00.250+02:00");
    EXPECT_EQ(state.to_json(),
              R"({"integration":"one_drive","delta_token":"https://example/delta?token=1",)"
              R"("last_sync_at":"2024-05-01T10:00:00.250Z","last_full_sync_at":null,"pagination_cursor":null,)"
              R"("sync_from_date":null,"sync_to_date":null})");
    EXPECT_EQ(SyncState::from_json(state.to_json()), state);

    // Keys in any order, unknown keys ignored, the array form.
    auto reordered = SyncState::from_json(R"({"extra":1,"last_sync_at":"2024-05-01T10:00:00.25Z","integration":"files"})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->integration, IntegrationKind::Files);
    EXPECT_EQ(reordered->last_sync_at, state.last_sync_at);
    auto array = SyncState::from_json(R"(["email",null,null,null,"cursor"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->pagination_cursor, "cursor");

    for (const char* bad : {"not json", R"({"delta_token":"x"})", R"({"integration":"files","integration":"email"})",
                            R"({"integration":"files","last_sync_at":"yesterday"})"}) {
        EXPECT_FALSE(SyncState::from_json(bad)) << bad;
    }
}

class SyncStateStore : public sync_test::SyncTest {};

TEST_F(SyncStateStore, SavesOneRowPerIntegrationUnderItsStorageName) {
    EXPECT_EQ(SyncState::load(*pool_, IntegrationKind::OneDrive).value(), std::nullopt);
    SyncState state = SyncState::fresh(IntegrationKind::OneDrive);
    ASSERT_TRUE(SyncState::save(*pool_, state));
    state.delta_token = "later";
    ASSERT_TRUE(SyncState::save(*pool_, state));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_metadata WHERE integration = 'onedrive'"), 1);
    EXPECT_EQ(SyncState::load(*pool_, IntegrationKind::OneDrive).value(), state);

    run("UPDATE sync_metadata SET state_json = '{' WHERE integration = 'onedrive'");
    EXPECT_FALSE(SyncState::load(*pool_, IntegrationKind::OneDrive));
}

TEST(PendingChangeQueue, CoalescesChangesPerPath) {
    enum Op { Created, Modified, Deleted };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool created, modified, deleted;
        std::size_t count;
    };
    const Case cases[] = {
        {"created then deleted", {Created, Deleted}, false, false, false, 0},
        {"deleted then created", {Deleted, Created}, true, false, false, 1},
        {"created then modified", {Created, Modified}, true, false, false, 1},
        {"modified then deleted", {Modified, Deleted}, false, false, true, 1},
        {"deleted then modified: the file is back", {Deleted, Modified}, false, true, false, 1},
        {"modified twice", {Modified, Modified}, false, true, false, 1},
    };
    for (const auto& c : cases) {
        PendingChangeQueue queue;
        for (const Op op : c.ops) {
            if (op == Created) queue.queue_created("/data/docs", "/data/docs/a.txt");
            if (op == Modified) queue.queue_modified("/data/docs", "/data/docs/a.txt");
            if (op == Deleted) queue.queue_deleted("/data/docs", "/data/docs/a.txt");
        }
        EXPECT_EQ(queue.count_for_folder("/data/docs"), c.count) << c.name;
        const auto taken = queue.take_folder("/data/docs");
        EXPECT_EQ(taken.created.contains("/data/docs/a.txt"), c.created) << c.name;
        EXPECT_EQ(taken.modified.contains("/data/docs/a.txt"), c.modified) << c.name;
        EXPECT_EQ(taken.deleted.contains("/data/docs/a.txt"), c.deleted) << c.name;
        EXPECT_TRUE(queue.take_folder("/data/docs").empty()) << c.name;
    }
}

TEST(PendingChangeQueue, FolderKeysCompareAsPaths) {
    PendingChangeQueue queue;
    queue.queue_created("/data/docs/", "/data/docs/a.txt");
    queue.queue_modified("/data//docs", "/data/docs/./a.txt");
    EXPECT_EQ(queue.count_for_folder("/data/docs"), 1u);
}

TEST(PendingChangeQueue, ChangesOfAnUnfinishedRunComeBackBehindNewerOnes) {
    PendingChangeQueue queue;
    queue.queue_created("/d", "/d/a.txt");
    queue.queue_modified("/d", "/d/b.txt");
    queue.mark_walked("/d");
    ASSERT_EQ(queue.take_folder("/d").created.size(), 1u);
    // While the run works, b.txt is deleted; then the run fails.
    queue.queue_deleted("/d", "/d/b.txt");
    queue.restore_taken();
    EXPECT_TRUE(queue.needs_full_walk("/d"));
    auto changes = queue.take_folder("/d");
    EXPECT_TRUE(changes.created.contains("/d/a.txt"));
    EXPECT_FALSE(changes.modified.contains("/d/b.txt"));
    EXPECT_TRUE(changes.deleted.contains("/d/b.txt"));

    // A completed run keeps neither the changes nor the need to walk.
    queue.mark_walked("/d");
    queue.commit_taken();
    queue.restore_taken();
    EXPECT_EQ(queue.count_for_folder("/d"), 0u);
    EXPECT_FALSE(queue.needs_full_walk("/d"));
}

}  // namespace

TEST(PendingChangeQueueWalks, ARequestedFullWalkOutlivesAWalkUnderWay) {
    lumora::sync::PendingChangeQueue queue;
    queue.mark_walked("/d");
    queue.commit_taken();
    EXPECT_FALSE(queue.needs_full_walk("/d"));
    // A walk under way when notifications overflowed has not seen the changes missed meanwhile.
    queue.mark_walked("/d");
    queue.request_full_walk("/d/");
    queue.commit_taken();
    EXPECT_TRUE(queue.needs_full_walk("/d"));
}

TEST(PendingChangeQueueWalks, AWalkStandsOnlyForTheFiltersItWasDoneUnder) {
    lumora::sync::PendingChangeQueue queue;
    queue.mark_walked("/d", "limit 1");
    queue.commit_taken();
    EXPECT_FALSE(queue.needs_full_walk("/d/", "limit 1"));
    EXPECT_TRUE(queue.needs_full_walk("/d", "limit 2"));
    // A walk under the new filters that did not complete leaves the old one in force.
    queue.mark_walked("/d", "limit 2");
    queue.restore_taken();
    EXPECT_TRUE(queue.needs_full_walk("/d", "limit 2"));
    queue.mark_walked("/d", "limit 2");
    queue.commit_taken();
    EXPECT_FALSE(queue.needs_full_walk("/d", "limit 2"));
    EXPECT_TRUE(queue.needs_full_walk("/d", "limit 1"));
}

TEST(PendingChangeQueueWalks, AForgottenFolderIsWalkedAgainEvenWhenAWalkBegunBeforeCommitsAfter) {
    lumora::sync::PendingChangeQueue queue;
    queue.mark_walked("/d", "f");
    queue.commit_taken();
    queue.set_watched_in_part("/d", true);
    queue.queue_created("/d", "/d/a.txt");
    // A run is walking the folder when the settings remove it.
    const auto generation = queue.walk_generation();
    queue.mark_walked("/d", "f", generation);
    queue.forget_folder("/d/");
    EXPECT_EQ(queue.count_for_folder("/d"), 0u);
    queue.commit_taken();
    EXPECT_TRUE(queue.needs_full_walk("/d", "f"));
    EXPECT_TRUE(queue.walk_wanted("/d", "f"));
    // Added back and walked, it is in step again, and no longer watched in part.
    queue.mark_walked("/d", "f", queue.walk_generation());
    queue.commit_taken();
    EXPECT_FALSE(queue.needs_full_walk("/d", "f"));
}

// A run built before the folder's removal names that moment: whatever it does after the removal (take the changes
// of the folder added back, want or mark a walk, a walk under way that ends now) counts nothing for the folder; the
// runs built after the removal find it unwalked with its changes.
TEST(PendingChangeQueueWalks, ARunBuiltBeforeAFoldersRemovalTakesWantsAndMarksNothingOfIt) {
    lumora::sync::PendingChangeQueue queue;
    const std::string folder = "/quitada-y-vuelta";
    queue.mark_walked(folder, "f");
    queue.commit_taken();
    const auto before = folder_fence_now();
    const auto generation = queue.walk_generation();  // a walk of it under way in that run
    const std::vector<std::string> removed{folder};
    retire_folders(removed, [&] { queue.forget_folder(folder); });
    queue.queue_created(folder, folder + "/nuevo.txt");  // written after it was added back

    EXPECT_EQ(queue.count_for_folder(folder, before), 0u);
    EXPECT_FALSE(queue.walk_wanted(folder, "f", before));
    EXPECT_FALSE(queue.needs_full_walk(folder, "f", before));
    EXPECT_TRUE(queue.take_folder(folder, before).empty());
    queue.mark_walked(folder, "f", generation, before);
    queue.mark_walked(folder, "f", queue.walk_generation(), before);
    queue.mark_walk_failed(folder, queue.walk_generation(), before);
    queue.commit_taken();

    const auto after = folder_fence_now();
    EXPECT_TRUE(queue.needs_full_walk(folder, "f", after));
    EXPECT_TRUE(queue.walk_wanted(folder, "f", after));
    EXPECT_EQ(queue.count_for_folder(folder, after), 1u);
    EXPECT_EQ(queue.take_folder(folder, after).created.size(), 1u);
    queue.mark_walked(folder, "f", queue.walk_generation(), after);
    queue.commit_taken();
    EXPECT_FALSE(queue.needs_full_walk(folder, "f", after));
}

TEST(PendingChangeQueueWalks, AWalkIsWantedBesideARunUntilOneAnswersItOrFailsForTheSameRequests) {
    lumora::sync::PendingChangeQueue queue;
    EXPECT_TRUE(queue.walk_wanted("/new"));  // never walked
    queue.mark_walked("/d", "", queue.walk_generation());  // the run's own walk, not yet committed
    EXPECT_FALSE(queue.walk_wanted("/d"));
    // Being watched in part is no reason to walk it again beside the run that walked it.
    queue.set_watched_in_part("/d", true);
    EXPECT_FALSE(queue.walk_wanted("/d"));
    queue.request_full_walk("/d");  // a flood
    EXPECT_TRUE(queue.walk_wanted("/d"));
    EXPECT_TRUE(queue.walk_wanted("/d", "other filters"));
    // A walk that could not be done is not tried again for the same requests, only for a later one.
    queue.mark_walk_failed("/d", queue.walk_generation());
    EXPECT_FALSE(queue.walk_wanted("/d"));
    queue.request_full_walk_of_all();
    EXPECT_TRUE(queue.walk_wanted("/d"));
    // The next run's discovery forgets the failures.
    queue.mark_walk_failed("/d", queue.walk_generation());
    queue.restore_taken();
    EXPECT_TRUE(queue.walk_wanted("/d"));
}
