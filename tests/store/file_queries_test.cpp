// The shared queries over the indexed local files, on a small set of files with retrieval rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "store/file_queries.h"
#include "store/fts_query.h"
#include "store/indexer_columns.h"
#include "store/view_manager.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::FileRow;

// Sets up six files, five of them visible and one ignored. The tests refer to a file by its index
// in the list, and ids_ holds the row ids in the same order: 0 is a.pdf, 3 is d.pdf and 5 is the
// hidden one.
class FileQueriesTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        // Has to run before the updates below, since it is the step that adds the indexing columns
        // such as embedding_error.
        ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool_));
        // The number before the text rises from file to file, and the pages expected below come in
        // the reverse order, highest first. The final true keeps a file out of the visible view.
        // The second file's extension is in capitals on purpose.
        const TestFile files[] = {
            {"/work/Docs/a.pdf", "pdf", 10, 100, "presupuesto del colegio", false},
            {"/work/Docs/b.PDF", "PDF", 10, 200, "acta de la reunión", false},
            {"/work/Docs/c.docx", "docx", 10, 300, "presupuesto presupuesto anual", false},
            {"/work/Docs2/d.pdf", "pdf", 10, 400, "otro presupuesto", false},
            {"/work/Other/e.pdf", "pdf", 10, 500, "nada", false},
            {"/work/Docs/hidden.pdf", "pdf", 10, 600, "presupuesto oculto", true},
        };
        for (const auto& file : files) {
            ids_.push_back(insert_file(*pool_, file));
        }
        // The 'rebuild' command of FTS5 refills the index from the stored rows, so it has to
        // follow the inserts.
        run(*pool_, "INSERT INTO files_fts(files_fts) VALUES('rebuild')");
        // These updates give the three states that the filters tell apart: a.pdf is indexed, d.pdf
        // has failed, and the rest are neither.
        run(*pool_, fmt::format("UPDATE files SET has_embeddings = 1 WHERE id = {}", ids_[0]));
        run(*pool_, fmt::format("UPDATE files SET embedding_error = 'Image processing failed' WHERE id = {}", ids_[3]));
    }

    static std::vector<std::string> paths(const std::vector<FileRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.path);
        }
        return out;
    }

    // Writes chunks for one file in two steps: first under a temporary content id such as
    // "/work/0", then renamed to the file's path. Each chunk ends up as one row in each of the
    // three retrieval tables.
    void write_file_chunks(std::size_t index, int count) {
        for (int i = 0; i < count; ++i) {
            Chunk chunk;
            chunk.content_id = fmt::format("/work/{}", index);
            chunk.local_id = ids_[index];
            chunk.chunk_index = i;
            write_chunk(*pool_, chunk);
        }
        // A local file's chunks carry its path as content id.
        run(*pool_, fmt::format("UPDATE unified_embeddings SET content_id = (SELECT path FROM files WHERE id = {0}) "
                                "WHERE local_id = {0}",
                                ids_[index]));
        // The full-text rows are found by the temporary id, not by local_id as in the update
        // above. The id therefore has to be built exactly as in the loop.
        run(*pool_, fmt::format("UPDATE unified_chunks_fts SET content_id = (SELECT path FROM files WHERE id = {}) "
                                "WHERE content_id = '/work/{}'",
                                ids_[index], index));
    }

    // Adds up the file's rows in the embedding, vector and full-text tables. A file with 3 chunks
    // gives 3 + 3 + 3 = 9.
    std::int64_t retrieval_rows_of(std::size_t index) {
        const auto id = ids_[index];
        return scalar(*pool_,
                      fmt::format("SELECT (SELECT COUNT(*) FROM unified_embeddings WHERE local_id = {0}) + "
                                  "(SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN (SELECT "
                                  "id FROM unified_embeddings WHERE local_id = {0})) + (SELECT COUNT(*) FROM "
                                  "unified_chunks_fts WHERE content_id = (SELECT path FROM files WHERE id = {0}))",
                                  id));
    }

    std::shared_ptr<DbPool> pool_;
    std::vector<std::int64_t> ids_;
};

TEST_F(FileQueriesTest, PagesOfVisibleFilesByExtensionFolderAndState) {
    using lumora::store::query_visible_files;
    struct Case {
        const char* what;
        std::vector<std::string> extensions;
        std::optional<std::string> prefix;
        std::optional<std::string> state;
        std::int32_t limit;
        std::int64_t offset;
        std::vector<std::string> expected;
    };
    // Extensions are compared with case, so "pdf" misses b.PDF, and the folder /work/Docs does not
    // take in /work/Docs2. For pdf and docx the full order is e, d, c, a, so limit 2 at offset 1
    // gives d and c. An empty list of extensions selects nothing, and an unknown state is treated
    // as no state.
    const Case cases[] = {
        {"no extensions", {}, std::nullopt, std::nullopt, 10, 0, {}},
        {"exact extension", {"pdf"}, std::nullopt, std::nullopt, 10, 0,
         {"/work/Other/e.pdf", "/work/Docs2/d.pdf", "/work/Docs/a.pdf"}},
        {"extensions compare exactly", {"PDF"}, std::nullopt, std::nullopt, 10, 0, {"/work/Docs/b.PDF"}},
        {"folder by whole segments", {"pdf", "docx"}, "/work/Docs", std::nullopt, 10, 0,
         {"/work/Docs/c.docx", "/work/Docs/a.pdf"}},
        {"page", {"pdf", "docx"}, std::nullopt, std::nullopt, 2, 1, {"/work/Docs2/d.pdf", "/work/Docs/c.docx"}},
        {"indexed", {"pdf"}, std::nullopt, "indexed", 10, 0, {"/work/Docs/a.pdf"}},
        {"not indexed leaves failures out", {"pdf"}, std::nullopt, "not-indexed", 10, 0, {"/work/Other/e.pdf"}},
        {"error", {"pdf"}, std::nullopt, "error", 10, 0, {"/work/Docs2/d.pdf"}},
        {"unknown state ignored", {"pdf"}, std::nullopt, "pending", 10, 0,
         {"/work/Other/e.pdf", "/work/Docs2/d.pdf", "/work/Docs/a.pdf"}},
    };
    for (const auto& c : cases) {
        auto rows = query_visible_files(*pool_, c.extensions, c.prefix, c.state, c.limit, c.offset);
        ASSERT_TRUE(rows) << c.what << ": " << rows.error().message();
        EXPECT_EQ(paths(*rows), c.expected) << c.what;
    }
}

TEST_F(FileQueriesTest, CountsFollowTheViewAndTheConditions) {
    using lumora::store::count_visible_files;
    // Five of the six files are visible. Three of them are in /work/Docs, and only a.pdf of those
    // has the exact extension pdf.
    EXPECT_EQ(count_visible_files(*pool_, std::nullopt, std::nullopt, std::nullopt).value(), 5);
    EXPECT_EQ(count_visible_files(*pool_, "/work/Docs", std::nullopt, std::nullopt).value(), 3);
    EXPECT_EQ(count_visible_files(*pool_, "/work/Docs", "pdf", std::nullopt).value(), 1);
    EXPECT_EQ(count_visible_files(*pool_, std::nullopt, "pdf", "error").value(), 1);
    // A prefix that ends in the middle of a folder name matches nothing.
    EXPECT_EQ(count_visible_files(*pool_, "/work/Do", std::nullopt, std::nullopt).value(), 0);
    // The counts see the user's current filter.
    lumora::store::ViewManager manager(pool_);
    lumora::store::ViewFilter filter;
    filter.folder_paths = std::vector<std::string>{"/work/Docs2"};
    // The filter is stored as the view in the database, so the count, which is given only the
    // pool, follows it: d.pdf alone is left.
    ASSERT_TRUE(manager.update_visible_files_view(filter));
    EXPECT_EQ(count_visible_files(*pool_, std::nullopt, std::nullopt, std::nullopt).value(), 1);
}

TEST_F(FileQueriesTest, KeywordSearchRanksVisibleFilesAndIgnoresOperators) {
    using lumora::store::search_visible_files;
    // The question leaves one useful word, which occurs in a.pdf, c.docx and d.pdf. The hidden
    // file has it too but must not appear, hence three rows.
    auto rows = search_visible_files(*pool_, "¿Dónde está el presupuesto?", 10);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].path, "/work/Docs/c.docx");  // the word twice in a short text ranks first
    EXPECT_EQ(search_visible_files(*pool_, "presupuesto", 1).value().size(), 1u);
    // These words do occur in b.PDF, yet a query made only of such common words gives an empty
    // result and no error.
    EXPECT_TRUE(search_visible_files(*pool_, "de la el", 10).value().empty());
    // Typed quotes and operators must not reach FTS5 as syntax, where this text would be an error.
    // The match also shows that "reunion" finds "reunión" without its accent.
    EXPECT_EQ(paths(search_visible_files(*pool_, "\"reunion\" AND NOT", 10).value()),
              std::vector<std::string>{"/work/Docs/b.PDF"});
}

// Over many files of skewed words, some of them ignored (outside the view), the search is the first rows of the
// bm25 order of every visible match, whatever the limit.
TEST_F(StoreTest, KeywordSearchOfFilesIsTheBm25OrderOfEveryVisibleMatch) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    const char* words[] = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente", "proyecto", "plazo"};
    // A fixed seed gives the same files on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(3);
    // Index 0 comes up with probability 0.35, index 1 with about 0.23, and so on downwards.
    // "informe" is thus very common and "plazo" rare, which gives the ranking both kinds of word.
    // The modulo below folds larger draws back into the list.
    std::geometric_distribution<int> skew(0.35);
    std::uniform_int_distribution<int> length(2, 30);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int w = length(rng); w > 0; --w) text += std::string(text.empty() ? "" : " ") + words[skew(rng) % 8];
        // Every seventh file is ignored: 429 of the 3000 match the index but must not show up in
        // the results.
        insert_file(*pool, {fmt::format("/work/f{}.txt", i), "txt", 10, 1000 + i, text, i % 7 == 3});
    }
    run(*pool, "INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    struct Case {
        std::string query;
        std::int32_t limit;
    };
    // The limits include -1 for no limit and 0 for no rows. An unknown word finds nothing alone
    // but must not spoil a query that has another word.
    for (const Case& c : {Case{"informe", 20}, Case{"informe curso", 5}, Case{"plazo proyecto", 50},
                          Case{"ventas inexistente", -1}, Case{"reunión", 0}, Case{"inexistente", 20}}) {
        SCOPED_TRACE(fmt::format("'{}', limit {}", c.query, c.limit));
        // The reference result ranks every visible match with no limit, using the same query
        // builder as the search. FTS5 gives better matches a lower bm25 value, so ascending order
        // puts the best first.
        auto full = pool->acquire().value()->fetch_all(
            "SELECT f.path, bm25(files_fts) AS score FROM VisibleIndexedFiles f JOIN files_fts ON f.id = "
            "files_fts.rowid WHERE files_fts MATCH ? ORDER BY score, f.id",
            {lumora::store::build_fts_or_query(c.query)});
        ASSERT_TRUE(full) << full.error().message();
        std::vector<std::pair<std::string, double>> expected;
        for (const auto& row : *full) {
            expected.emplace_back(*row.get<std::string>("path"), *row.get<double>("score"));
        }
        // A negative limit leaves the reference list whole. It is tested first because -1 has no
        // meaning as an unsigned size.
        if (c.limit >= 0 && expected.size() > static_cast<std::size_t>(c.limit)) expected.resize(c.limit);
        auto found = lumora::store::search_visible_files(*pool, c.query, c.limit);
        ASSERT_TRUE(found) << found.error().message();
        ASSERT_EQ(found->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Rows of equal score may come in either order.
            if ((*found)[i].path == expected[i].first) continue;
            // When the paths differ at a place, the file found must still be in the expected list
            // with the score that belongs to this place. The small tolerance allows for rounding.
            const auto same = std::ranges::find_if(expected, [&](const auto& e) {
                return e.first == (*found)[i].path && std::abs(e.second - expected[i].second) < 1e-9;
            });
            EXPECT_NE(same, expected.end()) << "place " << i << ": " << (*found)[i].path;
        }
    }
}

TEST_F(FileQueriesTest, RowsByIdIncludeHiddenFilesOnce) {
    // One id is given twice and 9999 does not exist, so four ids must give two rows. The ignored
    // file is included: a lookup by id does not go through the visible view.
    const std::vector<std::int64_t> wanted = {ids_[5], ids_[2], ids_[5], 9999};
    auto rows = lumora::store::get_files_by_ids(*pool_, wanted);
    ASSERT_TRUE(rows);
    std::vector<std::string> found = paths(*rows);
    // The order of the rows is not part of what is checked here, so the paths are sorted, and the
    // hidden row is picked below from either place.
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::string>{"/work/Docs/c.docx", "/work/Docs/hidden.pdf"}));
    const auto& hidden = (*rows)[0].path == "/work/Docs/hidden.pdf" ? (*rows)[0] : (*rows)[1];
    EXPECT_EQ(hidden.text_excerpt, "presupuesto oculto");
    EXPECT_EQ(hidden.needs_embedding, true);
    EXPECT_EQ(hidden.embedding_error, std::nullopt);
    EXPECT_TRUE(lumora::store::get_files_by_ids(*pool_, {}).value().empty());
}

// Before the pipeline's first set-up the indexing columns do not exist yet; the file list still reads.
TEST_F(StoreTest, FileRowsReadBeforeTheIndexingColumnsExist) {
    // The pipeline set-up is left out on purpose, so the table lacks the columns that it adds.
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    const std::vector<std::int64_t> ids = {insert_file(*pool, {"/x/a.txt", "txt", 1, 1, "hola", false})};
    auto rows = lumora::store::get_files_by_ids(*pool, ids);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    // A column that does not exist reads as an absent value. After the set-up, the same field is
    // true for a new file, as the test above shows.
    EXPECT_EQ((*rows)[0].needs_embedding, std::nullopt);
    EXPECT_EQ((*rows)[0].text_excerpt, "hola");
    const std::vector<std::string> extensions = {"txt"};
    EXPECT_EQ(lumora::store::query_visible_files(*pool, extensions, std::nullopt, std::nullopt, 10, 0).value().size(),
              1u);
}

TEST_F(FileQueriesTest, DeletingRetrievalRowsKeepsTheFileRowsAndOtherFiles) {
    write_file_chunks(0, 3);
    write_file_chunks(1, 2);
    ASSERT_EQ(retrieval_rows_of(0), 9);
    // The second file has no chunks, so the call must also cope with an id that has nothing to
    // delete.
    const std::vector<std::int64_t> ids = {ids_[0], ids_[4]};
    ASSERT_TRUE(lumora::store::delete_files_by_ids(*pool_, ids));
    EXPECT_EQ(retrieval_rows_of(0), 0);
    // Two chunks in three tables make 6 rows, untouched by the deletion of the other file's 9.
    EXPECT_EQ(retrieval_rows_of(1), 6);
    // Only retrieval rows go: despite the function's name, all six file rows stay.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files"), 6);
    EXPECT_TRUE(lumora::store::delete_files_by_ids(*pool_, {}));
}

TEST_F(FileQueriesTest, PathFiltersDeleteFilesOutsideTheFoldersWithTheirRetrievalRows) {
    write_file_chunks(3, 2);  // /work/Docs2/d.pdf, outside /work/Docs
    write_file_chunks(0, 2);
    const std::vector<std::string> folders = {"/work/Docs"};
    const std::vector<std::string> keep_paths = {"/work/Other/e.pdf"};
    auto result = lumora::store::build_path_filters(*pool_, folders, keep_paths);
    ASSERT_TRUE(result) << result.error().message();
    // Only d.pdf is removed. e.pdf is outside the folder too but is kept by its own path, and the
    // hidden file stays because it is inside the folder. The result holds the number of files
    // deleted and their paths.
    EXPECT_EQ(result->first, 1u);
    EXPECT_EQ(result->second, std::vector<std::string>{"/work/Docs2/d.pdf"});
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files"), 5);
    // The two rows left belong to a.pdf, in the embedding table and in the vector table alike.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_embeddings"), 2);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_vec_embeddings"), 2);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_fts WHERE content_id = '/work/Docs2/d.pdf'"), 0);
    // The file's words are gone from the files' full-text index.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'otro'"), 0);

    const std::vector<std::string> none;
    // With no folders and no paths there is no filter, which means that nothing is deleted, not
    // that every file is outside.
    EXPECT_EQ(lumora::store::build_path_filters(*pool_, none, none).value().first, 0u);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files"), 5);
}

TEST_F(FileQueriesTest, PathFiltersTakeFolderNamesLiterally) {
    // In a LIKE pattern, "_" stands for any one character and "%" for any run of them. Taken so,
    // these names would cover /work/Docs and /work/Other and save their files. Taken literally
    // they match no folder, so all six files go, the hidden one included.
    const std::vector<std::string> folders = {"/work/Doc_", "/work/Ot%"};
    auto result = lumora::store::build_path_filters(*pool_, folders, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, 6u);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files"), 0);
}

TEST(RepeatSqlPlaceholder, GivesOnePlaceholderPerValue) {
    // The result is a list of separate marks, not a joined string, so the separator is left to the
    // caller.
    EXPECT_EQ(lumora::store::repeat_sql_placeholder(3), (std::vector<std::string>{"?", "?", "?"}));
    EXPECT_TRUE(lumora::store::repeat_sql_placeholder(0).empty());
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

TEST(FileRowJson, EveryKeyInOrderWithAbsentValuesAsNull) {
    lumora::store::FileRow row;
    row.id = 7;
    // The quotes in the path and name must come out escaped in the JSON.
    row.path = "/docs/a \"b\".pdf";
    row.name = "a \"b\".pdf";
    row.ext = "pdf";
    // An explicit false has to be written as false, which keeps it apart from the fields left
    // unset, written as null.
    row.has_embeddings = false;
    row.indexing_time_ms = 12;
    // The record is compared as one string, so a renamed, moved or omitted key fails the test as
    // well as a wrong value.
    EXPECT_EQ(core::json::write_record(row),
              R"({"id":7,"path":"/docs/a \"b\".pdf","name":"a \"b\".pdf","ext":"pdf","size_bytes":null,)"
              R"("mime":null,"folder":null,"onedrive_root":null,"modified_at":null,"created_at":null,"hash":null,)"
              R"("text_excerpt":null,"excerpt_method":null,"has_embeddings":false,"needs_embedding":null,)"
              R"("embedding_error":null,"indexing_time_ms":12,"embedding_time_ms":null})");
}

}  // namespace
}  // namespace store_test
