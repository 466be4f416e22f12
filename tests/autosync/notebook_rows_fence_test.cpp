// The notebooks fetched when OneNote is switched on are the signed-in account's data: stored under the fence of
// the client that fetched them, and not at all once another account took the data over.
#include <gtest/gtest.h>

#include "autosync/integration_switch.h"
#include "graph/account_fence.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "sync/m365/account_owner.h"

namespace {

using namespace lumora;

TEST(FetchedNotebookRows, AreStoredOnlyWhileTheirAccountOwnsTheData) {
    testing_support::TempDir dir{"lumora-notebook-rows"};
    store::DbPoolOptions options;
    options.database_file = dir.path() / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = store::DbPool::open(options);
    ASSERT_TRUE(pool) << pool.error().chain();
    ASSERT_TRUE(store::initialize_schema(**pool));
    ASSERT_TRUE(sync::claim_synced_data(**pool, "account-a"));
    const auto count = [&] {
        auto connection = (*pool)->acquire();
        EXPECT_TRUE(connection);
        auto n = (*connection)->fetch_int("SELECT COUNT(*) FROM onenote_notebooks");
        EXPECT_TRUE(n);
        return n ? *n : -1;
    };
    graph::Notebook notebook;
    notebook.id = "nb-1";
    notebook.displayName = "Trabajo";

    const auto first = graph::AccountFence::current();
    autosync::store_fetched_notebooks(**pool, first, {notebook}, 100);
    EXPECT_EQ(count(), 1);

    auto claimed = sync::claim_synced_data(**pool, "account-b");
    ASSERT_TRUE(claimed && *claimed);
    notebook.id = "nb-2";
    autosync::store_fetched_notebooks(**pool, first, {notebook}, 200);  // fetched for the first account
    EXPECT_EQ(count(), 0);
    autosync::store_fetched_notebooks(**pool, graph::AccountFence::current(), {notebook}, 300);
    EXPECT_EQ(count(), 1);
}

}  // namespace
