// Re-embedding one indexed file through the command table as the files view calls it, over a real database in a
// temporary folder and the pipeline's own storage back-end and embedding processor (a generator that gives every
// chunk a fixed unit vector).
#include "core/concurrency/blocking_pool.h"
#include "embeddings/smart_chunker.h"
#include "file_commands_fixture.h"
#include "files_pipeline_host.h"
#include "pipeline/pipeline_host.h"
#include "store/files_storage.h"
#include "support/unit_embedder.h"

namespace commands_test {
namespace {

using namespace lumora;

class ReembedGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                      const core::CancellationToken&) override {
        if (fail) return core::fail("model unavailable");
        if (during) during();
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, unit()});
        }
        return out;
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return unit(); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return unit(); }
    std::uint64_t dimension() const override { return 384; }
    std::atomic<bool> fail{false};
    std::function<void()> during;  // run inside each call, before the vectors are made

private:
    static embeddings::Vector unit() {
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        return v;
    }
};

class FileReembedCommandsTest : public FileCommandsFixture {
protected:
    FileReembedCommandsTest() {
        host = make_files_pipeline_host({db, generator, blocking, &pool, [this] {
                                             auto guard = config_lock.acquire(core::CancellationToken::never());
                                             return config;
                                         }});
    }
    ~FileReembedCommandsTest() override { host->stop(); }

    // An indexed file under `files_dir` with one stale chunk, marked ignored.
    std::string indexed(std::string_view name, std::string_view text) {
        const auto path = write_file(name, text).string();
        add_file(path, files_dir.string(), "txt", 1, ", ignored, has_embeddings", ", 1, 1");
        run(fmt::format("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, "
                        "vector) VALUES ('{}', 'LocalFile', 1, 0, 'viejo', x'00')",
                        path));
        return path;
    }
    std::int64_t chunks_of(const std::string& path) {
        return count(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '{}'", path));
    }

    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    std::shared_ptr<ReembedGenerator> generator = std::make_shared<ReembedGenerator>();
    std::shared_ptr<pipeline::PipelineHost> host;
};

TEST_F(FileReembedCommandsTest, ReextractsAndReplacesTheChunksOfAnIgnoredFile) {
    install_model_files();
    context.pipeline = host;
    const auto path = indexed("nota.txt", "Texto nuevo del informe trimestral con cifras de ventas.");
    const auto answer = value("regenerate_file_embeddings", {{"filePath", path}});
    ASSERT_TRUE(answer.at("chunks_generated").get<std::int64_t>() >= 1) << answer.dump();
    const auto chunks = answer.at("chunks_generated").get<std::int64_t>();
    EXPECT_EQ(answer.dump(), fmt::format(R"({{"success":true,"chunks_generated":{0},"message":"Archivo re-extraído y {0} )"
                                         R"(chunks generados exitosamente","reextracted":true}})",
                                         chunks));
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text = 'viejo'")), 0);
    EXPECT_EQ(chunks_of(path), chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), chunks);
    // The same row, kept under its root folder, visible again and marked embedded.
    for (const auto& condition : {std::string("ignored = 0"), std::string("has_embeddings = 1"),
                                   std::string("needs_embedding = 0"), fmt::format("folder = '{}'", files_dir.string())}) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = 1 AND " + condition), 1) << condition;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'trimestral'"), 1);
    ASSERT_EQ(sink.named("file-embeddings-updated").size(), 1u);
    EXPECT_EQ(sink.named("file-embeddings-updated")[0].payload, (core::Json{{"file_id", 1}, {"file_path", path}}));
}

TEST_F(FileReembedCommandsTest, AnEmptyFileLosesItsOldChunksAndReportsNone) {
    install_model_files();
    context.pipeline = host;
    const auto path = indexed("vacio.txt", "");
    const auto answer = value("regenerate_file_embeddings", {{"filePath", path}});
    EXPECT_EQ(answer.at("chunks_generated"), 0);
    EXPECT_EQ(answer.at("message"), "Archivo re-extraído y 0 chunks generados exitosamente");
    EXPECT_EQ(chunks_of(path), 0);
}

TEST_F(FileReembedCommandsTest, RefusalsLeaveTheIndexAsItWas) {
    const auto path = indexed("nota.txt", "contenido");
    const auto unindexed = write_file("suelto.txt", "contenido").string();
    const auto gone = files_dir / "borrado.txt";
    add_file(gone.string(), files_dir.string(), "txt", 1);
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", path}}), "Embedding model not installed");
    install_model_files();
    context.pipeline = host;
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", unindexed}}), "File not found in database");
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", gone.string()}}), "File does not exist on disk");
    // Compared byte for byte with the stored path.
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", files_dir.string() + "//nota.txt"}}),
              "File not found in database");
    EXPECT_EQ(chunks_of(path), 1);
    generator->fail = true;
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", path}}).rfind("Failed to generate embeddings: ", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = 1 AND needs_embedding = 1"), 1);
    EXPECT_TRUE(sink.named("file-embeddings-updated").empty());
}

// The chunks of a file's current text stay until new ones replace them, so a regeneration that cannot finish never
// leaves the file marked embedded without chunks; one whose file changed meanwhile says so and stores nothing.
TEST_F(FileReembedCommandsTest, ARegenerationThatCannotFinishLeavesTheFileWithItsChunksOrPending) {
    install_model_files();
    context.pipeline = host;
    const auto path = indexed("nota.txt", "Informe trimestral con las cifras de ventas de la región.");
    const auto first = value("regenerate_file_embeddings", {{"filePath", path}});
    const auto chunks = first.at("chunks_generated").get<std::int64_t>();
    ASSERT_GE(chunks, 1) << first.dump();

    // The same text again, the model down: the chunks and the mark it had.
    generator->fail = true;
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", path}}).rfind("Failed to generate embeddings: ", 0), 0u);
    EXPECT_EQ(chunks_of(path), chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = 1 AND has_embeddings = 1"), 1);

    // Rewritten by another writer while its chunks are embedded: an error, the old chunks, and no embedded mark.
    generator->fail = false;
    run("UPDATE files SET has_embeddings = 0, needs_embedding = 1 WHERE id = 1");
    generator->during = [this] { run("UPDATE files SET embedding_content = 'otro texto' WHERE id = 1"); };
    EXPECT_EQ(error("regenerate_file_embeddings", {{"filePath", path}}),
              "El archivo cambió mientras se regeneraban sus embeddings; se volverán a generar en breve.");
    EXPECT_EQ(chunks_of(path), chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = 1 AND has_embeddings = 0 AND needs_embedding = 1"), 1);
    EXPECT_EQ(sink.named("file-embeddings-updated").size(), 1u);
}

}  // namespace
}  // namespace commands_test
