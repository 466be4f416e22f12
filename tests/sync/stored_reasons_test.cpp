// What the index stores for files that give no text: the extraction method, whether embedding is pending, and the
// reason of a failure. The files screen words each stored value, so a file without text must not read as pending
// or as failed, and a failure must keep its own reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/concurrency/cancellation_token.h"
#include "store/files_storage.h"
#include "sync_fixture.h"

namespace {

using namespace lumora::sync;

class StoredReasons : public sync_test::SyncTest {
protected:
    // Documents without text and an Excel 95 workbook, made by the extraction tests' generator.
    void write_generated() {
        const auto generator = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                               "test-data" / "extract" / "generate.py";
        const auto command = "/usr/bin/python3 '" + generator.string() + "' '" + folder().string() + "' --without-text";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    struct Row {
        std::string method;
        std::int64_t needs_embedding = -1;
        std::optional<std::string> error;
    };

    Row stored_row(const std::filesystem::path& path) {
        auto connection = pool_->acquire();
        auto row = (*connection)->fetch_optional(
            "SELECT excerpt_method, needs_embedding, embedding_error FROM files WHERE path = ?", {path.string()});
        EXPECT_TRUE(row && *row) << path;
        if (!row || !*row) return {};
        return Row{(*row)->get<std::optional<std::string>>("excerpt_method")->value_or(""),
                   *(*row)->get<std::int64_t>("needs_embedding"),
                   *(*row)->get<std::optional<std::string>>("embedding_error")};
    }
};

TEST_F(StoredReasons, FilesWithoutTextAreStoredAsSuchAndFailuresKeepTheirReason) {
    write_generated();
    write("vacio.txt", "");
    write("datos.bin", "\x01\x02\x03");
    std::string words;
    while (words.size() < 1572864) words += "informe de ventas ";
    write("grande.txt", words.substr(0, 1572864));
    const std::string excel95 = "Excel 5.0/95 workbooks are not supported; only Excel 97 and later";
    const struct {
        const char* name;
        std::uint32_t limit_mb;
        std::string method;
        std::optional<std::string> error;  // absent: none, so the file is not pending and has not failed
    } cases[] = {
        {"vacio.txt", 0, "empty-file", std::nullopt},
        {"plantilla.pptx", 0, "pptx-no-slides", std::nullopt},
        {"vacio.xlsx", 0, "spreadsheet-empty", std::nullopt},
        {"datos.bin", 0, "unsupported-format", std::nullopt},
        {"excel95.xls", 0, "error: " + excel95, "Extraction failed: " + excel95},
        {"excel95-renamed.xls", 0, "error: " + excel95, "Extraction failed: " + excel95},
        {"grande.txt", 1, "skipped: File too large: 1.50 MB > 1 MB limit", "File too large: 1.50 MB > 1 MB limit"},
    };
    lumora::store::FilesStorage storage(pool_);
    for (const auto& c : cases) {
        const auto path = folder() / c.name;
        auto provider = this->provider();
        provider->max_file_size_mb = c.limit_mb;
        const std::vector<DiscoveredItem> items{DiscoveredItem{std::nullopt, path.string(), folder().string(),
                                                               folder().string(), std::nullopt, ChangeKind::New}};
        auto built = provider->process(items, std::make_shared<SyncProgress>(), core::CancellationToken());
        ASSERT_TRUE(built && built->size() == 1u) << c.name;
        const auto& item = static_cast<const FileItem&>(*(*built)[0]);
        EXPECT_EQ(item.embedding_text(), std::nullopt) << c.name;
        ASSERT_TRUE(storage.upsert(item)) << c.name;
        const auto row = stored_row(path);
        EXPECT_EQ(row.method, c.method) << c.name;
        EXPECT_EQ(row.needs_embedding, 0) << c.name;
        EXPECT_EQ(row.error, c.error) << c.name;
    }
}

}  // namespace
