// Tables set aside whole: the new ones under their names are what the old ones were declared as (columns,
// constraints, indexes, triggers, references between them), the old rows wait under the retired names until the
// removal empties and drops them, and a table retired again before its removal ended keeps both sets apart.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "store/connection.h"
#include "store/retired_tables.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using namespace lumora;

class RetiredTablesTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_pool();
        ASSERT_TRUE(pool_);
        run(*pool_, "CREATE TABLE parents (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
        run(*pool_,
            "CREATE TABLE children (id TEXT PRIMARY KEY, parent_id TEXT, body TEXT, FOREIGN KEY(parent_id) REFERENCES "
            "parents(id) ON DELETE CASCADE)");
        run(*pool_, "CREATE INDEX idx_children_parent ON children(parent_id)");
        run(*pool_, "CREATE TABLE audit (n INTEGER)");
        run(*pool_, "CREATE TRIGGER children_counted AFTER INSERT ON children BEGIN INSERT INTO audit VALUES (1); END");
        // Objects of other tables that name the retired ones keep naming the tables under those names.
        run(*pool_, "CREATE VIEW named_children AS SELECT c.id, p.name FROM children c JOIN parents p ON p.id = "
                    "c.parent_id");
        run(*pool_, "CREATE TRIGGER audit_cleared AFTER DELETE ON audit BEGIN DELETE FROM children WHERE id = "
                    "'sentinel'; END");
        run(*pool_, "INSERT INTO parents VALUES ('p1', 'uno'), ('p2', 'dos')");
        run(*pool_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) INSERT INTO "
                    "children SELECT 'c' || i, 'p1', 'texto ' || i FROM n");
        definitions_ = schema_text();
    }

    // Retires the two tables (the parents first: the removal still empties the children before them) in one
    // transaction of their own.
    void retire() {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto tx = (*connection)->begin_immediate();
        ASSERT_TRUE(tx);
        constexpr std::array<std::string_view, 3> tables{"parents", "not_created_yet", "children"};
        auto retired = store::retire_tables(tx->connection(), tables);
        ASSERT_TRUE(retired) << retired.error().chain();
        EXPECT_EQ(*retired, 2u);
        ASSERT_TRUE(tx->commit());
    }

    // The stored definitions of everything but the retired tables and the record.
    std::string schema_text() {
        return text_scalar(*pool_,
                           "SELECT group_concat(type || ' ' || name || ': ' || COALESCE(sql, ''), char(10)) FROM "
                           "(SELECT * FROM sqlite_master WHERE name NOT LIKE 'retire%' AND tbl_name NOT LIKE "
                           "'retire%' ORDER BY type, name)")
            .value_or("");
    }

    std::shared_ptr<store::DbPool> pool_;
    std::string definitions_;
};

TEST_F(RetiredTablesTest, TheTablesUnderTheirNamesAreEmptyAndDeclaredAsBefore) {
    retire();
    EXPECT_EQ(schema_text(), definitions_);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM children"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM parents"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_2_children"), 1200);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_1_parents"), 2);

    // The constraints, the trigger and the references hold for the new tables: a row of an old parent is refused,
    // the same ids as the old rows' are taken.
    const auto writes = [&](std::string_view sql) {
        auto connection = pool_->acquire();
        return connection && (*connection)->execute(sql).has_value();
    };
    EXPECT_FALSE(writes("INSERT INTO children VALUES ('c1', 'p1', 'x')"));
    EXPECT_TRUE(writes("INSERT INTO parents VALUES ('p1', 'uno')"));
    EXPECT_TRUE(writes("INSERT INTO children VALUES ('c1', 'p1', 'x')"));
    EXPECT_FALSE(writes("INSERT INTO parents VALUES ('p9', 'uno')"));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM audit"), 1201);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM named_children"), 1);
    EXPECT_TRUE(writes("INSERT INTO children VALUES ('sentinel', NULL, 'x')"));
    EXPECT_TRUE(writes("DELETE FROM audit WHERE rowid = 1"));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM children WHERE id = 'sentinel'"), 0);
    // Removing the new parent cascades into the new children only.
    run(*pool_, "DELETE FROM parents WHERE id = 'p1'");
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM children"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_2_children"), 1200);
}

TEST_F(RetiredTablesTest, TheRemovalEmptiesAndDropsThemInTimedBatchesAndGoesOnWhereItWasCut) {
    retire();
    run(*pool_, "INSERT INTO children VALUES ('nuevo', NULL, 'x')");
    core::CancellationToken quitting;
    int batches = 0;
    store::BatchPacing cut{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                               if (++batches == 1) quitting.cancel();
                           },
                           quitting};
    EXPECT_FALSE(store::remove_retired_tables(*pool_, cut));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_2_children"), 700);
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        EXPECT_EQ(*store::retired_table_count(**connection), 2);
    }

    batches = 0;
    ASSERT_TRUE(store::remove_retired_tables(
        *pool_, store::BatchPacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] { ++batches; }}));
    // 700 rows: two slices, the second with the table's drop; then the parents' one.
    EXPECT_EQ(batches, 3);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'retired\\_%' ESCAPE '\\'"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retirement_records"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM children"), 1);
    EXPECT_EQ(schema_text(), definitions_);
    // Nothing left: the call does nothing.
    EXPECT_TRUE(store::remove_retired_tables(*pool_));
}

// Another change before the removal ended: the second set aside gets names of its own, the removal takes both.
TEST_F(RetiredTablesTest, TablesRetiredAgainBeforeTheRemovalEndedAreKeptApartAndBothGo) {
    retire();
    run(*pool_, "INSERT INTO parents VALUES ('p3', 'tres')");
    retire();
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_4_children"), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_3_parents"), 1);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM retired_2_children"), 1200);
    EXPECT_EQ(schema_text(), definitions_);
    ASSERT_TRUE(store::remove_retired_tables(*pool_));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'retired\\_%' ESCAPE '\\'"), 0);
}

}  // namespace
}  // namespace store_test
