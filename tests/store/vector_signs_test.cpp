// The sign index beside the vector rows: built once from the vectors of an existing file, kept in step by the
// writers and by start-up, and the two-step search it enables finding the same neighbours as the exact scan.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <future>
#include <set>
#include <thread>

#include "store/embedding_rows.h"
#include "store/source_type.h"
#include "store/unified_schema.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using lumora::store::SourceType;
using lumora::store::UnifiedStore;

// A unit vector at `common` plus `spread` of noise in each dimension; at 0.5 random pairs sit at a cosine near 0.8,
// as sentence embeddings do.
std::vector<float> near_direction(const std::vector<float>& common, float spread, std::mt19937& rng,
                                  std::normal_distribution<float>& normal) {
    std::vector<float> v(common.size());
    double norm = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = common[i] + spread * normal(rng);
        norm += double(v[i]) * v[i];
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
}

class VectorSignsTest : public StoreTest {
protected:
    // The ids the sign index holds, ascending.
    static std::vector<std::int64_t> sign_ids(DbPool& pool) {
        auto connection = pool.acquire();
        EXPECT_TRUE(connection);
        if (!connection) return {};
        auto scan = lumora::store::nearest_by_signs(**connection, unit_vector(0), std::nullopt, 1'000'000);
        EXPECT_TRUE(scan);
        std::vector<std::int64_t> ids;
        if (!scan) return ids;
        for (const auto& n : scan->nearest) ids.push_back(n.id);
        std::ranges::sort(ids);
        return ids;
    }
    static std::vector<std::int64_t> vector_ids(DbPool& pool) {
        std::vector<std::int64_t> ids;
        auto connection = pool.acquire();
        EXPECT_TRUE(connection);
        if (!connection) return ids;
        auto rows = (*connection)->fetch_all("SELECT embedding_id FROM unified_vec_embeddings ORDER BY embedding_id");
        EXPECT_TRUE(rows);
        for (const auto& row : *rows) ids.push_back(std::get<std::int64_t>(row.at(0)));
        return ids;
    }
};

TEST_F(VectorSignsTest, SignsDependOnTheOffsetFromTheCentreOnly) {
    std::mt19937 rng(8);
    std::normal_distribution<float> normal;
    auto random_vector = [&] {
        std::vector<float> v(384);
        for (auto& x : v) x = normal(rng);
        return v;
    };
    auto as_centre = [](const std::vector<float>& v) {
        lumora::store::SignCentre centre{};
        std::copy(v.begin(), v.end(), centre.begin());
        return centre;
    };
    auto plus = [](std::vector<float> a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
    };
    auto bits = [](const lumora::store::VectorSigns& signs) {
        std::size_t set = 0;
        for (auto byte : signs) set += static_cast<std::size_t>(std::popcount(byte));
        return set;
    };
    const auto v = random_vector();
    const auto shift = random_vector();
    const std::vector<float> zero(384, 0.0F);
    const auto around_zero = lumora::store::vector_signs(v, as_centre(zero));
    // Moving vector and centre together keeps every bit (up to rounding of values that sit almost at zero).
    const auto moved = lumora::store::vector_signs(plus(v, shift), as_centre(shift));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < around_zero.size(); ++i) {
        differing += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(around_zero[i] ^ moved[i])));
    }
    EXPECT_LE(differing, 2u);
    // The mirror image through the centre has the opposite bits; the centre itself has none set.
    std::vector<float> mirrored(v);
    for (auto& x : mirrored) x = -x;
    const auto opposite = lumora::store::vector_signs(mirrored, as_centre(zero));
    for (std::size_t i = 0; i < around_zero.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(around_zero[i] ^ opposite[i]), 0xFF) << i;
    }
    EXPECT_EQ(bits(lumora::store::vector_signs(shift, as_centre(shift))), 0u);
    // A random vector sets about half the bits, even one that lies along a single coordinate: the mixing spreads
    // every coordinate over all the bits.
    EXPECT_GT(bits(around_zero), 140u);
    EXPECT_LT(bits(around_zero), 244u);
    std::vector<float> axis(384, 0.0F);
    axis[5] = 1.0F;
    EXPECT_GT(bits(lumora::store::vector_signs(axis, as_centre(zero))), 140u);
}

TEST_F(VectorSignsTest, AnOlderFileWithVectorsGetsItsSignIndexBuiltOnce) {
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        for (int i = 0; i < 6; ++i) {
            write_chunk(*pool, {.content_id = "doc" + std::to_string(i), .source_type = i % 2 ? "Email" : "LocalFile",
                                .angle = 1.0 * i});
        }
        // The file as the version before the sign index left it.
        run(*pool, "DROP TABLE unified_vec_signs");
        run(*pool, "PRAGMA user_version = 5");
    }
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "PRAGMA user_version"), 9);
    // Signed around the centre once, by the comparison after the migrations.
    EXPECT_EQ(count_log_lines({"Vector sign index rebuilt: 6 vectors"}), 1u);
    EXPECT_EQ(scalar(*pool, "SELECT vectors FROM unified_vec_signs_centre"), 6);
    const auto ids = vector_ids(*pool);
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(sign_ids(*pool), ids);
    // Each entry holds its own vector's signs (angle 3 is the only one with a negative cosine and a positive sine),
    // under its own type.
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto nearest = lumora::store::nearest_by_signs(**connection, unit_vector(3.0), std::vector<std::string>{"Email"}, 1);
    ASSERT_TRUE(nearest);
    ASSERT_EQ(nearest->nearest.size(), 1u);
    EXPECT_EQ(nearest->nearest[0].id, ids[3]);
    EXPECT_EQ(nearest->nearest[0].distance, 0u);
    EXPECT_EQ(nearest->entries_scanned, 3u);
}

TEST_F(VectorSignsTest, WritersAndStartUpKeepTheIndexInStep) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    for (int i = 0; i < 4; ++i) {
        write_chunk(*pool, {.content_id = "a", .chunk_index = i, .angle = 0.1 * i});
        write_chunk(*pool, {.content_id = "b", .source_type = "Email", .chunk_index = i, .angle = 0.2 * i});
    }
    ASSERT_EQ(sign_ids(*pool), vector_ids(*pool));

    // An item's rows removed together.
    ASSERT_TRUE(lumora::store::delete_content_embeddings(*pool, "a", "LocalFile"));
    EXPECT_EQ(vector_ids(*pool).size(), 4u);
    EXPECT_EQ(sign_ids(*pool), vector_ids(*pool));

    // Gaps another program may leave (a vector without signs, signs without a vector) are repaired at start-up.
    {
        const auto ids = vector_ids(*pool);
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::delete_vector_signs(**connection, std::vector<std::int64_t>{ids[1]}));
        ASSERT_TRUE(lumora::store::put_vector_signs(**connection, 90'000, unit_vector(0), "Email"));
    }
    EXPECT_NE(sign_ids(*pool), vector_ids(*pool));
    ASSERT_TRUE(lumora::store::ensure_unified_embeddings_schema(*pool));
    EXPECT_EQ(sign_ids(*pool), vector_ids(*pool));

    // Removing a whole type, as the clearing statements do.
    run(*pool, "DELETE FROM unified_vec_signs WHERE source_type = 'Email'");
    EXPECT_TRUE(sign_ids(*pool).empty());
}

// Vectors that share one direction, as sentence embeddings do, written one by one the way the embedding writer
// does; every entry must stay signed against the centre the index stores, through writes, removals, a centre
// taken again by a writer and by start-up.
TEST_F(VectorSignsTest, EntriesStaySignedAgainstTheStoredCentre) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    std::mt19937 rng(21);
    std::normal_distribution<float> normal;
    auto direction = [&] {
        std::vector<float> v(384);
        for (auto& x : v) x = normal(rng);
        return v;
    };
    std::map<std::int64_t, std::vector<float>> written;
    std::size_t items = 0;
    auto write = [&](const std::vector<float>& common, std::size_t count) {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = near_direction(common, 0.5F, rng, normal);
            auto row = c.execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                 "chunk_text, vector) VALUES (?, 'Email', 1, 0, 'x', ?)",
                                 {"m" + std::to_string(items++), lumora::store::vector_to_blob(v)});
            ASSERT_TRUE(row);
            // The vector row as a blob, which sqlite-vec takes as well as the writer's JSON text.
            const auto blob = lumora::store::vector_to_blob(v);
            ASSERT_TRUE(c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES "
                                  "(?, ?, 'Email')",
                                  {row->last_insert_rowid, blob}));
            ASSERT_TRUE(lumora::store::put_vector_signs(c, row->last_insert_rowid, v, "Email"));
            written[row->last_insert_rowid] = v;
        }
        ASSERT_TRUE(transaction->commit());
    };
    auto centre = [&] {
        auto connection = pool->acquire();
        EXPECT_TRUE(connection);
        auto stored = lumora::store::load_sign_centre(**connection);
        EXPECT_TRUE(stored && *stored);
        return stored && *stored ? **stored : lumora::store::StoredCentre{};
    };
    // Written vectors find their own entries at distance 0 (their bits as signed now), and nothing else is stored.
    auto expect_in_step = [&](const std::string& phase) {
        EXPECT_EQ(sign_ids(*pool), vector_ids(*pool)) << phase;
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        std::size_t n = 0;
        for (const auto& [id, v] : written) {
            if (n++ % 25 != 0) continue;  // a sample keeps the test short; any wrong centre shows in all of them
            auto scan = lumora::store::nearest_by_signs(**connection, v, std::nullopt, 8);
            ASSERT_TRUE(scan);
            const auto own = std::ranges::find(scan->nearest, id, &lumora::store::SignNeighbour::id);
            ASSERT_NE(own, scan->nearest.end()) << phase << ": " << id;
            EXPECT_EQ(own->distance, 0u) << phase << ": " << id;
        }
    };
    auto mean_of = [&](const std::vector<std::vector<float>>& vectors) {
        std::vector<double> mean(384, 0.0);
        for (const auto& v : vectors) {
            for (std::size_t i = 0; i < 384; ++i) mean[i] += v[i] / double(vectors.size());
        }
        return mean;
    };
    auto expect_centre = [&](const std::vector<double>& mean, const std::string& phase) {
        const auto stored = centre();
        for (std::size_t i = 0; i < 384; ++i) ASSERT_NEAR(stored.centre[i], mean[i], 1e-5) << phase << " " << i;
    };

    const auto first = direction();
    write(first, 1030);
    // The 1025th write found the centre of the empty index stale and took it over the 1025 vectors then stored.
    {
        std::vector<std::vector<float>> taken;
        for (const auto& [id, v] : written) {
            if (taken.size() < 1025) taken.push_back(v);
        }
        expect_centre(mean_of(taken), "first centre");
        EXPECT_EQ(centre().vectors, 1025);
        EXPECT_EQ(centre().changes, 5);
    }
    expect_in_step("written");

    // Removals leave every other entry as it was.
    std::vector<std::int64_t> removed;
    for (auto it = written.begin(); it != written.end() && removed.size() < 100; ++it) removed.push_back(it->first);
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::delete_vector_and_text_rows(**connection, removed));
        for (auto id : removed) {
            ASSERT_TRUE((*connection)->execute("DELETE FROM unified_embeddings WHERE id = ?", {id}));
            written.erase(id);
        }
    }
    EXPECT_EQ(centre().changes, 105);
    expect_in_step("removed");

    // The corpus moves: once the changes outnumber the vectors the centre was taken over, the writer re-signs.
    write(direction(), 1000);
    EXPECT_EQ(centre().vectors, 1025 - 100 + 5 + 921);
    expect_in_step("moved");

    // A rebuild takes the centre of what is stored now.
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::rebuild_vector_signs(**connection));
    }
    std::vector<std::vector<float>> all;
    for (const auto& [id, v] : written) all.push_back(v);
    expect_centre(mean_of(all), "rebuilt");
    EXPECT_EQ(centre().vectors, static_cast<std::int64_t>(written.size()));
    EXPECT_EQ(centre().changes, 0);
    expect_in_step("rebuilt");

    // Start-up re-signs an index whose centre is stale or missing (as a large index is left by its writers).
    for (const char* damage : {"UPDATE unified_vec_signs_centre SET changes = 1000000, centre = zeroblob(1536)",
                               "DELETE FROM unified_vec_signs_centre"}) {
        run(*pool, damage);
        ASSERT_TRUE(lumora::store::ensure_unified_embeddings_schema(*pool));
        expect_centre(mean_of(all), damage);
        EXPECT_EQ(centre().changes, 0) << damage;
        expect_in_step(damage);
    }
}

// Re-signing a large index around a new centre at start-up: a batch of blocks a write transaction, so a writer
// with no busy time-out gets in between; searches meanwhile rank exactly (the index and the centre they use are
// still the old ones); the writes made meanwhile (added to a block passed and to one not reached, removed, a whole
// type removed by plain SQL as the clearing does) are all in the index that replaces it, signed around its centre.
TEST_F(VectorSignsTest, ReSigningInBatchesLetsWritersInAndSearchesStayExact) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    // The keyword heads' background upkeep (woken by the set-up) writes too: held, so that the writer below meets
    // only the re-signing.
    const auto hold = hold_upkeep(*pool);
    ASSERT_TRUE(hold);
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<float> common(384);
    for (auto& x : common) x = normal(rng);
    std::map<std::int64_t, std::vector<float>> written;
    auto insert = [&](lumora::store::Connection& c, std::int64_t id, const std::string& type) {
        const auto v = near_direction(common, 0.5F, rng, normal);
        const auto blob = lumora::store::vector_to_blob(v);
        ASSERT_TRUE(c.execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                              "chunk_text, vector) VALUES (?, ?, ?, 1, 0, 'x', ?)",
                              {id, "c" + std::to_string(id), type, blob}));
        ASSERT_TRUE(c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, "
                              "?)",
                              {id, blob, type}));
        ASSERT_TRUE(lumora::store::put_vector_signs(c, id, v, type));
        written[id] = v;
    };
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        // Four blocks of 512 ids (a few left free), a third of them e-mails.
        for (std::int64_t id = 1; id <= 1800; ++id) {
            if (id % 50 != 0) insert(**connection, id, id % 3 == 0 ? "Email" : "LocalFile");
        }
        ASSERT_TRUE(transaction->commit());
    }
    // The centre found stale at start-up, recorded as a large index's (too large for a writer to re-sign it).
    run(*pool, "UPDATE unified_vec_signs_centre SET vectors = 1000000, changes = 1000001");
    const UnifiedStore store(pool, 1);

    std::promise<void> held, released;
    auto release = released.get_future();
    auto resigned = std::async(std::launch::async, [&]() -> ::core::Result<std::size_t> {
        auto connection = pool->acquire();
        if (!connection) return std::unexpected(connection.error());
        lumora::store::ResignOptions options;
        options.blocks_per_transaction = 1;
        options.pause = std::chrono::milliseconds(0);
        options.after_batch = [&](std::int64_t block) {
            if (block == 1) {
                held.set_value();
                release.wait();
            }
        };
        return lumora::store::resign_vector_signs(**connection, options);
    });
    // A failed check below still lets the re-signing end.
    PromiseRelease releasing{released};
    held.get_future().wait();
    // Held after the second block: the index and the centre searches use are still the old ones together, so each
    // stored vector finds its own entry at distance 0, and a search for it (of every type or of its own) finds it
    // first.
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        for (std::int64_t id = 1; id <= 1800; id += 97) {
            if (!written.contains(id)) continue;
            const auto& v = written.at(id);
            auto scan = lumora::store::nearest_by_signs(**connection, v, std::nullopt, 4);
            ASSERT_TRUE(scan);
            const auto own = std::ranges::find(scan->nearest, id, &lumora::store::SignNeighbour::id);
            ASSERT_NE(own, scan->nearest.end()) << id;
            EXPECT_EQ(own->distance, 0u) << id;
        }
    }
    for (std::int64_t id = 1; id <= 1800; id += 97) {
        if (!written.contains(id)) continue;
        const auto type = id % 3 == 0 ? SourceType::Email : SourceType::LocalFile;
        for (const auto& types : {std::optional<std::vector<SourceType>>{},
                                  std::optional<std::vector<SourceType>>{{type}}}) {
            auto hits = store.vector_search(written.at(id), types, 10, std::nullopt);
            ASSERT_TRUE(hits) << hits.error().message();
            ASSERT_FALSE(hits->empty());
            EXPECT_EQ(hits->front().id, id);
        }
    }
    {
        // A writer that gives up at once when the database is busy.
        auto impatient = options();
        impatient.busy_timeout = std::chrono::milliseconds(0);
        auto writers = DbPool::open(impatient);
        ASSERT_TRUE(writers);
        auto writer = (*writers)->acquire();
        ASSERT_TRUE(writer);
        auto& c = **writer;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction) << transaction.error().message();
        insert(c, 700, "LocalFile");   // a block the re-signing has passed
        insert(c, 1700, "LocalFile");  // one it has not reached
        insert(c, 9000, "LocalFile");  // past the last id it knew
        ASSERT_TRUE(lumora::store::delete_vector_signs(c, std::vector<std::int64_t>{4, 1601}));
        for (std::int64_t id : {4, 1601}) {
            ASSERT_TRUE(c.execute("DELETE FROM unified_vec_embeddings WHERE embedding_id = ?", {id}));
            ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings WHERE id = ?", {id}));
            written.erase(id);
        }
        ASSERT_TRUE(transaction->commit());
        auto clearing = c.begin_immediate();
        ASSERT_TRUE(clearing) << clearing.error().message();
        ASSERT_TRUE(c.execute("DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM "
                              "unified_embeddings WHERE source_type = 'Email')"));
        ASSERT_TRUE(c.execute("DELETE FROM unified_vec_signs WHERE source_type = 'Email'"));
        ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings WHERE source_type = 'Email'"));
        ASSERT_TRUE(clearing->commit());
        std::erase_if(written, [](const auto& entry) { return entry.first % 3 == 0 && entry.first <= 1800; });
    }
    releasing.now();
    const auto count = resigned.get();
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, written.size());
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'unified_vec_signs_%' AND name NOT IN "
                            "('unified_vec_signs_centre')"),
              0);
    EXPECT_EQ(sign_ids(*pool), vector_ids(*pool));
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    const auto centre = lumora::store::load_sign_centre(**connection);
    ASSERT_TRUE(centre && *centre);
    EXPECT_EQ((*centre)->changes, 0);
    EXPECT_EQ((*centre)->vectors, static_cast<std::int64_t>(written.size()));
    // Each entry is its vector's signs around the stored centre: the vector finds it at distance 0 (a sample, and
    // every entry written meanwhile).
    for (const auto& [id, v] : written) {
        if (id % 13 != 0 && id != 700 && id != 1700 && id != 9000) continue;
        auto scan = lumora::store::nearest_by_signs(**connection, v, std::nullopt, 4);
        ASSERT_TRUE(scan);
        const auto own = std::ranges::find(scan->nearest, id, &lumora::store::SignNeighbour::id);
        ASSERT_NE(own, scan->nearest.end()) << id;
        EXPECT_EQ(own->distance, 0u) << id;
    }
}

// Enough vectors for the sign pass (random directions), and around the query a few clearly nearer ones of two
// types at known angles, so the exact order is beyond doubt.
class TwoStepSearchTest : public VectorSignsTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        std::mt19937 rng(3);
        std::normal_distribution<float> normal;
        auto insert = [&](const std::vector<float>& v, const std::string& type, const std::string& content) {
            auto row = c.execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                 "chunk_text, vector) VALUES (?, ?, 1, 0, 'x', ?)",
                                 {content, type, lumora::store::vector_to_blob(v)});
            ASSERT_TRUE(row);
            ASSERT_TRUE(c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES "
                                  "(?, ?, ?)",
                                  {row->last_insert_rowid, lumora::store::vector_to_json(v), type}));
        };
        for (std::size_t i = 0; i < 1200; ++i) {
            std::vector<float> v(384);
            double norm = 0;
            for (auto& x : v) {
                x = normal(rng);
                norm += double(x) * x;
            }
            for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
            insert(v, i % 2 ? "Email" : "LocalFile", "noise" + std::to_string(i));
        }
        // unit_vector(a) lies in the plane of the first two axes: similarity to the query (angle 0) is cos(a).
        for (int i = 0; i < 8; ++i) {
            insert(unit_vector(0.1 * (i + 1)), i % 2 ? "Email" : "LocalFile", "near" + std::to_string(i));
        }
        // In bulk, as the one-time migration does (the writers' path is covered above).
        ASSERT_TRUE(lumora::store::rebuild_vector_signs(c));
        ASSERT_TRUE(transaction->commit());
    }
    std::vector<std::string> contents(const std::vector<lumora::store::VectorSearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit.content_id);
        return out;
    }
    std::shared_ptr<DbPool> pool_;
    // The sign pass from 500 vectors (of the wanted types) on, so this index takes it, filtered or not; it keeps
    // fewer candidates than either type has.
    static constexpr std::size_t sign_rows = 500;
};

TEST_F(TwoStepSearchTest, FindsTheExactNeighboursWithTheSameFilterFloorAndOrder) {
    UnifiedStore store(pool_, sign_rows);
    struct Case {
        const char* name;
        std::optional<std::vector<SourceType>> types;
        std::size_t limit;
        std::optional<float> floor;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nearest five", std::nullopt, 5, std::nullopt, {"near0", "near1", "near2", "near3", "near4"}},
        {"one type", std::vector<SourceType>{SourceType::Email}, 3, std::nullopt, {"near1", "near3", "near5"}},
        // cos(0.1·k) ≥ 0.9 up to k = 4; the random vectors are far below the floor.
        {"floor", std::nullopt, 20, 0.9F, {"near0", "near1", "near2", "near3"}},
        {"type and floor", std::vector<SourceType>{SourceType::LocalFile}, 20, 0.3F,
         {"near0", "near2", "near4", "near6"}},
    };
    for (const auto& c : cases) {
        auto two_step = store.vector_search(unit_vector(0), c.types, c.limit, c.floor);
        ASSERT_TRUE(two_step) << c.name << ": " << two_step.error().message();
        EXPECT_EQ(contents(*two_step), c.expected) << c.name;
        for (std::size_t i = 0; i < two_step->size(); ++i) {
            const float angle = 0.1F * float(std::stoi((*two_step)[i].content_id.substr(4)) + 1);
            EXPECT_NEAR((*two_step)[i].similarity, std::cos(angle), 1e-4) << c.name;
        }
    }
    // The same answers from the exact scan, which runs once the sign index holds too few vectors.
    run(*pool_, "DELETE FROM unified_vec_signs");
    for (const auto& c : cases) {
        auto exact = store.vector_search(unit_vector(0), c.types, c.limit, c.floor);
        ASSERT_TRUE(exact) << c.name;
        EXPECT_EQ(contents(*exact), c.expected) << c.name;
    }
}

TEST_F(TwoStepSearchTest, TheSignPassChoosesTheCandidates) {
    // Without the near vectors' sign entries the first step cannot offer them: proof that it ran.
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto rows = (*connection)->fetch_all("SELECT id FROM unified_embeddings WHERE content_id LIKE 'near%'");
        ASSERT_TRUE(rows);
        std::vector<std::int64_t> near;
        for (const auto& row : *rows) near.push_back(std::get<std::int64_t>(row.at(0)));
        ASSERT_EQ(near.size(), 8u);
        ASSERT_TRUE(lumora::store::delete_vector_signs(**connection, near));
    }
    UnifiedStore store(pool_, sign_rows);
    auto hits = store.vector_search(unit_vector(0), std::nullopt, 5, 0.3F);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
}

// The candidates are read in the sign pass's order, so the few near vectors must lead it, whatever share of the
// index it keeps.
TEST_F(TwoStepSearchTest, TheSignOrderPutsTheNearVectorsFirst) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto rows = (*connection)->fetch_all("SELECT id FROM unified_embeddings WHERE content_id LIKE 'near%'");
    ASSERT_TRUE(rows);
    std::set<std::int64_t> near;
    for (const auto& row : *rows) near.insert(std::get<std::int64_t>(row.at(0)));
    for (std::size_t count : {std::size_t{1208}, std::size_t{64}}) {
        auto scan = lumora::store::nearest_by_signs(**connection, unit_vector(0), std::nullopt, count);
        ASSERT_TRUE(scan);
        ASSERT_EQ(scan->nearest.size(), count);
        std::set<std::int64_t> first;
        for (std::size_t i = 0; i < near.size(); ++i) first.insert(scan->nearest[i].id);
        EXPECT_EQ(first, near) << count;
    }
}

TEST_F(TwoStepSearchTest, AnEntryLeftUnderAnotherTypeDoesNotPassTheFilter) {
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto id = (*connection)->fetch_int("SELECT id FROM unified_embeddings WHERE content_id = 'near0'");
        ASSERT_TRUE(id);
        // near0 is a LocalFile chunk; another program left an Email entry for it.
        ASSERT_TRUE(lumora::store::put_vector_signs(**connection, *id, unit_vector(0.1), "Email"));
    }
    UnifiedStore store(pool_, sign_rows);
    auto hits = store.vector_search(unit_vector(0), std::vector<SourceType>{SourceType::Email}, 3, std::nullopt);
    ASSERT_TRUE(hits);
    EXPECT_EQ(contents(*hits), (std::vector<std::string>{"near1", "near3", "near5"}));
}

TEST_F(TwoStepSearchTest, AMalformedQueryFailsAsBefore) {
    UnifiedStore store(pool_, sign_rows);
    EXPECT_FALSE(store.vector_search(std::vector<float>(383, 0.1F), std::nullopt, 5, 0.3F));
    std::vector<float> nan(384, 0.1F);
    nan[7] = std::nanf("");
    EXPECT_FALSE(store.vector_search(nan, std::nullopt, 5, 0.3F));
}

}  // namespace

namespace {

// One crowded topic: 3000 chunks around one direction with a little noise each, and a query at the topic's mean.
// Every chunk is then about as near as the tenth, the sign order cannot rank them, and the true ten lie anywhere
// in it: a single block of the first candidates (512 here) held about a sixth of them.
TEST_F(VectorSignsTest, AQueryBetweenATopicsChunksFindsTheTrueTen) {
    auto pool = open_schema();
    std::mt19937 rng(17);
    std::normal_distribution<float> normal;
    std::vector<float> topic(384);
    for (auto& x : topic) x = normal(rng);
    std::vector<float> mean(384, 0.0F);
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        for (int i = 0; i < 3000; ++i) {
            const auto v = near_direction(topic, 0.3F, rng, normal);
            for (std::size_t d = 0; d < 384; ++d) mean[d] += v[d];
            auto row = c.execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                 "chunk_text, vector) VALUES (?, 'LocalFile', 1, 0, 'x', ?)",
                                 {"c" + std::to_string(i), lumora::store::vector_to_blob(v)});
            ASSERT_TRUE(row);
            ASSERT_TRUE(c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES "
                                  "(?, ?, 'LocalFile')",
                                  {row->last_insert_rowid, lumora::store::vector_to_json(v)}));
        }
        ASSERT_TRUE(lumora::store::rebuild_vector_signs(c));
        ASSERT_TRUE(transaction->commit());
    }
    double norm = 0;
    for (float x : mean) norm += double(x) * x;
    for (auto& x : mean) x = static_cast<float>(x / std::sqrt(norm));
    UnifiedStore by_signs(pool, 1);
    auto found = by_signs.vector_search(mean, std::nullopt, 10, std::nullopt);
    ASSERT_TRUE(found) << found.error().message();
    // The exact scan, which runs below the sign pass's threshold.
    UnifiedStore exact(pool, 1'000'000);
    auto truth = exact.vector_search(mean, std::nullopt, 10, std::nullopt);
    ASSERT_TRUE(truth);
    std::set<std::int64_t> want, got;
    for (const auto& hit : *truth) want.insert(hit.id);
    for (const auto& hit : *found) got.insert(hit.id);
    EXPECT_EQ(got, want);
    // The shape this is about: the first block of the sign order misses some of the true ten.
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto scan = lumora::store::nearest_by_signs(**connection, mean, std::nullopt, 512);
    ASSERT_TRUE(scan);
    std::size_t in_first_block = 0;
    for (const auto& n : scan->nearest) in_first_block += want.contains(n.id) ? 1 : 0;
    EXPECT_LT(in_first_block, want.size());
}

}  // namespace
