// The turns of one file's writers at the write lock: a writer that waits gets in between another connection's
// back-to-back transactions, a waiter held back for good still fails as busy after its time-out, and nobody gives
// way when nobody of the file waits.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "store/connection.h"
#include "store/db_error.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using namespace std::chrono_literals;
using lumora::store::Connection;
using lumora::store::DbErrorCode;
using lumora::store::WriteTurns;
using Clock = std::chrono::steady_clock;

// Waits for `condition` with a ceiling of tens of seconds; false when it never held.
bool eventually(const std::function<bool()>& condition) {
    const auto until = Clock::now() + 30s;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class WriteTurnsTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_pool();
        ASSERT_TRUE(pool_);
        run(*pool_, "CREATE TABLE t (n INTEGER)");
    }
    std::unique_ptr<Connection> connect(std::chrono::milliseconds busy_timeout) {
        return connect_to(db_file(), busy_timeout);
    }
    static std::unique_ptr<Connection> connect_to(const std::filesystem::path& file,
                                                  std::chrono::milliseconds busy_timeout) {
        auto c = Connection::open(file, busy_timeout);
        EXPECT_TRUE(c) << c.error().message();
        return c ? std::move(*c) : nullptr;
    }
    std::shared_ptr<DbPool> pool_;
};

// A connection writing one row a transaction, back to back, until stopped.
class BackToBack {
public:
    explicit BackToBack(std::unique_ptr<Connection> c) : connection_(std::move(c)) {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto tx = connection_->begin_immediate();
                if (!tx) continue;
                if (connection_->execute("INSERT INTO t (n) VALUES (1)") && tx->commit()) ++done_;
            }
        });
    }
    int done() const { return done_.load(); }
    void stop() {
        thread_.request_stop();
        thread_.join();
    }

private:
    std::unique_ptr<Connection> connection_;
    std::atomic<int> done_ = 0;
    std::jthread thread_;
};

TEST_F(WriteTurnsTest, AWaiterGetsInBetweenBackToBackTransactions) {
    struct Case {
        const char* ask;
        // Writes the waiter's row (n = 2), taking the write lock as the case says.
        std::function<core::Result<void>(Connection&)> write;
    };
    const Case cases[] = {
        {"begin_immediate",
         [](Connection& c) -> core::Result<void> {
             auto tx = TRY(c.begin_immediate());
             TRY(c.execute("INSERT INTO t (n) VALUES (2)"));
             return tx.commit();
         }},
        {"BEGIN IMMEDIATE text",
         [](Connection& c) -> core::Result<void> {
             TRY(c.execute("  begin immediate transaction"));
             TRY(c.execute("INSERT INTO t (n) VALUES (2)"));
             TRY(c.execute("COMMIT"));
             return {};
         }},
        {"one statement in autocommit",
         [](Connection& c) -> core::Result<void> {
             TRY(c.execute("INSERT INTO t (n) VALUES (2)"));
             return {};
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.ask);
        run(*pool_, "DELETE FROM t");
        auto waiter = connect(30s);
        ASSERT_TRUE(waiter);
        BackToBack loop(connect(30s));
        ASSERT_TRUE(eventually([&] { return loop.done() >= 3; }));
        const int before = loop.done();
        auto written = test.write(*waiter);
        loop.stop();
        ASSERT_TRUE(written) << written.error().message();
        // The loop's transactions committed between the ask and the waiter's row (one more at most, counted late).
        const auto went_ahead =
            scalar(*pool_, "SELECT COUNT(*) FROM t WHERE n = 1 AND rowid < (SELECT rowid FROM t WHERE n = 2)") -
            before;
        EXPECT_LE(went_ahead, 5);
        EXPECT_EQ(waiter->write_turns()->waiting(), 0);
    }
}

TEST_F(WriteTurnsTest, AWaiterHeldBackPastItsTimeOutFailsAsBusy) {
    // The error SQLite's own handler gives, from a plain connection with the same wait.
    const auto plain_error = [&] {
        sqlite3* holder = nullptr;
        sqlite3* plain = nullptr;
        sqlite3_open_v2(db_file().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_open_v2(db_file().c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(plain, 50);
        const int rc = sqlite3_exec(plain, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        auto error = lumora::store::sqlite_error(plain, rc);
        sqlite3_close(plain);
        sqlite3_close(holder);
        return error;
    }();
    ASSERT_TRUE(plain_error.has_domain<DbErrorCode>());
    ASSERT_EQ(plain_error.code<DbErrorCode>(), DbErrorCode::Busy);

    struct Case {
        const char* holder;
        bool plain_holder;     // a connection that takes no turns, as another process's
        bool set_by_pragma;    // the time-out set after opening, as the pool does
        const char* ask;
    };
    const Case cases[] = {
        {"a connection of ours", false, false, "BEGIN IMMEDIATE"},
        {"a connection of ours", false, true, "INSERT INTO t (n) VALUES (2)"},
        {"a plain connection", true, false, "INSERT INTO t (n) VALUES (2)"},
        {"a plain connection", true, true, "BEGIN IMMEDIATE"},
    };
    constexpr auto timeout = 300ms;
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.holder << ", " << test.ask
                                          << (test.set_by_pragma ? ", time-out by pragma" : ""));
        sqlite3* plain = nullptr;
        std::unique_ptr<Connection> ours;
        if (test.plain_holder) {
            ASSERT_EQ(sqlite3_open_v2(db_file().c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(plain, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            ours = connect(30s);
            ASSERT_TRUE(ours);
            ASSERT_TRUE(ours->execute("BEGIN IMMEDIATE"));
        }
        auto waiter = connect(test.set_by_pragma ? 30s : timeout);
        ASSERT_TRUE(waiter);
        if (test.set_by_pragma) {
            ASSERT_TRUE(waiter->execute(fmt::format("PRAGMA busy_timeout = {}", timeout.count())));
        }
        const auto asked = Clock::now();
        auto refused = waiter->execute(test.ask);
        const auto waited = Clock::now() - asked;
        if (plain != nullptr) sqlite3_close(plain);
        ours.reset();
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().has_domain<DbErrorCode>());
        EXPECT_EQ(refused.error().code<DbErrorCode>(), DbErrorCode::Busy);
        EXPECT_EQ(refused.error().message(), plain_error.message());
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, 15s);  // the 30 s of the opening would be the fault
        // Counted no more, so nobody keeps giving way to it; the connection keeps its time-out.
        EXPECT_EQ(waiter->write_turns()->waiting(), 0);
        EXPECT_EQ(waiter->fetch_int("PRAGMA busy_timeout").value(), timeout.count());
        EXPECT_TRUE(waiter->execute("INSERT INTO t (n) VALUES (3)"));
    }
}

TEST_F(WriteTurnsTest, NobodyGivesWayWhenNoWriterOfTheFileWaits) {
    auto writer = connect(30s);
    ASSERT_TRUE(writer);
    WriteTurns& turns = *writer->write_turns();
    const auto write_some = [&] {
        for (int i = 0; i < 20; ++i) {
            auto tx = writer->begin_immediate();
            ASSERT_TRUE(tx);
            ASSERT_TRUE(writer->execute("INSERT INTO t (n) VALUES (1)"));
            ASSERT_TRUE(tx->commit());
            ASSERT_TRUE(writer->execute("INSERT INTO t (n) VALUES (1)"));
        }
    };
    const auto before = turns.gave_way();
    write_some();
    EXPECT_EQ(turns.gave_way(), before);

    // A writer waiting at another file does not hold this one's writers back.
    testing_support::TempDir other_dir("lumora-store-other");
    const auto other_file = other_dir.path() / "other.db";
    auto other_holder = connect_to(other_file, 30s);
    auto other_waiter = connect_to(other_file, 30s);
    ASSERT_TRUE(other_holder && other_waiter);
    ASSERT_TRUE(other_holder->execute("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(other_holder->execute("CREATE TABLE o (n INTEGER)"));
    ASSERT_TRUE(other_holder->execute("BEGIN IMMEDIATE"));
    auto waited = std::async(std::launch::async, [&] { return other_waiter->execute("INSERT INTO o VALUES (1)"); });
    ASSERT_TRUE(eventually([&] { return other_waiter->write_turns()->waiting() == 1; }));
    EXPECT_NE(other_waiter->write_turns(), &turns);
    write_some();
    EXPECT_EQ(turns.gave_way(), before);
    ASSERT_TRUE(other_holder->execute("COMMIT"));
    EXPECT_TRUE(waited.get());
}

TEST_F(WriteTurnsTest, WritesToAConnectionsOwnTemporaryTablesDoNotGiveWay) {
    auto holder = connect(30s);
    auto waiter = connect(30s);
    auto searcher = connect(30s);
    ASSERT_TRUE(holder && waiter && searcher);
    WriteTurns& turns = *holder->write_turns();
    ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
    auto waited = std::async(std::launch::async, [&] { return waiter->execute("INSERT INTO t (n) VALUES (1)"); });
    ASSERT_TRUE(eventually([&] { return turns.waiting() == 1; }));
    const auto before = turns.gave_way();
    // What a keyword search and a listing write while a writer of the file waits: none of it takes the file's lock.
    for (const char* sql : {"CREATE TEMP TABLE IF NOT EXISTS kept (p TEXT)",
                            "create temporary table if not exists kept_too (p TEXT)",
                            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.words USING fts5(body)",
                            "INSERT INTO temp.kept (p) VALUES ('a')", "UPDATE temp.kept SET p = 'b'",
                            "DELETE FROM temp.kept", "DROP TABLE temp.kept_too"}) {
        EXPECT_TRUE(searcher->execute(sql)) << sql;
        EXPECT_EQ(turns.gave_way(), before) << sql;
    }
    ASSERT_TRUE(holder->execute("COMMIT"));
    EXPECT_TRUE(waited.get());
}

TEST_F(WriteTurnsTest, AConnectionHoldingTheLockDoesNotGiveWay) {
    auto holder = connect(30s);
    auto waiter = connect(30s);
    ASSERT_TRUE(holder && waiter);
    WriteTurns& turns = *holder->write_turns();
    auto tx = holder->begin_immediate();
    ASSERT_TRUE(tx);
    auto waited = std::async(std::launch::async, [&] { return waiter->execute("INSERT INTO t (n) VALUES (2)"); });
    ASSERT_TRUE(eventually([&] { return turns.waiting() == 1; }));
    const auto before = turns.gave_way();
    // Its writes inside the transaction, a nested begin (refused as ever) and a write run from a callback of its
    // own statement go on without waiting for the waiter, which the holder itself keeps out.
    ASSERT_TRUE(holder->execute("INSERT INTO t (n) VALUES (1)"));
    EXPECT_FALSE(holder->begin_immediate());
    ASSERT_TRUE(tx->commit());
    ASSERT_TRUE(waited.get());
    EXPECT_EQ(turns.gave_way(), before);

    // A write run from a callback of its own writing statement, while a waiter waits for that statement's lock.
    std::future<core::Result<lumora::store::Execution>> again;
    const std::function<bool(const lumora::store::RowView&)> nested = [&](const lumora::store::RowView&) {
        again = std::async(std::launch::async, [&] { return waiter->execute("INSERT INTO t (n) VALUES (2)"); });
        EXPECT_TRUE(eventually([&] { return turns.waiting() == 1; }));
        EXPECT_TRUE(holder->execute("INSERT INTO t (n) VALUES (4)"));
        return true;
    };
    ASSERT_TRUE(holder->for_each("INSERT INTO t (n) VALUES (3) RETURNING n", {}, nested));
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(again.get());
    EXPECT_EQ(turns.gave_way(), before);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM t WHERE n = 4"), 1);
}

TEST_F(WriteTurnsTest, AThreadHoldingTheLockWhileAnotherOfItsConnectionsAsksDoesNotDeadlock) {
    // Not allowed in the program (the pool refuses a second connection to one thread); if it happens anyway, the
    // second connection gives way at most briefly and fails as busy, and the waiter beside gets in once the
    // thread lets go.
    auto held = connect(30s);
    auto second = connect(300ms);
    auto waiter = connect(30s);
    ASSERT_TRUE(held && second && waiter);
    auto tx = held->begin_immediate();
    ASSERT_TRUE(tx);
    auto waited = std::async(std::launch::async, [&] { return waiter->execute("INSERT INTO t (n) VALUES (2)"); });
    ASSERT_TRUE(eventually([&] { return waiter->write_turns()->waiting() == 1; }));
    auto refused = second->begin_immediate();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code<DbErrorCode>(), DbErrorCode::Busy);
    ASSERT_TRUE(tx->commit());
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
}

}  // namespace
}  // namespace store_test
