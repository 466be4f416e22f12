// What every storage back-end shares: the batch `store`, the error texts, the registry, the reading of source-type
// texts; and the local files store (the one with deleted rows, ignore marks and embedding errors).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_sync_item.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "store/storage_backend.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using namespace lumora::store;
using core::Json;

// Each test gets its own database with the pipeline columns added. The backend and the raw SQL
// helpers share one pool, so a test can write through `files_` and check the columns directly.
class FilesStorageTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        // open_schema gives null after reporting a failure. A fatal check in SetUp keeps the test
        // body from running, so the tests use `pool_` without checking it again.
        ASSERT_TRUE(pool_);
        ASSERT_TRUE(ensure_pipeline_schema(*pool_));
        files_ = std::make_shared<FilesStorage>(pool_);
    }

    static FakeItem file(std::string path, std::optional<std::string> text, Json extra = Json::object()) {
        // For a path without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path
        // becomes the name. The folder stays "/docs" whatever the path says.
        Json meta = {{"path", path},        {"name", path.substr(path.rfind('/') + 1)},
                     {"ext", "txt"},        {"size_bytes", 10},
                     {"folder", "/docs"},   {"onedrive_root", "raiz"},
                     {"text_excerpt", "ex"}, {"indexing_time_ms", 7}};
        // Merged last, so a key in `extra` replaces the default of the same name; a test passes a
        // JSON null this way to take the excerpt out.
        meta.update(extra);
        FakeItem item(path, meta, std::move(text), "nombre");
        item.times(100, 200);
        return item;
    }

    std::shared_ptr<DbPool> pool_;
    std::shared_ptr<FilesStorage> files_;
};

TEST_F(StoreTest, UnknownSourceTypeTextsReadAsLocalFileAndAreLogged) {
    // The match is exact: another case ("email") or a trailing space ("Email ") is already an
    // unknown text. "Calendar" is known even though the registry test finds no backend for it.
    const std::pair<std::string_view, SourceType> cases[] = {
        {"OneDriveFile", SourceType::OneDriveFile}, {"Email", SourceType::Email},   {"email", SourceType::LocalFile},
        {"Email ", SourceType::LocalFile},          {"", SourceType::LocalFile},   {"Calendar", SourceType::Calendar},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(source_type_from_text(text), type) << text;
    }
    // One warning for each of the three texts that fall back: "email", "Email " and the empty one.
    // The count covers the whole log file, so the same warning written earlier to that file would
    // change it.
    EXPECT_EQ(count_log_lines({"WARN", "Unknown source type", "read as LocalFile"}), 3u);
}

TEST(StorageErrors, TextsNameTheSourceAndId) {
    EXPECT_EQ(content_not_found(SourceType::LocalFile, "/a.txt").message(), "Content not found: LocalFile /a.txt");
    EXPECT_EQ(duplicate_content(SourceType::Email, "m").message(), "Duplicate content: Email m");
    EXPECT_EQ(backend_not_available(SourceType::Calendar).message(), "Storage backend not available for Calendar");
    EXPECT_EQ(invalid_content("x").message(), "Invalid content: x");
    EXPECT_EQ(storage_serialization_error("x").message(), "Serialization error: x");
    EXPECT_EQ(migration_required("x").message(), "Migration required: x");
    EXPECT_EQ(storage_database_error(core::Error("locked")).message(), "Database error: locked");
}

// A basis is a digest of a few bytes whatever the columns hold; columns whose text only moves across a boundary, or
// a NULL against an empty text, never give the same one, and a row read back gives the one its values were bound as.
TEST(RowBasis, IsAFixedSizeDigestThatKeepsColumnBoundariesAndNullApart) {
    using storage_detail::row_basis;
    // One MiB of text, to show that the digest's 32 bytes don't grow with the input; no columns at
    // all also give 32.
    const std::string long_text(1 << 20, 'x');
    EXPECT_EQ(row_basis({long_text, "asunto"}).size(), 32u);
    EXPECT_EQ(row_basis({}).size(), 32u);
    // Each pair would collide under a simpler encoding: "ab" + "c" and "a" + "bc" both join to
    // "abc", a NULL could pass for an empty text, and a trailing empty column could vanish. "1:a"
    // is a value that itself looks like a length mark.
    const std::vector<std::pair<std::string, std::string>> different = {
        {row_basis({"ab", "c"}), row_basis({"a", "bc"})},
        {row_basis({std::nullopt}), row_basis({""})},
        {row_basis({"", std::nullopt}), row_basis({std::nullopt, ""})},
        {row_basis({"1:a"}), row_basis({"a", std::nullopt})},
        {row_basis({"a"}), row_basis({"a", ""})},
    };
    for (std::size_t i = 0; i < different.size(); ++i) EXPECT_NE(different[i].first, different[i].second) << i;
    // A row built by hand, with one value of each kind the comparison needs: text, NULL, integer
    // and empty text. The integer 7 must give the same basis as the bound text "7", or a row read
    // back would seem changed.
    const Row row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "c", "d"}),
                  {Value{std::string("texto")}, Value{}, Value{std::int64_t{7}}, Value{std::string()}});
    const std::vector<std::size_t> columns{0, 1, 2, 3};
    EXPECT_EQ(row_basis(row, columns), row_basis({"texto", std::nullopt, "7", ""}));
    // Column order is part of the basis: here the NULL comes before "texto", so the same four
    // values give another digest.
    const std::vector<std::size_t> reordered{1, 0, 2, 3};
    EXPECT_NE(row_basis(row, reordered), row_basis({"texto", std::nullopt, "7", ""}));
}

TEST_F(FilesStorageTest, RegistryFindsTheLastBackendRegisteredForASourceType) {
    StorageRegistry registry;
    EXPECT_EQ(registry.find_storage_backend(SourceType::LocalFile), nullptr);
    auto first = std::make_shared<FilesStorage>(pool_);
    auto second = std::make_shared<FilesStorage>(pool_);
    registry.register_storage_backend(first);
    // A backend of another type registered between the two shows that replacing goes by source
    // type, not by position.
    registry.register_storage_backend(std::make_shared<OneDriveStorage>(pool_));
    registry.register_storage_backend(second);
    EXPECT_EQ(registry.find_storage_backend(SourceType::LocalFile), second);
    // Only the local variable still owns `first`; a registry that merely hid the older backend
    // behind the newer would leave the count at 2.
    EXPECT_EQ(first.use_count(), 1);  // released by the registry
    EXPECT_NE(registry.find_storage_backend(SourceType::OneDriveFile), nullptr);
    EXPECT_EQ(registry.find_storage_backend(SourceType::Calendar), nullptr);
}

TEST_F(FilesStorageTest, StoreKeepsGoingPastAFailedItemAndSortsCreatedFromUpdated) {
    EXPECT_EQ(files_->store({}).created.size(), 0u);
    // The failing item stands in the middle, so the result for c.txt proves that the batch went on
    // after the error.
    std::vector<FakeItem> list = {file("/docs/a.txt", "texto a"),
                                  FakeItem("/docs/sin-nombre.txt", Json::object(), std::string("x")),  // name NOT NULL
                                  file("/docs/c.txt", std::nullopt)};
    // Only the item is marked as an update; the table has no row for c.txt yet. It must still be
    // listed under `updated`, so the sorting follows the item's mark and not what the database
    // held.
    list[2].update();
    const auto items = items_of(std::move(list));
    const auto result = files_->store(items);
    ASSERT_EQ(result.created.size(), 1u);
    EXPECT_EQ(result.created[0].content_id, "/docs/a.txt");
    ASSERT_EQ(result.updated.size(), 1u);
    EXPECT_EQ(result.updated[0].content_id, "/docs/c.txt");
    EXPECT_TRUE(result.deleted.empty());
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].key, "/docs/sin-nombre.txt");
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with". Whatever follows the column name in the message is left open.
    EXPECT_EQ(result.failed[0].error.rfind("Database error: NOT NULL constraint failed: files.name", 0), 0u)
        << result.failed[0].error;
    EXPECT_EQ(result.failed[0].source_type, SourceType::LocalFile);
    // Only the item with text asks for embeddings.
    ASSERT_EQ(result.embedding_jobs.size(), 1u);
    // The job carries the row id given by this same store call, and its basis is taken over the
    // embedded text alone, so a change of name or times would not alter it.
    EXPECT_EQ(result.embedding_jobs[0], (EmbeddingJob{"/docs/a.txt", "contenedor", "texto a",
                                                      result.created[0].local_id, 0, SourceType::LocalFile, "nombre",
                                                      storage_detail::row_basis({"texto a"})}));
}

TEST_F(FilesStorageTest, UpsertInsertsThenUpdatesInPlace) {
    const auto first = files_->upsert(file("/docs/a.txt", "texto"));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->needs_embedding);
    EXPECT_EQ(first->title, "nombre");
    EXPECT_EQ(first->parent, "contenedor");
    // All the column checks sit in one WHERE clause: the count is 1 only if every one of them
    // holds for the single row.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files WHERE needs_embedding = 1 AND has_embeddings = 0 AND "
                             "sync_state = 'synced' AND embedding_error IS NULL AND created_at = 100 AND "
                             "modified_at = 200 AND onedrive_root = 'raiz' AND indexing_time_ms = 7"),
              1);
    // Both marks are set between the two upserts, since the next one must be seen to keep them:
    // `ignored` as the user's choice, `has_embeddings` because the text is the same.
    ASSERT_TRUE(files_->set_ignored("/docs/a.txt", true));
    ASSERT_TRUE(files_->mark_embedded_by_id(first->local_id));

    // Same text again: the embeddings stay valid. The user's ignore mark survives a re-index.
    auto again = file("/docs/a.txt", "texto", {{"onedrive_root", "otra"}, {"indexing_time_ms", 9}});
    // Both times differ from the first 100 and 200, so the query can tell them apart: created_at
    // must stay 100 while modified_at moves to 600. The changed root and indexing time must
    // likewise lose to the first values.
    again.times(500, 600);
    const auto second = files_->upsert(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->local_id, first->local_id);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files WHERE created_at = 100 AND modified_at = 600 AND "
                             "onedrive_root = 'raiz' AND indexing_time_ms = 7 AND ignored = 1 AND has_embeddings = 1"),
              1);

    // Changed text: the old embeddings no longer count, so the file is pending even if the job is lost.
    ASSERT_TRUE(files_->set_ignored("/docs/a.txt", false));
    ASSERT_TRUE(files_->upsert(file("/docs/a.txt", "texto nuevo")));
    EXPECT_EQ(scalar(*pool_, "SELECT has_embeddings FROM files"), 0);
    // No job is run or passed on here; the row alone has to bring the file back, with the new
    // text.
    const auto pending = files_->pending_embeddings(10).value();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].text, "texto nuevo");
}

TEST_F(FilesStorageTest, EmbeddingErrorFollowsTheExtractionMethodWhenThereIsNoText) {
    // Text, extraction method, expected error. What follows "error: " is appended, so "error:
    // timeout" ends as "Extraction failed: timeout", while an empty remainder leaves the plain
    // "Extraction failed". The prefix is case sensitive, a method that is not a string gives no
    // error, and a file with text gets none whatever the method says.
    const std::tuple<std::optional<std::string>, Json, std::optional<std::string>> cases[] = {
        {std::nullopt, "pdf-image-only", "PDF contains only images (no extractable text)"},
        {std::nullopt, "pdf-crashed", "Extraction failed: PDF caused a crash"},
        {std::nullopt, "pdf-unreadable", "Extraction failed: PDF could not be read"},
        {std::nullopt, "vision_error", "Image processing failed"},
        {std::nullopt, "error", "Extraction failed"},
        {std::nullopt, "error: timeout", "Extraction failed: timeout"},
        {std::nullopt, "error: El archivo es demasiado grande para leerlo",
         "Extraction failed: El archivo es demasiado grande para leerlo"},
        {std::nullopt, "error: ", "Extraction failed"},
        {std::nullopt, "skipped: File too large: 60.00 MB > 50 MB limit", "File too large: 60.00 MB > 50 MB limit"},
        {std::nullopt, "ERROR: timeout", std::nullopt},
        {std::nullopt, 5, std::nullopt},
        {std::string("texto"), "pdf-image-only", std::nullopt},
    };
    int n = 0;
    for (const auto& [text, method, error] : cases) {
        // A new path for each case makes every upsert an insert, so no error is carried over from
        // the case before.
        const std::string path = "/docs/f" + std::to_string(n++) + ".pdf";
        ASSERT_TRUE(files_->upsert(file(path, text, {{"excerpt_method", method}})));
        auto c = pool_->acquire().value();
        const auto row = c->fetch_one("SELECT embedding_error, needs_embedding FROM files WHERE path = ?", {path}).value();
        // `value()` unwraps the outcome of the read; the optional inside it is the column, where
        // NULL means no error.
        EXPECT_EQ(row.get<std::optional<std::string>>("embedding_error").value(), error) << method.dump();
        EXPECT_EQ(row.get<std::int64_t>("needs_embedding").value(), text ? 1 : 0);
    }
}

TEST_F(FilesStorageTest, PendingRetiresRowsWithoutTextAndSkipsFailedAndDeletedOnes) {
    for (int i = 0; i < 10; ++i) {
        const std::string path = "/docs/p" + std::to_string(i) + ".txt";
        // The first three files get no excerpt either, so once their embedding content is cleared
        // below there is no text left to fall back on.
        ASSERT_TRUE(files_->upsert(file(path, "texto", {{"text_excerpt", i < 3 ? Json() : Json("ex")}})));
        if (i < 3) {
            // Written past the backend: the upsert had marked the row as needing embeddings, and
            // now it does so without any text.
            run(*pool_, "UPDATE files SET embedding_content = NULL WHERE path = '" + path + "'");
        }
    }
    // This call also writes: it returns the 7 rows with text and clears needs_embedding on the
    // other 3, which the next query sees. The second call must give the same 7.
    EXPECT_EQ(files_->pending_embeddings(10).value().size(), 7u);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files WHERE needs_embedding = 0"), 3);
    EXPECT_EQ(files_->pending_embeddings(10).value().size(), 7u);

    const auto id = [&](std::string_view name) {
        return scalar(*pool_, std::string("SELECT id FROM files WHERE name = '") + std::string(name) + "'");
    };
    // One row each for a failed embedding, a remote deletion and a local one: 7 pending less 3
    // leaves 4.
    ASSERT_TRUE(files_->mark_embedding_failed(id("p3.txt"), "modelo roto"));
    ASSERT_TRUE(files_->mark_deleted_remote("/docs/p4.txt"));
    ASSERT_TRUE(files_->mark_deleted_local("/docs/p5.txt"));
    EXPECT_EQ(files_->pending_embeddings(10).value().size(), 4u);
    EXPECT_EQ(text_scalar(*pool_, "SELECT embedding_error FROM files WHERE name = 'p3.txt'"), "modelo roto");

    CountFilter filter;
    EXPECT_EQ(files_->count(filter).value(), 9);  // remote deletions counted, the local one not
    filter.include_deleted = true;
    EXPECT_EQ(files_->count(filter).value(), 10);
}

TEST_F(FilesStorageTest, DeletionsReadTheRowFirstAndReportMissingOnes) {
    const auto stored = files_->upsert(file("/docs/a.txt", std::nullopt)).value();
    // The outer value is the outcome of the read, the inner one the optional content, empty for a
    // path without a row.
    const auto content = files_->get_content("/docs/a.txt").value().value();
    EXPECT_EQ(content.content, "ex");  // no embedding content: the excerpt
    EXPECT_EQ(content.parent, "/docs");

    // The returned content is the row as it was before the mark, so a caller can still use what
    // the deletion hides.
    const auto before = files_->mark_deleted_remote("/docs/a.txt").value();
    EXPECT_EQ(before, content);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files WHERE sync_state = 'deleted_remote' AND deleted_at IS NOT "
                             "NULL"),
              1);
    ASSERT_TRUE(files_->restore("/docs/a.txt"));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files WHERE sync_state = 'synced' AND deleted_at IS NULL"), 1);

    const auto missing = files_->remove("/docs/none.txt");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(StorageError::ContentNotFound));
    EXPECT_EQ(missing.error().message(), "Content not found: LocalFile /docs/none.txt");
    EXPECT_EQ(files_->mark_deleted_remote_by_id(999).error().message(), "Content not found: LocalFile 999");
    // Unlike the deletions, these marks count a path without a row as success.
    for (auto result : {files_->set_ignored("/none", true), files_->restore("/none"), files_->mark_embedded("/none")}) {
        EXPECT_TRUE(result);
    }
    EXPECT_TRUE(files_->exists("/docs/a.txt").value());
    // Removing gives back the content of the row it deletes; its id must be the one the upsert
    // returned, and afterwards the path is gone.
    EXPECT_EQ(files_->remove("/docs/a.txt").value().local_id, stored.local_id);
    EXPECT_FALSE(files_->exists("/docs/a.txt").value());
}

}  // namespace
}  // namespace store_test
