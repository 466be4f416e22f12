// Statements on one connection: binding, row decoding, the statement cache and transactions.
#include <gtest/gtest.h>

#include "store/db_error.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::Blob;
using lumora::store::BlobView;
using lumora::store::DbErrorCode;
using lumora::store::Param;
using lumora::store::RowView;

// Each test gets an open pool and a table t with one column for each storage class it binds:
// INTEGER, REAL, TEXT and BLOB. Tests borrow one connection and keep it for their whole body.
class ConnectionTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_pool();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may
        // dereference pool_ without checking it.
        ASSERT_TRUE(pool_);
        run(*pool_, "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)");
    }
    std::shared_ptr<DbPool> pool_;
};

TEST_F(ConnectionTest, BoundValuesComeBackUnchanged) {
    auto c = pool_->acquire().value();
    // The explicit length of 35 keeps the NUL and the "end" after it. Built from the bare literal,
    // the string would stop at 31 characters and the test would no longer cover embedded NULs.
    const std::string tricky = std::string("it's \"quoted\"; DROP TABLE t; --\0end", 35);
    const Blob bytes = {0, 1, 2, 255};
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so an integer that passed
    // through floating point would come back changed. 0.25 is exact in binary, which allows the
    // plain equality below.
    ASSERT_TRUE(c->execute("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)",
                           {std::int64_t{-9007199254740993}, 0.25, tricky, bytes}));
    // An empty optional and nullptr must both bind as NULL. The blob view has a real pointer and
    // length zero, so it must stay a value.
    ASSERT_TRUE(c->execute("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)",
                           {std::optional<std::int64_t>{}, nullptr, std::optional<std::string>{}, BlobView{"", 0}}));
    const auto rows = c->fetch_all("SELECT * FROM t ORDER BY id").value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get<std::int64_t>("i").value(), -9007199254740993);
    EXPECT_EQ(rows[0].get<double>("r").value(), 0.25);
    EXPECT_EQ(rows[0].get<std::string>("s").value(), tricky);
    EXPECT_EQ(rows[0].get<Blob>("b").value(), bytes);
    EXPECT_EQ(rows[1].get<std::optional<std::int64_t>>("i").value(), std::nullopt);
    EXPECT_EQ(rows[1].get<std::optional<std::string>>("s").value(), std::nullopt);
    // An empty blob is a blob, not NULL.
    EXPECT_EQ(rows[1].get<std::optional<Blob>>("b").value(), Blob{});
}

TEST_F(ConnectionTest, DecodingChecksPresenceAndType) {
    auto c = pool_->acquire().value();
    ASSERT_TRUE(c->execute("INSERT INTO t (i, s) VALUES (?, ?)", {5000000000LL, "text"}));
    const auto row = c->fetch_one("SELECT * FROM t").value();
    struct Case {
        const char* what;
        core::Result<void> outcome;
    };
    // Drops the decoded value and keeps only success or the error, so that results of different
    // types fit in one array.
    auto as_void = [](auto result) -> core::Result<void> {
        if (!result) {
            return std::unexpected(result.error());
        }
        return {};
    };
    // Column r was not inserted and is therefore NULL. 5000000000 is above the 32-bit maximum of
    // 2147483647. The last case shows that an optional type accepts NULL but not an absent column.
    const Case failing[] = {
        {"NULL in a required column", as_void(row.get<std::int64_t>("r"))},
        {"text read as an integer", as_void(row.get<std::int64_t>("s"))},
        {"integer read as text", as_void(row.get<std::string>("i"))},
        {"a 64-bit value read as 32 bits", as_void(row.get<std::int32_t>("i"))},
        {"a column that does not exist", as_void(row.get<std::optional<std::string>>("missing"))},
    };
    for (const auto& item : failing) {
        ASSERT_FALSE(item.outcome) << item.what;
        EXPECT_TRUE(item.outcome.error().is(DbErrorCode::Decode)) << item.what;
    }
}

TEST_F(ConnectionTest, OnlyOneStatementRunsPerCall) {
    auto c = pool_->acquire().value();
    auto result = c->execute("INSERT INTO t (i) VALUES (1); DROP TABLE t");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(DbErrorCode::InvalidArgument));
    // The count proves two things: the table still exists, so the DROP did not run, and it is
    // empty, so the INSERT before it did not run either.
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM t").value(), 0);
}

TEST_F(ConnectionTest, TheNumberOfBoundValuesMustMatchThePlaceholders) {
    auto c = pool_->acquire().value();
    // No values and two values, one too few and one too many for the single placeholder.
    for (const auto& params : {std::vector<Param>{}, std::vector<Param>{1, 2}}) {
        auto result = c->execute("INSERT INTO t (i) VALUES (?)", params);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(DbErrorCode::InvalidArgument));
    }
}

TEST_F(ConnectionTest, ACachedStatementCanBeUsedAgainWhileItRuns) {
    auto c = pool_->acquire().value();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(c->execute("INSERT INTO t (i) VALUES (?)", {i}));
    }
    // Both loops use this same text, so the inner call asks for a statement that the outer call is
    // still stepping through. Were the two to share one cursor, binding the inner value would
    // disturb the outer loop.
    constexpr std::string_view select = "SELECT i FROM t WHERE i >= ? ORDER BY i";
    std::vector<std::int64_t> pairs;
    const Param from_one[] = {1};
    auto outer = c->for_each(select, from_one, [&](const RowView& row) {
        const Param from_row[] = {row.int64(0)};
        auto inner = c->for_each(select, from_row, [&](const RowView& r) {
            pairs.push_back(r.int64(0));
            return true;
        });
        EXPECT_TRUE(inner);
        return true;
    });
    ASSERT_TRUE(outer);
    // The outer rows 1, 2 and 3 each start an inner read from their own value: 1 gives 1, 2, 3; 2
    // gives 2, 3; 3 gives 3.
    EXPECT_EQ(pairs, (std::vector<std::int64_t>{1, 2, 3, 2, 3, 3}));
}

TEST_F(ConnectionTest, ATransactionDroppedWithoutCommitIsRolledBack) {
    auto c = pool_->acquire().value();
    {
        // The transaction needs a named variable: a temporary would end with this statement,
        // before the INSERT. The closing brace then ends it without a commit.
        auto transaction = c->begin_immediate().value();
        ASSERT_TRUE(c->execute("INSERT INTO t (i) VALUES (1)"));
    }
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM t").value(), 0);
    {
        auto transaction = c->begin_immediate().value();
        ASSERT_TRUE(c->execute("INSERT INTO t (i) VALUES (2)"));
        ASSERT_TRUE(transaction.commit());
    }
    // One row means that the commit survived the destructor that followed it, and that the first
    // block's row stayed undone.
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM t").value(), 1);
}

TEST_F(ConnectionTest, ConstraintFailuresHaveTheirOwnCode) {
    auto c = pool_->acquire().value();
    ASSERT_TRUE(c->execute("INSERT INTO t (id) VALUES (1)"));
    auto duplicate = c->execute("INSERT INTO t (id) VALUES (1)");
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(duplicate.error().is(DbErrorCode::Constraint));
    // SQLite's own wording must stay in the message beside the code, because it tells which
    // constraint failed.
    EXPECT_NE(duplicate.error().message().find("UNIQUE constraint failed"), std::string::npos);
}

}  // namespace
}  // namespace store_test
