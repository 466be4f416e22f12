// The mail word search returns, row by row, what FTS5's own bm25() order over every mail row gives: with heads
// built for the common words, with rows written and removed (noted) since, for a mail with two equal chunks, and
// for a keyword row whose mail is not stored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mail/mail_retrieval_search.h"
#include "store/db_pool.h"
#include "store/fts_heads.h"
#include "store/init_database.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;

class MailKeywordOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        auto opened = store::init_database(options);
        ASSERT_TRUE(opened) << opened.error().message();
        pool = *opened;
        run("INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('inbox', 'Bandeja', 1)");
    }

    void run(std::string_view sql) {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << done.error().message();
    }

    // Keyword rows of skewed words: mostly file chunks, one in twenty a mail's, so the common words have heads and
    // the mail rows are a small share of every word's rows.
    void fill(int first, int count, bool noted) {
        const char* words[] = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente", "proyecto", "plazo"};
        std::mt19937 rng(static_cast<unsigned>(first) + 5);
        std::geometric_distribution<int> skew(0.35);
        std::uniform_int_distribution<int> length(3, 50);
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        std::vector<std::int64_t> ids;
        for (int i = first; i < first + count; ++i) {
            std::string text;
            for (int w = length(rng); w > 0; --w) text += std::string(text.empty() ? "" : " ") + words[skew(rng) % 8];
            const bool mail = i % 20 == 0;
            const std::string id = mail ? fmt::format("m{}", i) : fmt::format("file{}", i);
            ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, "
                                               "source_type) VALUES (?, ?, ?, ?)",
                                               {std::int64_t(i + 1), text, id, mail ? "Email" : "LocalFile"}));
            if (mail) {
                ASSERT_TRUE((*connection)->execute(
                    "INSERT INTO emails (message_id, subject, from_name, from_email, body_content, received_datetime, "
                    "folder_id) VALUES (?, ?, 'Ana', 'ana@contoso.com', ?, '2024-05-01T10:00:00Z', 'inbox')",
                    {id, fmt::format("Asunto {}", i), text}));
            }
            ids.push_back(i + 1);
        }
        if (noted) {
            ASSERT_TRUE(store::note_fts_rows(**connection, ids, store::FtsRowChange::Written));
        }
        ASSERT_TRUE(transaction->commit());
    }

    // FTS5's bm25() over every mail row joined to its mail, each distinct hit once, best first.
    std::vector<std::pair<std::string, double>> full_order(const std::string& query) {
        auto connection = pool->acquire().value();
        auto rows = connection->fetch_all(
            "SELECT DISTINCT e.message_id, f.chunk_text, bm25(unified_chunks_fts) AS score FROM unified_chunks_fts f "
            "JOIN emails e ON f.content_id = e.message_id WHERE f.source_type = 'Email' AND unified_chunks_fts MATCH ? "
            "ORDER BY score",
            {mail::email_match_expression(query)});
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<std::pair<std::string, double>> out;
        for (const auto& row : rows.value_or(std::vector<store::Row>{})) {
            out.emplace_back(*row.get<std::string>("message_id"), *row.get<double>("score"));
        }
        return out;
    }

    void expect_full_order(std::string_view phase) {
        struct Case {
            std::string query;
            std::optional<std::int32_t> limit;
        };
        for (const Case& c : {Case{"informe", std::nullopt}, Case{"informe curso", 5}, Case{"plazo proyecto", 100},
                              Case{"ventas inexistente", 20}, Case{"reunión", -1}, Case{"inexistente", 20}}) {
            SCOPED_TRACE(fmt::format("{}: '{}', limit {}", phase, c.query, c.limit ? *c.limit : 999));
            auto expected = full_order(c.query);
            const std::size_t wanted = !c.limit ? 20 : *c.limit < 0 ? expected.size() : std::size_t(*c.limit);
            if (expected.size() > wanted) expected.resize(wanted);
            auto hits = mail::fts_search_emails(*pool, c.query, c.limit);
            ASSERT_TRUE(hits) << hits.error().message();
            ASSERT_EQ(hits->size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // The search reports −bm25 in single precision; rows of equal score may come in either order.
                EXPECT_NEAR(-(*hits)[i].score, expected[i].second, 1e-5 * std::max(1.0, std::abs(expected[i].second)))
                    << "place " << i;
                if ((*hits)[i].message_id != expected[i].first) {
                    const auto same = std::ranges::find_if(expected, [&](const auto& e) {
                        return e.first == (*hits)[i].message_id && std::abs(e.second - expected[i].second) < 1e-9;
                    });
                    EXPECT_NE(same, expected.end()) << "place " << i << ": " << (*hits)[i].message_id;
                }
            }
        }
    }

    testing_support::TempDir dir{"lumora-mail-keyword-order"};
    std::shared_ptr<store::DbPool> pool;
};

TEST_F(MailKeywordOrderTest, WordSearchIsTheBm25OrderOfTheMailRows) {
    fill(0, 8000, false);
    // A mail with two equal chunks is one hit; a keyword row whose mail is gone is none.
    run("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) SELECT 100001, chunk_text, "
        "content_id, source_type FROM unified_chunks_fts WHERE rowid = 1");
    run("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (100002, 'informe "
        "informe informe plazo', 'gone', 'Email')");
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(store::refresh_fts_heads(**connection));  // as the background upkeep does
    }
    expect_full_order("with heads");

    // Rows written and removed since, noted as the writers note them, whether or not the upkeep applied them yet.
    fill(8000, 600, true);
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        const std::int64_t removed[] = {21, 41, 61};
        ASSERT_TRUE(store::note_fts_rows(**connection, removed, store::FtsRowChange::Removed));
        ASSERT_TRUE((*connection)->execute("DELETE FROM unified_chunks_fts WHERE rowid IN (21, 41, 61)"));
        ASSERT_TRUE(transaction->commit());
    }
    expect_full_order("after noted writes");
}

}  // namespace
