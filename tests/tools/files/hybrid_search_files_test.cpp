// search_files over a real hybrid search: chunks merged per file, the folder by whole segments, files removed from
// the index left out, and the pipeline summary in the answer.
#include <map>

#include <gtest/gtest.h>

#include "embeddings/byte_tokenizer.h"
#include "embeddings/embedding_processor.h"
#include "embeddings/index_fixture.h"
#include "paths/path_policy.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "tools/files/files_service.h"

// Requests are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace file_tools_test {
namespace {

using lumora::store::SourceType;
using lumora::tools::SearchFilesRequest;

// An index with its embedding pipeline and a files service that searches it. Member order matters:
// each initializer uses members declared above it, and destruction runs backwards, so the
// temporary directory goes last, after the members that use the database in it.
struct HybridFiles {
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool = embeddings_test::open_index(dir);
    std::shared_ptr<embeddings_test::WordGenerator> generator = std::make_shared<embeddings_test::WordGenerator>();
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    lumora::embeddings::EmbeddingProcessor processor{
        nullptr, pool,
        std::make_shared<lumora::embeddings::SmartChunker>(std::make_shared<embeddings_test::ByteTokenizer>()),
        generator, blocking, lumora::embeddings::EmbeddingConfig{}};
    std::shared_ptr<lumora::tools::files::FilesService> files;

    HybridFiles() {
        lumora::tools::files::FilesServiceOptions options;
        options.pool = pool;
        // Search gets the same pool and word generator as the processor, so queries and stored
        // chunks are embedded in the same way and their vectors can be compared.
        options.hybrid_search = std::make_shared<lumora::search::HybridSearch>(
            pool, std::make_shared<lumora::store::UnifiedStore>(pool), generator, nullptr);
        options.has_embeddings = true;
        options.paths = std::make_shared<lumora::paths::PathPolicy>(lumora::paths::PathRoots{});
        files = std::make_shared<lumora::tools::files::FilesService>(options);
    }

    // Stores a local file as a row and as embedded chunks tied to that row's id. The file need not
    // exist on disk. The path must contain a slash, which splits "/docs/a.txt" into the folder
    // "/docs" and the name "a.txt".
    std::int64_t add(const std::string& path, const std::string& text, bool ignored = false) {
        std::int64_t id = 0;
        {
            // The inner block hands the connection back before the embedding starts, since the
            // processor works on the same pool.
            auto connection = pool->acquire();
            const auto slash = path.rfind('/');
            auto row = (*connection)->execute(
                "INSERT INTO files (path, name, ext, folder, ignored) VALUES (?, ?, 'txt', ?, ?)",
                {path, path.substr(slash + 1), path.substr(0, slash), ignored ? 1 : 0});
            EXPECT_TRUE(row);
            id = row->last_insert_rowid;
        }
        // Embeds within the call instead of queueing, so the text can be searched as soon as this
        // returns.
        auto done = processor.embed_content_immediately(path, text, id, SourceType::LocalFile);
        EXPECT_TRUE(done) << done.error().chain();
        return id;
    }
};

TEST(HybridSearchFiles, ChunksAreMergedPerFileAndHiddenOrOutsideFilesLeftOut) {
    HybridFiles h;
    std::string long_text;
    // Forty repeats of a 60-character sentence make 2400 characters, meant to yield several chunks
    // that all match the query and must still come back as one file.
    for (int i = 0; i < 40; ++i) long_text += "informe trimestral de ventas con tablas y cifras del norte. ";
    h.add("/docs/a.txt", long_text);
    // Its text matches the query as well as the others do, so the ignored flag is the reason for
    // its absence.
    h.add("/docs/quitado.txt", "informe trimestral de ventas eliminado del indice", true);
    // "/docs2" begins with the characters of "/docs", so a plain prefix test on the folder would
    // let this file into the second search.
    h.add("/docs2/b.txt", "informe trimestral de ventas de otra carpeta");

    auto all = core::Json::parse(h.files->search_files(SearchFilesRequest{.query = "informe trimestral"}, core::CancellationToken::never()));
    std::vector<std::string> paths;
    for (const auto& file : all["files"]) paths.push_back(file["file_path"]);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/docs/a.txt"), 1) << all.dump(2);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/docs/quitado.txt"), 0) << all.dump(2);
    ASSERT_TRUE(all["pipeline_metadata"].is_object()) << all.dump(2);
    // The summary counts files after merging, so it must agree with the number of results and not
    // with the number of chunks.
    EXPECT_EQ(all["pipeline_metadata"]["unique_files"], all["count"]);
    EXPECT_EQ(all["mode"], "hybrid");

    auto in_docs = core::Json::parse(h.files->search_files(
        SearchFilesRequest{.query = "informe trimestral", .folder = "/docs"}, core::CancellationToken::never()));
    for (const auto& file : in_docs["files"]) EXPECT_EQ(file["file_path"], "/docs/a.txt") << in_docs.dump(2);
}

// A OneDrive hit's preview (a citation's excerpt) is the document's words, not the lines that name the file for the
// model nor the extractor's frame, whichever of its chunks was found: one holding only the lines naming the file
// (found by its name) gives the start of the file's words.
TEST(HybridSearchFiles, AOneDriveHitsPreviewIsTheDocumentsWords) {
    HybridFiles h;
    // The OneDrive table and its columns have to be in place before the rows below are inserted.
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*h.pool));
    struct Case {
        std::string remote_id;
        std::string name;
        std::string excerpt;
        std::string indexed;  // as embedded; the stored naming lines and excerpt when empty
        std::string query;
        std::string preview;
    };
    const std::string body = "Las ventas del trimestre crecieron un doce por ciento en la region norte.";
    const std::string frame =
        "<!-- Lumora-data: format=markdown-with-pages, method=docx -->\n# Contrato marco.docx\n\n"
        "**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n## Contenido del Documento\n\n";
    const std::string words = "La obra se entrega en junio y la garantia cubre dos anualidades completas.";
    const std::string page = "### Página 1\n\n" + words;
    // The two queries on the third document reach it in different ways. "marco" occurs in its name
    // and in the frame's title but not in its words, while "garantia anualidades" occurs in the
    // words alone. Both expect the same preview, which also leaves out the page heading.
    const std::vector<Case> cases = {
        {"drive-1", "Informe trimestral.docx", body, "", "ventas trimestre", body},
        {"drive-2", "Resumen trimestral.docx", body,
         "Archivo: Resumen trimestral.docx\n\nUbicacion: OneDrive/drive/root:/Documents/Resumen trimestral.docx\n\n" + body,
         "ventas trimestre", body},
        // Cut at its headings: the naming lines and comment, the heading block, then the content.
        {"drive-3", "Contrato marco.docx", frame + page, "", "marco", words},
        {"drive-3", "Contrato marco.docx", frame + page, "", "garantia anualidades", words},
    };
    std::map<std::string, bool> stored;
    for (const auto& c : cases) {
        // Two cases share a document, which must be inserted and embedded once. Looking up a new
        // id in the map creates it as false, so the first case gets through.
        if (stored[c.remote_id]) continue;
        stored[c.remote_id] = true;
        const std::string path = "/drive/root:/Documents/" + c.name;
        std::int64_t id = 0;
        {
            auto connection = h.pool->acquire();
            auto row = (*connection)->execute(
                "INSERT INTO onedrive_files (remote_id, name, remote_path, text_excerpt, modified_at) VALUES (?, ?, ?, ?, ?)",
                {c.remote_id, c.name, path, c.excerpt, "2026-01-02T03:04:05Z"});
            ASSERT_TRUE(row) << row.error().message();
            id = row->last_insert_rowid;
        }
        // Without a text of its own, a case is embedded as the store's function composes it from
        // name, path and excerpt, so the test follows that format if it changes.
        const std::string indexed = c.indexed.empty() ? lumora::store::onedrive_indexed_text(c.name, path, c.excerpt) : c.indexed;
        // Remote files are embedded under their remote id, where local ones use the path; the row
        // id links the chunks to the table in both.
        auto done = h.processor.embed_content_immediately(c.remote_id, indexed, id, SourceType::OneDriveFile);
        ASSERT_TRUE(done) << done.error().chain();
    }
    // A second loop, so that all documents are stored before the first query and each search has
    // to pick among them.
    for (const auto& c : cases) {
        auto found = core::Json::parse(h.files->search_files(SearchFilesRequest{.query = c.query, .source = "onedrive"},
                                                             core::CancellationToken::never()));
        // Without this flag a search that missed the document would pass, as no preview would be
        // compared.
        bool seen = false;
        for (const auto& file : found["files"]) {
            // Other documents may match too, for example "ventas trimestre" fits the first two,
            // which have the same body; each case judges its own file.
            if (file["file_name"] != c.name) continue;
            seen = true;
            ASSERT_TRUE(file["preview"].is_string()) << c.query << found.dump(2);
            EXPECT_EQ(file["preview"], c.preview) << c.query << found.dump(2);
        }
        EXPECT_TRUE(seen) << c.query << found.dump(2);
    }
}

}  // namespace
}  // namespace file_tools_test
