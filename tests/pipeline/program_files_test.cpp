// Indexing a configured folder never reads the program's own files into the index, whatever name they are given
// there: the files are recorded as failed with the reason, and the folder's other files are indexed as usual.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "pipeline_fixture.h"

namespace {

using namespace lumora;
using sync::IntegrationKind;

// A word the key holds and nothing else in the test does, so that any copy of the key's bytes can be searched for.
constexpr std::string_view kKeyWord = "zqxclaveprivadazqx";

class ProgramFiles : public pipeline_test::PipelineTest {
protected:
    // Rows of the index (files, their full-text index, chunks and the chunks' full-text index) holding `word`.
    std::int64_t rows_holding(std::string_view word) {
        const std::string like = "'%" + std::string(word) + "%'";
        const std::string match = "'" + std::string(word) + "'";
        return scalar("SELECT COUNT(*) FROM files WHERE text_excerpt LIKE " + like + " OR embedding_content LIKE " +
                      like) +
               scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH " + match) +
               scalar("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text LIKE " + like) +
               scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH " + match);
    }
    std::string method_of(const std::filesystem::path& path) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto row = (*connection)->fetch_optional(
            "SELECT COALESCE(excerpt_method, '') || '|' || COALESCE(text_excerpt, '<null>') AS m FROM files "
            "WHERE path = ?",
            {path.string()});
        EXPECT_TRUE(row);
        if (!row || !*row) return "<no row>";
        return (*row)->get<std::string>("m").value_or("<unreadable>");
    }
};

TEST_F(ProgramFiles, HardLinksAndFifosInAConfiguredFolderAreRecordedAsFailedAndNeverIndexed) {
    const auto key = data() / "protection.key";
    ASSERT_TRUE(testing_support::write_file(key, "clave " + std::string(kKeyWord) + " 0123456789abcdef\n"));
    ASSERT_EQ(::link(key.c_str(), (folder() / "notes.txt").c_str()), 0);
    ASSERT_EQ(::link((data() / "lumora.db").c_str(), (folder() / "copia.txt").c_str()), 0);
    write("informe.txt", "Informe trimestral de ventas.");

    auto coordinator = this->coordinator();
    auto first = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(first) << first.error().message();
    // Checked before the FIFO below, which a reader by name would wait on for ever.
    ASSERT_EQ(rows_holding(kKeyWord), 0);
    EXPECT_EQ(method_of(folder() / "notes.txt"), "error: refused: one of the program's own files|<null>");
    EXPECT_EQ(method_of(folder() / "copia.txt"), "error: refused: one of the program's own files|<null>");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE embedding_error IS NOT NULL AND name IN ('notes.txt', "
                     "'copia.txt')"),
              2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE name = 'informe.txt' AND has_embeddings = 1"), 1);
    EXPECT_EQ(rows_holding("trimestral"), 4);

    // A FIFO made after the first walk, reported by the watcher: no file of the index, as for the walk.
    const auto fifo = folder() / "tubo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    queue_->queue_created(folder(), fifo);
    auto second = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(method_of(fifo), "<no row>");
    EXPECT_EQ(rows_holding(kKeyWord), 0);
}

}  // namespace
