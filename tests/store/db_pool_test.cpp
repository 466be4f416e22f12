// The connection pool against a real database file: per-connection settings, the sqlite-vec extension on every
// connection, start-up errors for a missing or damaged extension, and the borrowing rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/db_error.h"
#include "store/db_pool.h"
#include "store/init_database.h"
#include "store/sqlite_vec.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::DbErrorCode;

TEST_F(StoreTest, CreatesTheDatabaseFileWhenMissing) {
    // Without this check, a file left by the fixture itself would make the last expectation pass
    // for nothing.
    ASSERT_FALSE(std::filesystem::exists(db_file()));
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    EXPECT_TRUE(std::filesystem::exists(db_file()));
}

TEST_F(StoreTest, EveryConnectionHasTheSettingsAndTheVectorExtension) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    // Hold several connections at once from different threads so several physical connections exist.
    constexpr int borrowers = 4;
    // Counts the borrowers that have finished acquiring and serves as a barrier: no thread goes on
    // to its checks before all four have been counted.
    std::atomic<int> ready = 0;
    std::atomic<int> failures = 0;
    std::vector<std::jthread> threads;
    for (int i = 0; i < borrowers; ++i) {
        // The index is captured by value because the loop changes it while threads run. Everything
        // else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto connection = pool->acquire();
            // Counted before the error check on purpose: a borrower that failed and returned
            // uncounted would leave the others spinning for ever.
            ++ready;
            if (!connection) {
                ADD_FAILURE() << connection.error().message();
                ++failures;
                return;
            }
            // Keeps this connection borrowed until everyone has one. If a thread finished early,
            // its connection could be lent again and fewer than four physical connections would
            // exist.
            while (ready.load() < borrowers) {
                std::this_thread::yield();
            }
            auto& c = **connection;
            // A failed integer query becomes -1 or 0 and so counts as a mismatch. The busy timeout
            // is in milliseconds, and synchronous 1 is NORMAL. Each thread creates its own table,
            // v0 to v3, to prove that the vec0 module works on its connection. The version
            // function is wrapped in a count so that the result is an integer.
            const bool ok =
                c.fetch_int("PRAGMA busy_timeout").value_or(-1) == 30000 &&
                c.fetch_int("PRAGMA synchronous").value_or(-1) == 1 &&
                c.fetch_int("PRAGMA foreign_keys").value_or(-1) == 1 &&
                c.fetch_one("PRAGMA journal_mode").value().get<std::string>("journal_mode").value() == "wal" &&
                c.execute(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS v{} USING vec0(e float[2])", i))
                    .has_value() &&
                c.fetch_int("SELECT count(*) FROM (SELECT vec_version())").value_or(0) == 1;
            if (!ok) {
                ++failures;
            }
        });
    }
    // Destroying the jthreads joins them, so the counters are final and every connection is back
    // in the pool. The pool must still report four open ones: returning a connection does not
    // close it.
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pool->open_connections(), static_cast<std::size_t>(borrowers));
    // The DEBUG line is written once per physical connection, not per statement.
    EXPECT_EQ(count_log_lines({"Configured connection: WAL mode, 30s busy_timeout, NORMAL synchronous"}),
              static_cast<std::size_t>(borrowers));
    // The extension's line is written once per process (an earlier test of this process may have written it).
    EXPECT_LE(count_log_lines({"sqlite-vec extension loaded globally"}), 1u);
}

TEST_F(StoreTest, SqlLoadExtensionStaysDisabled) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    // The path of the real library is used so that the call cannot fail merely because the file is
    // absent. The refusal has to come from SQLite's "not authorized" check.
    const auto vec0 = lumora::store::default_vec0_path().value();
    auto loaded = (*connection)->execute("SELECT load_extension(?)", {vec0.string()});
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("not authorized"), std::string::npos) << loaded.error().message();
}

TEST_F(StoreTest, AMissingOrDamagedExtensionIsAStartUpErrorNamingTheFile) {
    const auto missing = dir_ / "nowhere" / "vec0.so";
    // This file exists but cannot be loaded, whereas the other path leads nowhere. Both must end
    // in the same error code.
    const auto damaged = dir_ / "damaged" / "vec0.so";
    ASSERT_TRUE(testing_support::write_file(damaged, "this is not a shared library"));
    for (const auto& file : {missing, damaged}) {
        auto opts = options();
        opts.vec0_path = file;
        auto pool = DbPool::open(opts);
        // The error must come from opening the pool itself, not from the first acquire, and its
        // message must hold the full path that was tried.
        ASSERT_FALSE(pool) << file;
        EXPECT_TRUE(pool.error().is(DbErrorCode::Extension));
        EXPECT_NE(pool.error().message().find(file.string()), std::string::npos) << pool.error().message();
    }
}

TEST_F(StoreTest, TheDefaultExtensionPathIsTheLibFolderBesideBin) {
    const auto path = lumora::store::default_vec0_path().value();
    EXPECT_EQ(path.filename(), "vec0.so");
    EXPECT_EQ(path.parent_path().filename(), "lib");
    // The library is at <root>/lib/vec0.so, so two parents up is the root, where bin must exist
    // too.
    EXPECT_TRUE(std::filesystem::exists(path.parent_path().parent_path() / "bin"));
}

TEST_F(StoreTest, ASecondConnectionOnTheSameThreadIsRefused) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    {
        auto first = pool->acquire();
        ASSERT_TRUE(first);
        auto second = pool->acquire();
        // The first connection is still held here, so this is a refusal of nesting, with its own
        // code rather than PoolTimeout. The inner block then returns the first one before the
        // thread borrows again.
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().is(DbErrorCode::NestedAcquire));
    }
    // Released: the thread may borrow again.
    EXPECT_TRUE(pool->acquire().has_value());
}

TEST_F(StoreTest, AcquireTimesOutWhenEveryConnectionIsHeld) {
    auto opts = options();
    opts.max_connections = 1;
    auto pool = DbPool::open(opts).value();
    auto held = pool->acquire();
    ASSERT_TRUE(held);
    std::optional<lumora::store::DbErrorCode> other_thread_error;
    // The wait has to happen on another thread, since a second acquire on this one would report
    // NestedAcquire instead of a timeout. Joining in the same statement makes the result ready to
    // read below.
    std::jthread([&] {
        auto waited = pool->acquire(std::chrono::milliseconds(20));
        if (!waited) {
            // Three outcomes stay distinct: PoolTimeout is the expected one, Sql merely marks some
            // other error, and an empty optional means that the acquire succeeded.
            other_thread_error = waited.error().is(DbErrorCode::PoolTimeout) ? DbErrorCode::PoolTimeout
                                                                             : DbErrorCode::Sql;
        }
    }).join();
    EXPECT_EQ(other_thread_error, DbErrorCode::PoolTimeout);
}

TEST_F(StoreTest, AWaitingBorrowerGetsTheConnectionWhenItIsReleased) {
    auto opts = options();
    opts.max_connections = 1;
    auto pool = DbPool::open(opts).value();
    // Wrapped in an optional so that the connection can be given back in the middle of the test by
    // reset().
    auto held = std::make_optional(pool->acquire().value());
    std::atomic<bool> got = false;
    // The test holds whichever thread goes first: the waiter either blocks until the reset or
    // finds the connection already free. The 20 seconds only bound a failing run.
    std::jthread waiter([&] { got = pool->acquire(std::chrono::seconds(20)).has_value(); });
    held.reset();
    waiter.join();
    EXPECT_TRUE(got.load());
    // Still one physical connection: the waiter received the released one, and the limit of one
    // was kept.
    EXPECT_EQ(pool->open_connections(), 1u);
}

TEST_F(StoreTest, ConnectionsPastTheirLifetimeAreClosedAndReplaced) {
    auto opts = options();
    // With a lifetime of zero, a connection is already too old when it is returned.
    opts.max_lifetime = std::chrono::milliseconds(0);
    auto pool = DbPool::open(opts).value();
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("CREATE TEMP TABLE marker (x)"));
    }
    // The old connection is closed on its return, not at the next acquire, so the count drops to
    // zero at once.
    EXPECT_EQ(pool->open_connections(), 0u);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    // A temporary table lives only in the connection that made it: this one is new.
    EXPECT_FALSE((*connection)->execute("SELECT * FROM temp.marker"));
}

TEST_F(StoreTest, ConcurrentWriteTransactionsWaitForEachOtherInsteadOfFailing) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    run(*pool, "CREATE TABLE counter (n INTEGER)");
    run(*pool, "INSERT INTO counter VALUES (0)");
    constexpr int writers = 6;
    constexpr int increments = 20;
    std::atomic<int> failures = 0;
    {
        // The threads live in this block so that its end joins them before the totals are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&] {
                for (int j = 0; j < increments; ++j) {
                    auto connection = pool->acquire();
                    if (!connection) {
                        ++failures;
                        continue;
                    }
                    auto& c = **connection;
                    // Takes the write lock before the read, so other writers wait for their turn
                    // under the busy timeout. In WAL mode, a transaction that has read an old
                    // snapshot cannot become a writer, and waiting does not help it. The variable
                    // is declared after the connection and so is destroyed first, which lets an
                    // unfinished transaction end while its connection is still borrowed.
                    auto transaction = c.begin_immediate();
                    // Read then write inside one transaction: a deferred transaction could fail here.
                    auto n = transaction ? c.fetch_int("SELECT n FROM counter") : core::Result<std::int64_t>(0);
                    // The order of the tests matters: the transaction and n are dereferenced only
                    // after they were found valid, and the commit comes last. When the transaction
                    // did not begin, n is a filler 0 that is not used. A failed round counts once.
                    if (!transaction || !n || !c.execute("UPDATE counter SET n = ?", {*n + 1}) ||
                        !transaction->commit()) {
                        ++failures;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    // 6 writers with 20 increments each must give 120. A lower number would mean that two
    // transactions read the same n and one update was lost.
    EXPECT_EQ(scalar(*pool, "SELECT n FROM counter"), writers * increments);
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

TEST_F(StoreTest, StartUpErrorsSayWhichStepFailed) {
    auto opts = options();
    // SQLite creates a missing database file but not its missing folder, so opening fails before
    // any schema step.
    opts.database_file = dir_ / "no-such-folder" / "lumora.db";
    auto unopened = lumora::store::init_database(opts);
    ASSERT_FALSE(unopened);
    // rfind with position 0 tests for a prefix: it returns 0 only when the message starts with
    // this text.
    EXPECT_EQ(unopened.error().message().rfind("Failed to create database: ", 0), 0u) << unopened.error().message();

    // A view where the chunk table should be cannot be indexed, which fails the last schema step.
    {
        auto pool = open_pool();
        ASSERT_TRUE(pool);
        run(*pool, "CREATE VIEW unified_embeddings AS SELECT 1 AS id");
    }
    auto broken = lumora::store::init_database(options());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "Failed to initialize database: Failed to initialize unified_embeddings: Database error: views may not "
              "be indexed");

    // The view has to go first, or the next start would fail at the same step. The temporary pool
    // lives until the end of this statement.
    run(*open_pool(), "DROP VIEW unified_embeddings");
    auto started = lumora::store::init_database(options());
    ASSERT_TRUE(started) << started.error().chain();
    // Two lines for three starts: the first never got a pool, the second got one and then failed
    // in the schema, and the third succeeded. The pools opened directly by this test add none.
    EXPECT_EQ(count_log_lines({"INFO", "Database pool created with WAL mode and busy timeout configured"}), 2u);
}

}  // namespace
}  // namespace store_test
