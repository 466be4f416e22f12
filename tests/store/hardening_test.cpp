// Faults found by trying the database layer from outside: a keyword index left empty by an interrupted tokenizer
// change, path filters with thousands of entries, pool waits that ignore cancellation, connections handed on with
// an open transaction or dropped on another thread, a journal mode that silently stays off, the file-list view
// holding a plain mutex across the pool wait, and error texts that do not say which file failed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/concurrency/concurrency_error.h"
#include "store/db_error.h"
#include "store/file_queries.h"
#include "store/init_database.h"
#include "store/schema.h"
#include "store/view_manager.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::DbErrorCode;

// The state a start killed between "drop and recreate with the new tokenizer" and "refill" left behind: the
// full-text tables exist with the current tokenizer but hold nothing, while their sources have rows.
TEST_F(StoreTest, AKeywordIndexLeftEmptyByAnInterruptedRebuildIsRefilledAtTheNextStart) {
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        insert_file(*pool, {.path = "/docs/informe.txt", .ext = "txt", .text_excerpt = "ventas trimestrales"});
        run(*pool, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) "
                   "VALUES ('n', 'Cuaderno', 'x', 'x')");
        run(*pool, "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                   "last_modified_date_time) VALUES ('s', 'n', 'Sección', 'x', 'x')");
        run(*pool, "INSERT INTO onenote_pages (id, section_id, notebook_id, title, content_preview, "
                   "created_date_time, last_modified_date_time) VALUES ('p1', 's', 'n', 'Planificación', "
                   "'calendario escolar', 'x', 'x')");
        write_chunk(*pool, {.content_id = "m1", .source_type = "Email", .local_id = 4, .text = "reunión de padres"});
        write_chunk(*pool, {.content_id = "m2", .source_type = "Email", .local_id = 5, .text = "excursión"});
        for (std::string_view table : {"files_fts", "onenote_pages_fts"}) {
            run(*pool, fmt::format("INSERT INTO {0}({0}) VALUES('delete-all')", table));
        }
        run(*pool, "DELETE FROM unified_chunks_fts");
        ASSERT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts"), 0);
    }
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'venta'"), 1);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM onenote_pages_fts WHERE onenote_pages_fts MATCH 'planificacion'"),
              1);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'reunion'"), 1);
    // Refilled rows carry their chunk's id.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid "
                            "AND e.content_id = f.content_id"),
              2);
    EXPECT_EQ(count_log_lines({"unified_chunks_fts was empty while unified_embeddings has rows; refilled"}), 1u);
}

TEST_F(StoreTest, PathFiltersTakeThousandsOfFoldersAndPaths) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    for (std::string path : {"/docs", "/docs/a.txt", "/docs/sub/b.txt", "/docs2/c.txt", "/x/keep.txt", "/x/drop.txt",
                             "/k/17/d.txt", "/k/170/e.txt"}) {
        insert_file(*pool, {.path = path});
    }
    std::vector<std::string> folders = {"/docs/"};
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i) {
        folders.push_back(fmt::format("/k/{}", i == 17 ? 17 : 1000 + i));
        paths.push_back(fmt::format("/x/{}.txt", i));
    }
    paths.push_back("/x/keep.txt");
    auto removed = lumora::store::build_path_filters(*pool, folders, paths);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->first, 3u);
    auto gone = removed->second;
    std::ranges::sort(gone);
    EXPECT_EQ(gone, (std::vector<std::string>{"/docs2/c.txt", "/k/170/e.txt", "/x/drop.txt"}));
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM files"), 5);
    // The lists do not linger in the connection for the next caller.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM temp.keep_folders"), 0);
}

TEST_F(StoreTest, ACancelledWaitForAConnectionEndsAtOnce) {
    auto opts = options();
    opts.max_connections = 1;
    opts.acquire_timeout = std::chrono::minutes(10);  // far beyond the test's own time-out
    auto pool = DbPool::open(opts).value();
    auto held = pool->acquire();
    ASSERT_TRUE(held);

    core::CancellationToken cancelled;
    cancelled.cancel();
    std::jthread([&] {
        auto early = pool->acquire(cancelled);
        ASSERT_FALSE(early);
        EXPECT_TRUE(early.error().is(core::ConcurrencyError::Cancelled)) << early.error().message();
    }).join();

    core::CancellationToken token;
    std::atomic<bool> started = false;
    std::jthread waiter([&] {
        started = true;
        auto waited = pool->acquire(token);
        ASSERT_FALSE(waited);
        EXPECT_TRUE(waited.error().is(core::ConcurrencyError::Cancelled)) << waited.error().message();
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    token.cancel();
    waiter.join();
}

TEST_F(StoreTest, AConnectionGivenBackInATransactionIsNotHandedOnInIt) {
    auto opts = options();
    opts.max_connections = 1;
    auto pool = DbPool::open(opts).value();
    run(*pool, "CREATE TABLE t (x)");
    {
        auto c = pool->acquire().value();
        ASSERT_TRUE(c->execute("BEGIN IMMEDIATE"));
        ASSERT_TRUE(c->execute("INSERT INTO t VALUES (1)"));
    }
    auto c = pool->acquire().value();
    // A write transaction of its own works, and the earlier borrower's unfinished write is gone.
    auto transaction = c->begin_immediate();
    ASSERT_TRUE(transaction) << transaction.error().message();
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM t").value(), 0);
}

TEST_F(StoreTest, AConnectionDroppedOnAnotherThreadFreesItsBorrower) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    auto borrowed = std::make_optional(pool->acquire().value());
    std::jthread([moved = std::move(*borrowed)]() mutable { (void)moved->execute("SELECT 1"); }).join();
    borrowed.reset();
    auto again = pool->acquire();
    EXPECT_TRUE(again) << again.error().message();
}

TEST_F(StoreTest, ADatabaseThatStaysOutOfWriteAheadLoggingIsAnError) {
    // An in-memory database answers the pragma with "memory".
    auto connection = lumora::store::Connection::open(":memory:", std::chrono::milliseconds(100)).value();
    auto configured = lumora::store::configure_connection(*connection, std::chrono::milliseconds(100));
    ASSERT_FALSE(configured);
    EXPECT_NE(configured.error().message().find("memory"), std::string::npos) << configured.error().message();
}

TEST_F(StoreTest, AFilterChangeWaitingForAConnectionDoesNotBlockReadingTheFilter) {
    auto opts = options();
    opts.max_connections = 1;
    {
        auto schema = open_schema();
        ASSERT_TRUE(schema);
    }
    auto pool = DbPool::open(opts).value();
    lumora::store::ViewManager manager(pool);
    auto held = std::make_optional(pool->acquire().value());
    std::jthread change([&] {
        lumora::store::ViewFilter filter;
        filter.extensions = std::vector<std::string>{"pdf"};
        EXPECT_TRUE(manager.update_visible_files_view(filter));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the change reach the pool wait
    auto read = std::async(std::launch::async, [&] { return manager.current_filter(); });
    // A hang guard, not a timing claim: the read needs nothing the waiting change holds.
    const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.reset();
    change.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(manager.current_filter().extensions, (std::vector<std::string>{"pdf"}));
}

TEST_F(StoreTest, DatabaseErrorsNameTheFileAndDoNotRepeatThemselves) {
    ASSERT_TRUE(testing_support::write_file(db_file(), std::string(4096, 'x')));
    auto opened = lumora::store::init_database(options());
    ASSERT_FALSE(opened);
    const std::string chain = opened.error().chain();
    EXPECT_NE(opened.error().message().find(db_file().string()), std::string::npos) << chain;
    const std::string reason = "file is not a database";
    EXPECT_NE(chain.find(reason), std::string::npos) << chain;
    EXPECT_EQ(chain.find(reason), chain.rfind(reason)) << chain;

    const auto damaged = dir_ / "damaged" / "vec0.so";
    ASSERT_TRUE(testing_support::write_file(damaged, std::string(4096, '\x7f')));
    auto opts = options();
    opts.database_file = dir_ / "other.db";
    opts.vec0_path = damaged;
    auto pool = DbPool::open(opts);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message().find("vec0.so.so"), std::string::npos) << pool.error().message();
    EXPECT_NE(pool.error().message().find(damaged.string()), std::string::npos) << pool.error().message();
}

}  // namespace
}  // namespace store_test
