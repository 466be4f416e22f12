// A real OneNote database in a temporary folder, rows written the way the synchronisation writes them, a
// byte-token embedder whose failures can be chosen, and the loopback Graph peer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/graph_client.h"
#include "onenote/page_index.h"
#include "onenote/page_store.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "support/graph_peer.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace onenote_test {

// The unit vector for every text, except the texts it is told to refuse.
class PickyGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    // Batch embedding fails whatever it is given, so code that took this path would show an error
    // instead of getting vectors that skip the call count and the refusals.
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>&, const core::CancellationToken&) override {
        return core::fail("not used");
    }
    // The order matters: the call is counted and the hook run before the refusal check, so a
    // refused text still shows in calls and still triggers on_embed.
    core::Result<lumora::embeddings::Vector> embed(std::string_view text) override {
        ++calls;
        if (on_embed) on_embed();
        for (const auto& bad : refused) {
            if (text.find(bad) != std::string_view::npos) return core::fail("model refused the chunk");
        }
        return testing_support::unit_vector();
    }
    // Ignores refused, calls and on_embed: those three steer embed alone.
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view) override {
        return testing_support::unit_vector();
    }
    std::uint64_t dimension() const override { return 384; }

    // Substrings, matched with case: "MID" refuses each text that contains it. An empty string
    // would refuse every text.
    std::vector<std::string> refused;
    int calls = 0;
    // Runs on the caller's thread in the middle of an embedding, which lets a test change the
    // database between the reading of a page and the writing of its chunks. Empty means no hook.
    std::function<void()> on_embed;  // run at each call, before the vector is made
};

class OneNoteFixture : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    OneNoteFixture() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir / "lumora.db";
        auto opened = lumora::store::init_database(options);
        EXPECT_TRUE(opened) << opened.error().message();
        pool = *opened;
        // The bookkeeping columns the app adds at start-up.
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
        generator = std::make_shared<PickyGenerator>();
        // The embedder shares the generator the fixture holds, so a test that sets
        // generator->refused or on_embed later changes what this embedder does.
        embedder = {std::make_shared<testing_support::ByteChunkTokenizer>(), generator};
    }

    lumora::graph::GraphClient client() {
        lumora::graph::GraphClientOptions options;
        options.base_url = peer.base_url();
        return lumora::graph::GraphClient::from_access_token(peer.token(), options);
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the same goes for the
    // other void helpers below.
    void notebook(const std::string& id, const std::string& name) {
        lumora::graph::Notebook n;
        n.id = id;
        n.displayName = name;
        n.createdDateTime = "2024-01-01T00:00:00Z";
        n.lastModifiedDateTime = "2024-01-01T00:00:00Z";
        ASSERT_TRUE(lumora::onenote::upsert_notebook(*pool, lumora::graph::AccountFence::current(), n, 100));
    }
    // Takes the id of its notebook, so call notebook first, then section, then page.
    void section(const std::string& id, const std::string& notebook_id, const std::string& name) {
        lumora::graph::Section s;
        s.id = id;
        s.displayName = name;
        s.createdDateTime = "2024-01-01T00:00:00Z";
        s.lastModifiedDateTime = "2024-01-01T00:00:00Z";
        ASSERT_TRUE(lumora::onenote::upsert_section(*pool, lumora::graph::AccountFence::current(), s, notebook_id));
    }
    // A page row with its notebook and section rows.
    void page(const std::string& id, const std::string& section_id, const std::string& notebook_id,
              const std::string& title, const std::string& content,
              const std::string& modified = "2024-05-01T10:00:00Z") {
        lumora::graph::Page p;
        p.id = id;
        p.title = title;
        p.createdDateTime = "2024-01-01T00:00:00Z";
        p.lastModifiedDateTime = modified;
        // The helper takes the section before the notebook, while upsert_page wants the notebook
        // first; both are strings, so a swap would compile. The content goes in three forms: the
        // text, its first 20 bytes and the text as an HTML paragraph.
        ASSERT_TRUE(lumora::onenote::upsert_page(*pool, lumora::graph::AccountFence::current(), notebook_id, section_id, p,
                                                 {content, content.substr(0, 20), "<p>" + content + "</p>"}, 200));
    }
    // Takes a connection of its own for the statement, so it can also be called from on_embed
    // while a page is being embedded.
    void exec(const std::string& sql) {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // Gives the first integer of any query, not just of a COUNT. A failure is reported and returns
    // -1, which no row count can equal.
    std::int64_t count(const std::string& sql) {
        auto connection = pool->acquire();
        EXPECT_TRUE(connection);
        auto n = (*connection)->fetch_int(sql);
        EXPECT_TRUE(n) << sql << ": " << n.error().message();
        return n ? *n : -1;
    }
    // Reads the first column only. Integers come back as decimal text, so chunk indexes compare as
    // "0" and "2".
    std::vector<std::string> texts(const std::string& sql) {
        auto connection = pool->acquire();
        std::vector<std::string> out;
        auto rows = (*connection)->fetch_all(sql);
        EXPECT_TRUE(rows) << sql;
        if (rows) {
            for (const auto& row : *rows) {
                const auto& v = row.at(0);
                if (const auto* s = std::get_if<std::string>(&v)) {
                    out.push_back(*s);
                } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
                    out.push_back(std::to_string(*i));
                } else {
                    // Whatever is neither text nor an integer ends up here.
                    out.push_back("NULL");
                }
            }
        }
        return out;
    }
    // The page's stored content, as a writer that read the page holds it ("" for no page).
    std::string content_of(const std::string& page_id) {
        // Tests pass this as the last argument of embed_onenote_page, which stores nothing when
        // the page's content has changed from it in the meantime.
        const auto found = texts("SELECT content FROM onenote_pages WHERE id = '" + page_id + "'");
        return found.empty() ? std::string() : found.front();
    }
    // Chunk, vector and keyword rows of one page, as "chunks/vectors/keywords".
    std::string index_rows(const std::string& page_id) {
        // Chunk and keyword rows carry the page id and source type themselves; vector rows are
        // reached through their chunk ids. A fully indexed page has three equal numbers, as in
        // "2/2/2".
        const std::string where = "content_id = '" + page_id + "' AND source_type = 'OneNotePage'";
        return std::to_string(count("SELECT COUNT(*) FROM unified_embeddings WHERE " + where)) + "/" +
               std::to_string(count("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM "
                                    "unified_embeddings WHERE " + where + ")")) + "/" +
               std::to_string(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE " + where));
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the pool lets
    // go of its database before the folder object ends.
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool;
    // Kept under its concrete type, since the tests set fields the embedding interface does not
    // have.
    std::shared_ptr<PickyGenerator> generator;
    lumora::onenote::PageEmbedder embedder;
    testing_support::GraphPeer peer;
};

}  // namespace onenote_test
