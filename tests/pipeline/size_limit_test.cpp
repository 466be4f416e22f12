// A file over its folder's size limit is indexed as a row that says why it was not read, the run counts it as
// skipped, and the run after the limit is raised or the file shrinks indexes it like any other.
#include <gtest/gtest.h>

#include "pipeline_fixture.h"

namespace {

using namespace lumora;
using sync::IntegrationKind;

class SizeLimit : public pipeline_test::PipelineTest {
protected:
    // The folder's files with a limit of `limit_mb` MiB, as the program registers them before each run.
    void register_with_limit(pipeline::PipelineCoordinator& coordinator, std::uint32_t limit_mb) {
        auto provider = files_provider();
        provider->folders[0].filters.max_file_size_mb = limit_mb;
        coordinator.register_provider(provider);
    }
    // "error|excerpt|embedded" of the file's row: what the files screen reads.
    std::string state_of(const std::filesystem::path& path) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto row = (*connection)->fetch_optional(
            "SELECT COALESCE(embedding_error, '-') || '|' || (CASE WHEN text_excerpt IS NULL THEN 'no text' ELSE "
            "'text' END) || '|' || COALESCE(has_embeddings, 0) AS s FROM files WHERE path = ?",
            {path.string()});
        EXPECT_TRUE(row);
        if (!row || !*row) return "<no row>";
        return (*row)->get<std::string>("s").value_or("<unreadable>");
    }
    std::int64_t chunks_of(const std::filesystem::path& path) {
        return scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '" + path.string() + "'");
    }
    pipeline::PipelineResult run_files(pipeline::PipelineCoordinator& coordinator) {
        auto result = coordinator.coordinator_run(IntegrationKind::Files);
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : pipeline::PipelineResult{};
    }
};

// Words, not one long run of a letter, which a tokenizer takes far longer over than any real text.
std::string words_of_size(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "informe de ventas ";
    text.resize(bytes);
    return text;
}

TEST_F(SizeLimit, AnOverSizeFileGetsItsRowAndReasonUntilItFits) {
    const auto big = write("grande.txt", words_of_size(1572864));
    const auto small = write("informe.txt", "Informe trimestral de ventas.");
    auto coordinator = this->coordinator();
    register_with_limit(*coordinator, 1);
    const std::string reason = "File too large: 1.50 MB > 1 MB limit";

    auto first = run_files(*coordinator);
    EXPECT_EQ(first.items_skipped, 1u);
    EXPECT_EQ(first.skipped, std::vector<std::string>{big.string() + ": " + reason});
    EXPECT_EQ(state_of(big), reason + "|no text|0");
    EXPECT_EQ(scalar("SELECT size_bytes FROM files WHERE name = 'grande.txt'"), 1572864);
    EXPECT_EQ(state_of(small), "-|text|1");

    // A run with nothing new still counts it, and changes nothing.
    auto second = run_files(*coordinator);
    EXPECT_EQ(second.items_skipped, 1u);
    EXPECT_EQ(second.items_synced, 0u);
    EXPECT_EQ(state_of(big), reason + "|no text|0");

    // The limit raised in the settings: the next run reads and embeds it.
    register_with_limit(*coordinator, 2);
    auto raised = run_files(*coordinator);
    EXPECT_EQ(raised.items_skipped, 0u);
    EXPECT_EQ(state_of(big), "-|text|1");
    EXPECT_GT(chunks_of(big), 0);

    // Grown past the limit: recorded again with the new size, and its old text no longer found.
    ASSERT_TRUE(testing_support::write_file(big, words_of_size(2621440)));
    queue_->queue_modified(folder(), big);
    auto grown = run_files(*coordinator);
    EXPECT_EQ(grown.items_skipped, 1u);
    EXPECT_EQ(state_of(big), "File too large: 2.50 MB > 2 MB limit|no text|0");
    EXPECT_EQ(chunks_of(big), 0);

    // Shrunk below it: indexed normally.
    ASSERT_TRUE(testing_support::write_file(big, "Ahora es un archivo corto."));
    queue_->queue_modified(folder(), big);
    auto shrunk = run_files(*coordinator);
    EXPECT_EQ(shrunk.items_skipped, 0u);
    EXPECT_EQ(state_of(big), "-|text|1");
}

}  // namespace
