/*
 * Runs rag_search and the embedding statistics on a database opened in a temporary directory. Rows
 * enter the files, onedrive_files and emails tables through plain SQL, chunks enter through the
 * embedding processor, and the searches have to join the two again. Processor and search share one
 * pool and one word generator, so stored chunks and queries get their vectors from the same
 * source. A file's row goes in before its text is indexed, because the chunk carries the id that
 * the insert returned. The folder statistics need rows alone, with no chunk behind them.
 */
#include "search/rag_search.h"

#include <gtest/gtest.h>

#include <map>

#include "byte_tokenizer.h"
#include "embeddings/embedding_processor.h"
#include "index_fixture.h"
#include "search/embedding_statistics.h"
#include "store/indexer_columns.h"
#include "store/visible_files_schema.h"

namespace {

using namespace lumora::search;
using lumora::store::SourceType;

struct RagSearchTest : ::testing::Test {
    // Members are built in the order they are declared: the pool opens inside dir, and processor
    // and service take pool and generator, so those four lines cannot be reordered freely.
    // Destruction runs backwards, which drops the users of the database before its directory.
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool = embeddings_test::open_index(dir);
    std::shared_ptr<embeddings_test::WordGenerator> generator = std::make_shared<embeddings_test::WordGenerator>();
    lumora::embeddings::EmbeddingProcessor processor{
        nullptr, pool, std::make_shared<lumora::embeddings::SmartChunker>(std::make_shared<embeddings_test::ByteTokenizer>()),
        generator, std::make_shared<core::BlockingPool>(1), lumora::embeddings::EmbeddingConfig{}};
    HybridSearch service{pool, std::make_shared<lumora::store::UnifiedStore>(pool), generator, nullptr};

    // The view and the extra columns are added once the members exist and before a test body runs.
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    RagSearchTest() {
        auto connection = pool->acquire();
        EXPECT_TRUE(lumora::store::ensure_visible_files_view(**connection));
        EXPECT_TRUE(lumora::store::ensure_indexer_columns(**connection, SourceType::LocalFile));
    }
    // Inserts one row and returns its rowid, which the tests pass on as the chunk's local id. The
    // row does not reach the embeddings by itself; a test that needs a semantic hit must call
    // index() too. Each row gets the same excerpt, extension and size, so only path, time and the
    // ignored flag tell rows apart.
    std::int64_t add_file(const std::string& folder, const std::string& name, std::int64_t modified = 1700000000,
                          bool ignored = false) {
        auto connection = pool->acquire();
        auto row = (*connection)->execute(
            "INSERT INTO files (path, name, folder, ext, size_bytes, modified_at, ignored, text_excerpt) VALUES "
            "(?, ?, ?, 'txt', 10, ?, ?, 'excerpt')",
            {folder + "/" + name, name, folder, modified, ignored ? 1 : 0});
        EXPECT_TRUE(row);
        return row->last_insert_rowid;
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and its later checks run without the chunk.
    void index(const std::string& id, const std::string& text, std::int64_t local_id, SourceType type) {
        ASSERT_TRUE(processor.embed_content_immediately(id, text, local_id, type));
    }
};

TEST_F(RagSearchTest, HitsBecomeFileResultsThroughTheVisibleFiles) {
    const auto shown = add_file("/docs", "plan.txt");
    // The ignored row gets a chunk that matches the query too, so the single result expected below
    // shows that the row's flag keeps it out, not a lack of matching words.
    const auto removed = add_file("/docs", "viejo.txt", 1700000000, true);
    index("/docs/plan.txt", "plan de marketing para el nuevo producto del año que viene.", shown, SourceType::LocalFile);
    index("/docs/viejo.txt", "plan de marketing antiguo que ya no sirve para nada hoy.", removed, SourceType::LocalFile);
    // An e-mail whose local id equals the file's id: it must not turn into that file.
    index("m1", "plan de marketing comentado por correo con el equipo entero.", shown, SourceType::Email);

    ChatScopeArg all;
    all.all = true;
    // Runs once with no scope and once with all sources. Both must give the same single file: in
    // the second run the e-mail chunk is within the scope, yet it has no row in emails to resolve
    // to.
    for (const auto& scope : {std::optional<ChatScopeArg>{}, std::optional<ChatScopeArg>{all}}) {
        auto results = rag_search(*pool, &service, "plan marketing", 10, scope);
        ASSERT_TRUE(results) << results.error().message();
        ASSERT_EQ(results->size(), 1U);
        const auto& r = (*results)[0];
        EXPECT_EQ(r.id, std::to_string(shown));
        EXPECT_EQ(r.file_name, "plan.txt");
        // The default 1700000000 is in Unix seconds and comes back as ISO text in UTC.
        EXPECT_EQ(r.modified_at, "2023-11-14T22:13:20+00:00");
        // The query is kept whole as one keyword, not split into words, and a second entry names
        // the way the hit was found.
        EXPECT_EQ(r.matched_keywords, (std::vector<std::string>{"plan marketing", "semantic search"}));
    }
    // Without a search service the call must still succeed. The full-text index is not rebuilt
    // here, so an empty answer is accepted; the emptiness test comes first and keeps [0] from
    // reading past the end.
    auto fallback = rag_search(*pool, nullptr, "plan", 10, std::nullopt);
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->empty() || (*fallback)[0].file_name == "plan.txt");
}

// A hit's preview is the document's words: the frame the first chunk starts with goes by where it sits in the
// file's stored text; a chunk of the document that only looks like the frame keeps it.
TEST_F(RagSearchTest, AHitsPreviewIsTheDocumentsWords) {
    const std::string framed = "<!-- Lumora-data: format=markdown-with-pages, method=docx -->\n# acta.docx\n\n"
                               "**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n## Contenido del Documento\n\n"
                               "Acta de la junta con el presupuesto aprobado.";
    // Starts with the same heading that closes the frame in the other text, but here it belongs to
    // the document, so cutting at the heading alone would lose real words.
    const std::string own = "## Contenido del Documento\n\nNotas sobre el presupuesto de la junta.";
    struct Case {
        std::string name, text, preview;
    };
    // In the first case everything up to and including the heading goes, and the preview starts at
    // "Acta". In the second nothing goes, and the blank line after the heading becomes one space.
    const std::vector<Case> cases = {{"acta.docx", framed, "Acta de la junta con el presupuesto aprobado."},
                                     // Its lines folded by the sentence packer, its words all kept.
                                     {"notas.md", own, "## Contenido del Documento Notas sobre el presupuesto de la junta."}};
    for (const auto& c : cases) {
        const auto id = add_file("/docs", c.name);
        {
            // The stored excerpt must be the very text that is indexed, since the frame is found
            // by its place there; the 'excerpt' from add_file would not contain it. The block
            // gives the connection up before index() works on the same pool.
            auto connection = pool->acquire();
            ASSERT_TRUE((*connection)->execute("UPDATE files SET text_excerpt = ? WHERE id = ?", {c.text, id}));
        }
        index("/docs/" + c.name, c.text, id, SourceType::LocalFile);
    }
    auto results = rag_search(*pool, &service, "presupuesto junta", 10, std::nullopt);
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), cases.size());
    for (const auto& c : cases)
        for (const auto& r : *results)
            if (r.file_name == c.name) EXPECT_EQ(r.content_preview, c.preview) << c.name;
}

TEST_F(RagSearchTest, WithEverySourceEachHitIsResolvedInItsOwnSource) {
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    const auto file = add_file("/docs", "plan.txt");
    std::int64_t drive_row = 0;
    {
        auto connection = pool->acquire();
        auto inserted = (*connection)->execute(
            "INSERT INTO onedrive_files (remote_id, name, remote_path, modified_at) VALUES "
            "('r1', 'Presupuesto.xlsx', '/Finanzas/Presupuesto.xlsx', '2024-05-01T10:00:00Z')");
        ASSERT_TRUE(inserted);
        drive_row = inserted->last_insert_rowid;
        ASSERT_TRUE((*connection)->execute(
            "INSERT INTO emails (message_id, subject, received_datetime) VALUES ('m1', 'Plan de ventas', '2024-05-02')"));
    }
    // The e-mail's and the OneDrive file's local ids equal the file's: each must stay itself.
    index("/docs/plan.txt", "plan de ventas del año para el equipo comercial entero.", file, SourceType::LocalFile);
    index("r1", "plan de ventas en la hoja de cálculo del presupuesto anual.", file, SourceType::OneDriveFile);
    index("m1", "plan de ventas comentado por correo con todo el equipo.", file, SourceType::Email);
    // No emails row exists for m2, so its hit has nothing to resolve to: four chunks match, three
    // results are expected.
    index("m2", "plan de ventas de un correo que ya se borró del buzón local.", file, SourceType::Email);
    {
        // The OneDrive chunk's local id is its row.
        auto connection = pool->acquire();
        ASSERT_TRUE((*connection)->execute("UPDATE unified_embeddings SET local_id = ? WHERE content_id = 'r1'", {drive_row}));
    }
    ChatScopeArg all;
    all.all = true;
    auto results = rag_search(*pool, &service, "plan ventas", 10, all);
    ASSERT_TRUE(results) << results.error().message();
    std::map<std::string, FileSearchResult> by_name;
    for (const auto& r : *results) by_name[r.file_name] = r;
    // Checked before the lookups because operator[] on a map adds an empty entry for a missing
    // name. Two results with the same name would also fold into one here and fail the count.
    ASSERT_EQ(by_name.size(), 3U);
    EXPECT_EQ(by_name["plan.txt"].file_path, "/docs/plan.txt");
    EXPECT_EQ(by_name["Presupuesto.xlsx"].file_path, "OneDrive:/Finanzas/Presupuesto.xlsx");
    EXPECT_EQ(by_name["Presupuesto.xlsx"].id, std::to_string(drive_row));
    EXPECT_EQ(by_name["Presupuesto.xlsx"].file_type, "xlsx");
    ASSERT_TRUE(by_name.contains("Plan de ventas"));
    // An e-mail is identified by its message id, not a row number, shows its subject as the name
    // and has no path.
    EXPECT_EQ(by_name["Plan de ventas"].id, "m1");
    EXPECT_EQ(by_name["Plan de ventas"].file_path, "");

    // Local files only without the scope.
    auto local = rag_search(*pool, &service, "plan ventas", 10, std::nullopt);
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1U);
    EXPECT_EQ((*local)[0].file_name, "plan.txt");
}

TEST_F(RagSearchTest, ANegativeLimitIsNoResultsNotEveryResult) {
    for (int i = 0; i < 3; ++i) add_file("/docs", "informe" + std::to_string(i) + ".txt");
    {
        auto connection = pool->acquire();
        // Rebuilds the full-text index from the files table, so that the three rows can be found
        // by their shared excerpt.
        ASSERT_TRUE((*connection)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
    }
    auto all = rag_search(*pool, nullptr, "excerpt", 10, std::nullopt);
    ASSERT_TRUE(all);
    // Shows that the query does match three rows, so the empty answer below can only come from the
    // limit. SQLite reads a negative LIMIT as no limit, which would return all three.
    ASSERT_EQ(all->size(), 3U);
    auto negative = rag_search(*pool, nullptr, "excerpt", -1, std::nullopt);
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->empty());
}

TEST_F(RagSearchTest, FolderStatisticsCountOnlyTheFolderAndBelow) {
    add_file("/home/ana/docs", "a.txt", 0);
    add_file("/home/ana/docs/sub", "b.txt", 1700000000);
    // A sibling whose name merely begins with the folder's name. It is also newer, so counting it
    // would change both the total and last_updated.
    add_file("/home/ana/docs2", "c.txt", 1800000000);
    add_file("/home/ana/d%cs", "d.txt", 1800000000);
    auto info = folder_embedding_info(*pool, "/home/ana/docs");
    ASSERT_TRUE(info);
    // a.txt lies in the folder and b.txt one level below. The later of their times, 1700000000,
    // gives last_updated.
    EXPECT_EQ((*info)["total_files"], 2);
    EXPECT_EQ((*info)["last_updated"], "2023-11-14T22:13:20+00:00");
    auto wildcard = folder_embedding_info(*pool, "/home/ana/d%cs");
    ASSERT_TRUE(wildcard);
    // Read as a LIKE pattern, d%cs would match docs as well; one file means the percent sign is
    // taken literally.
    EXPECT_EQ((*wildcard)["total_files"], 1);
    auto empty = folder_embedding_info(*pool, "/nada");
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)["last_updated"].is_null());

    const std::vector<std::string> folders = {"/home/ana/docs", "/vacía"};
    auto total = total_embedding_info(*pool, folders);
    ASSERT_TRUE(total) << total.error().message();
    // Counts all four rows, not the sum over the listed folders, which would be 2 + 0.
    // total_folders is the length of the list, so a folder without files still counts.
    EXPECT_EQ((*total)["total_files"], 4);
    EXPECT_EQ((*total)["total_folders"], 2);
    EXPECT_EQ((*total)["folders"][0]["total_files"], 2);
    EXPECT_TRUE((*total)["folders"][1]["last_updated"].is_null());

    auto metrics = embedding_performance_metrics(*pool);
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 1U);
    EXPECT_EQ((*metrics)[0]["extension"], "txt");
    EXPECT_EQ((*metrics)[0]["count"], 4);
}

}  // namespace
