// Re-signing the sign index around a new centre while the program goes on: whatever writers do meanwhile, and
// however the re-signing ends, the index that searches use holds exactly the stored vectors, each signed around
// the centre stored with it; the start-up path does it without pausing for writers that are not there.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/embedding_rows.h"
#include "store/schema.h"
#include "store/unified_schema.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using lumora::store::Connection;

class VectorResignTest : public StoreTest {
protected:
    // Vectors around one direction (random pairs at a cosine near 0.8), stored as the embedding writer stores
    // them, at the ids given, with `type(id)` as their type; then the sign index built over them.
    void write_vectors(DbPool& pool, const std::vector<std::int64_t>& ids,
                       const std::function<std::string(std::int64_t)>& type) {
        std::mt19937 rng(11);
        std::normal_distribution<float> normal;
        std::vector<float> common(384);
        for (auto& x : common) x = normal(rng);
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        for (const std::int64_t id : ids) {
            std::vector<float> v(384);
            double norm = 0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                v[i] = common[i] + 0.5F * normal(rng);
                norm += double(v[i]) * v[i];
            }
            for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
            insert_rows(c, id, type(id), v);
        }
        ASSERT_TRUE(lumora::store::rebuild_vector_signs(c));
        ASSERT_TRUE(transaction->commit());
    }
    // The chunk and vector rows, without their sign entry.
    static void insert_rows(Connection& c, std::int64_t id, const std::string& type, const std::vector<float>& v) {
        const auto blob = lumora::store::vector_to_blob(v);
        ASSERT_TRUE(c.execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                              "chunk_text, vector) VALUES (?, ?, ?, 1, 0, 'x', ?)",
                              {id, "c" + std::to_string(id), type, blob}));
        ASSERT_TRUE(c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, "
                              "?)",
                              {id, blob, type}));
    }
    static void insert_vector(Connection& c, std::int64_t id, const std::string& type, const std::vector<float>& v) {
        insert_rows(c, id, type, v);
        ASSERT_TRUE(lumora::store::put_vector_signs(c, id, v, type));
    }
    // The index agrees with the vector rows: the same ids, and each stored vector (every `step`-th) finds its own
    // entry at distance 0, so it was signed around the centre searches use.
    static void expect_index_matches_vectors(DbPool& pool, const std::string& label, std::size_t step = 1) {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto rows = c.fetch_all("SELECT e.id, e.vector FROM unified_embeddings e JOIN unified_vec_embeddings v ON "
                                "v.embedding_id = e.id ORDER BY e.id");
        ASSERT_TRUE(rows);
        std::vector<std::int64_t> vector_ids;
        for (const auto& row : *rows) vector_ids.push_back(std::get<std::int64_t>(row.at(0)));
        auto all = lumora::store::nearest_by_signs(c, unit_vector(0), std::nullopt, 1'000'000);
        ASSERT_TRUE(all);
        std::vector<std::int64_t> sign_ids;
        for (const auto& n : all->nearest) sign_ids.push_back(n.id);
        std::ranges::sort(sign_ids);
        EXPECT_EQ(sign_ids, vector_ids) << label;
        for (std::size_t i = 0; i < rows->size(); i += step) {
            const auto& blob = std::get<lumora::store::Blob>((*rows)[i].at(1));
            const auto v = lumora::store::vector_from_blob(blob);
            ASSERT_TRUE(v);
            auto scan = lumora::store::nearest_by_signs(c, *v, std::nullopt, 4);
            ASSERT_TRUE(scan);
            const auto id = vector_ids[i];
            const auto own = std::ranges::find(scan->nearest, id, &lumora::store::SignNeighbour::id);
            ASSERT_NE(own, scan->nearest.end()) << label << ": " << id;
            EXPECT_EQ(own->distance, 0u) << label << ": " << id;
        }
    }
    std::shared_ptr<DbPool> open_schema_at(const std::string& name) {
        auto options = this->options();
        options.database_file = dir_ / name;
        auto pool = DbPool::open(options);
        if (!pool) {
            ADD_FAILURE() << pool.error().chain();
            return nullptr;
        }
        auto schema = lumora::store::initialize_schema(**pool);
        if (!schema) {
            ADD_FAILURE() << schema.error().chain();
            return nullptr;
        }
        return *pool;
    }
    // Connections of their own (a thread borrows one connection of a pool at a time); `busy` is how long they wait
    // for a lock.
    std::shared_ptr<DbPool> second_pool(const std::string& name, std::chrono::milliseconds busy) {
        auto options = this->options();
        options.database_file = dir_ / name;
        options.busy_timeout = busy;
        auto pool = DbPool::open(options);
        if (!pool) {
            ADD_FAILURE() << pool.error().chain();
            return nullptr;
        }
        return *pool;
    }
};

std::string type_by_id(std::int64_t id) { return id % 3 == 0 ? "Email" : "LocalFile"; }

// Removing a type the way the clearing and the switching-off of an integration do, by plain statements.
void clear_type(Connection& c, std::string_view type) {
    ASSERT_TRUE(c.execute("DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings "
                          "WHERE source_type = ?)",
                          {type}));
    ASSERT_TRUE(c.execute(lumora::store::delete_signs_of_type_sql, {type}));
    ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings WHERE source_type = ?", {type}));
}

void clear_everything(Connection& c) {
    ASSERT_TRUE(c.execute("DELETE FROM unified_vec_embeddings"));
    ASSERT_TRUE(c.execute(lumora::store::delete_all_signs_sql));
    ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings"));
}

void delete_by_id(Connection& c, std::int64_t id) {
    ASSERT_TRUE(lumora::store::delete_vector_and_text_rows(c, std::vector<std::int64_t>{id}));
    ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings WHERE id = ?", {id}));
}

// Four blocks of 512 ids; the re-signing is stopped after its second block while writers change the first two
// blocks (the ones it has passed), over an index that held every vector or, as its migration leaves it or as
// another program may, not all of them. The index that takes over must hold exactly the vectors left, each signed
// around the centre stored with it: after the re-signing, after a start-up that follows one cut short by an exit,
// and after a writer that took the centre again meanwhile.
TEST_F(VectorResignTest, WhateverWritersDoMeanwhileTheNewIndexHoldsExactlyTheVectorsLeft) {
    struct Case {
        std::string name;
        // What the index holds before the re-signing (nothing: every vector, around a stale centre).
        std::function<void(Connection&)> index;
        // A writer's transaction while the re-signing is held after its second block.
        std::function<void(Connection&)> meanwhile;
        // The re-signing is cut short there (as by an exit) and the next start-up takes over.
        bool cut_short = false;
        // The writer takes the centre again itself (a small index), which ends the re-signing.
        bool rebuilt_by_writer = false;
    };
    auto as_migrated = [](Connection& c) {
        ASSERT_TRUE(c.execute("DELETE FROM unified_vec_signs"));
        ASSERT_TRUE(c.execute("DELETE FROM unified_vec_signs_centre"));
    };
    // Block 0's LocalFile entries all lost but the one of id 1.
    auto entries_missing = [](Connection& c) {
        std::vector<std::int64_t> lost;
        for (std::int64_t id = 2; id < 512; ++id) {
            if (type_by_id(id) == "LocalFile") lost.push_back(id);
        }
        ASSERT_TRUE(lumora::store::delete_vector_signs(c, lost));
    };
    const std::vector<Case> cases = {
        {"migrated index, a type cleared", as_migrated, [](Connection& c) { clear_type(c, "Email"); }},
        {"migrated index, everything cleared, one vector written again", as_migrated,
         [](Connection& c) {
             clear_everything(c);
             VectorResignTest::insert_vector(c, 5, "LocalFile", unit_vector(0.3));
         }},
        {"entries missing, the last entry of a block removed by id", entries_missing,
         [](Connection& c) { delete_by_id(c, 1); }},
        {"full index, a type cleared and vectors written in passed blocks", {},
         [](Connection& c) {
             clear_type(c, "Email");
             VectorResignTest::insert_vector(c, 603, "Email", unit_vector(0.2));
             VectorResignTest::insert_vector(c, 1700, "LocalFile", unit_vector(0.4));
         }},
        {"migrated index, cut short, a type cleared before the next start", as_migrated,
         [](Connection& c) { clear_type(c, "Email"); }, true},
        {"full index, cut short, a vector removed by id before the next start", {},
         [](Connection& c) { delete_by_id(c, 701); }, true},
        {"small index, a writer takes the centre again",
         [](Connection& c) { ASSERT_TRUE(c.execute("UPDATE unified_vec_signs_centre SET vectors = 10")); },
         [](Connection& c) { VectorResignTest::insert_vector(c, 603, "Email", unit_vector(0.2)); }, false, true},
    };
    // Written once and copied for each case.
    auto base = open_schema_at("base.db");
    ASSERT_TRUE(base);
    {
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1; id <= 1800; id += 4) ids.push_back(id);
        write_vectors(*base, ids, type_by_id);
    }
    // Stale, and recorded as a large index's, so no writer re-signs it inline.
    run(*base, "UPDATE unified_vec_signs_centre SET vectors = 1000000, changes = 1000001");
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& test = cases[n];
        SCOPED_TRACE(test.name);
        const std::string file = "resign" + std::to_string(n) + ".db";
        {
            auto connection = base->acquire();
            ASSERT_TRUE(connection);
            ASSERT_TRUE((*connection)->execute("VACUUM INTO ?", {(dir_ / file).string()}));
        }
        auto pool = second_pool(file, std::chrono::seconds(30));
        ASSERT_TRUE(pool);
        if (test.index) {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection);
            test.index(**connection);
        }
        std::promise<void> held, released;
        auto release = released.get_future();
        auto resigned = std::async(std::launch::async, [&]() -> ::core::Result<std::size_t> {
            auto connection = pool->acquire();
            if (!connection) return std::unexpected(connection.error());
            lumora::store::ResignOptions options;
            options.blocks_per_transaction = 1;
            options.after_batch = [&](std::int64_t block) {
                if (block != 1) return;
                held.set_value();
                release.wait();
                if (test.cut_short) throw std::runtime_error("cut short");
            };
            return lumora::store::resign_vector_signs(**connection, options);
        });
        PromiseRelease releasing{released};
        held.get_future().wait();
        if (test.cut_short) {
            releasing.now();
            EXPECT_THROW((void)resigned.get(), std::runtime_error);
            // A program that knows the re-signing by other names (an earlier version) may open the file next and
            // drop its own tables: the writes after it must still go through.
            run(*pool, "DROP TABLE IF EXISTS unified_vec_signs_next");
            run(*pool, "DROP TABLE IF EXISTS unified_vec_signs_resign");
        }
        {
            // A writer that gives up at once when the database is busy.
            auto writers = second_pool(file, std::chrono::milliseconds(0));
            ASSERT_TRUE(writers);
            auto writer = writers->acquire();
            ASSERT_TRUE(writer);
            auto transaction = (*writer)->begin_immediate();
            ASSERT_TRUE(transaction) << transaction.error().message();
            test.meanwhile(**writer);
            ASSERT_TRUE(transaction->commit());
        }
        if (test.cut_short) {
            ASSERT_TRUE(lumora::store::ensure_unified_embeddings_schema(*pool));
        } else {
            releasing.now();
            const auto count = resigned.get();
            ASSERT_TRUE(count) << count.error().message();
            const auto vectors = static_cast<std::size_t>(scalar(*pool, "SELECT COUNT(*) FROM unified_vec_embeddings"));
            EXPECT_EQ(*count, test.rebuilt_by_writer ? 0u : vectors);
        }
        EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'unified_vec_signs_%' AND name != "
                                "'unified_vec_signs_centre'"),
                  0);
        EXPECT_EQ(scalar(*pool, "SELECT changes FROM unified_vec_signs_centre"), 0);
        expect_index_matches_vectors(*pool, test.name, 3);
    }
}

// A search reads the centre and the entries it compares the query with from one state of the database, and a
// writer outside a transaction signs its entry around the centre of the index it goes into: a re-signing that
// replaces both between the reading of the centre and the reading of the entries must not leave signs made around
// different centres side by side.
TEST_F(VectorResignTest, SignsAreNeverComparedOrStoredAroundAnotherIndexsCentre) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 600; ++id) ids.push_back(id);
    write_vectors(*pool, ids, [](std::int64_t) { return std::string("Email"); });
    std::map<std::int64_t, std::vector<float>> stored;
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto rows = (*connection)->fetch_all("SELECT id, vector FROM unified_embeddings ORDER BY id");
        ASSERT_TRUE(rows);
        for (const auto& row : *rows) {
            const auto v = lumora::store::vector_from_blob(std::get<lumora::store::Blob>(row.at(1)));
            ASSERT_TRUE(v);
            stored[std::get<std::int64_t>(row.at(0))] = *v;
        }
    }
    // Each entry signed around the stored centre, and the next one (the corpus's) found when read.
    const std::vector<float> query = stored.at(1);
    auto expect_own_entry = [](Connection& c, const std::vector<float>& v, std::int64_t id, const std::string& label) {
        auto scan = lumora::store::nearest_by_signs(c, v, std::nullopt, 4);
        ASSERT_TRUE(scan) << label;
        const auto own = std::ranges::find(scan->nearest, id, &lumora::store::SignNeighbour::id);
        ASSERT_NE(own, scan->nearest.end()) << label;
        EXPECT_EQ(own->distance, 0u) << label;
    };
    struct Case {
        std::string name;
        // The statement during which the whole re-signing runs on another connection.
        std::string_view at;
        std::function<void(Connection&)> act;
        // Whether the re-signing must get through (a search holds no lock that keeps it out: it may wait for the
        // pool's background writers as any writer does); else it may wait for nothing, so that where the acting
        // connection holds the lock it must fail.
        bool resigns = false;
    };
    const std::vector<float> added = unit_vector(0.5);
    const std::vector<Case> cases = {
        {"a search", "SELECT entries FROM unified_vec_signs",
         [&](Connection& c) { expect_own_entry(c, query, 1, "during the re-signing"); }, true},
        {"a writer outside a transaction", "SELECT entries FROM unified_vec_signs WHERE block",
         [&](Connection& c) { ASSERT_TRUE(lumora::store::put_vector_signs(c, 700, added, "Email")); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The index as it is without a centre (raw signs), which the re-signing replaces.
        run(*pool, "DELETE FROM unified_vec_signs_centre");
        run(*pool, "DELETE FROM unified_vec_signs");
        run(*pool, "DELETE FROM unified_vec_embeddings WHERE embedding_id = 700");
        run(*pool, "DELETE FROM unified_embeddings WHERE id = 700");
        {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection);
            for (const auto& [id, v] : stored) {
                ASSERT_TRUE(lumora::store::put_vector_signs(**connection, id, v, "Email"));
            }
            insert_rows(**connection, 700, "Email", added);
        }
        auto acting = pool->acquire();
        ASSERT_TRUE(acting);
        auto others = second_pool("lumora.db", test.resigns ? std::chrono::milliseconds(30'000)
                                                            : std::chrono::milliseconds(0));
        ASSERT_TRUE(others);
        auto other = others->acquire();
        ASSERT_TRUE(other);
        struct Hook {
            Connection* other;
            std::string_view at;
            bool fired = false;
            bool resigned = false;
        } hook{&**other, test.at};
        const auto on_statement = [](unsigned, void* context, void* statement, void*) -> int {
            auto& h = *static_cast<Hook*>(context);
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            if (h.fired || sql == nullptr || std::string_view(sql).find(h.at) != 0) return 0;
            h.fired = true;
            h.resigned = lumora::store::resign_vector_signs(*h.other).has_value();
            return 0;
        };
        ASSERT_EQ(sqlite3_trace_v2((*acting)->handle(), SQLITE_TRACE_STMT, on_statement, &hook), SQLITE_OK);
        test.act(**acting);
        sqlite3_trace_v2((*acting)->handle(), 0, nullptr, nullptr);
        EXPECT_TRUE(hook.fired);
        if (test.resigns) EXPECT_TRUE(hook.resigned);
        // Whichever index holds now: each entry around its centre.
        expect_own_entry(**acting, query, 1, "after");
        expect_own_entry(**acting, added, 700, "after");
    }
}

// At start-up before the window (and in the migrations) nothing waits for the write lock, so re-signing there does
// not pause between its batches. 2,000 vectors one a block make 250 batches: pausing for writers would take over
// 27 s; the work itself takes a fraction of a second.
TEST_F(VectorResignTest, TheStartUpBeforeTheWindowReSignsWithoutPausing) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    std::vector<std::int64_t> ids;
    for (std::int64_t block = 0; block < 2000; ++block) ids.push_back(block * 512 + 1);
    write_vectors(*pool, ids, [](std::int64_t) { return std::string("LocalFile"); });
    run(*pool, "UPDATE unified_vec_signs_centre SET vectors = 1000000, changes = 1000001");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(lumora::store::initialize_schema(*pool, lumora::store::SchemaSetup::Everything));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(scalar(*pool, "SELECT changes FROM unified_vec_signs_centre"), 0) << "re-signed";
    EXPECT_EQ(scalar(*pool, "SELECT vectors FROM unified_vec_signs_centre"), 2000);
    EXPECT_LT(took, std::chrono::seconds(20));
    expect_index_matches_vectors(*pool, "start-up", 50);
}

}  // namespace
