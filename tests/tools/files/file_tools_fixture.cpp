/*
 * Sets up the world the file tool tests run in: folders under a temporary directory, a path
 * policy, an index database and the services built on them. Construction goes from the bottom up,
 * because the policy needs the folders, the files service needs policy and pool, and the hub needs
 * the finished services. Tests then add rows through the same pool that the files service holds,
 * call a service, and read its answer through the JSON helper, which turns a malformed answer into
 * a test failure instead of an exception.
 */
#include "file_tools_fixture.h"

#include <gtest/gtest.h>

#include "core/concurrency/blocking_pool.h"
#include "extract/extract_text.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"

namespace file_tools_test {

namespace fs = std::filesystem;

FileToolsFixture::FileToolsFixture() {
    fs::create_directories(docs());
    fs::create_directories(product());
    fs::create_directories(outside());
    // Copied into a local so that the callback captures the path by value and holds no pointer to
    // the fixture.
    const fs::path configured = docs();
    policy = lumora::paths::PathPolicy::for_product(product(), tmp.path() / "home",
                                                    [configured] { return std::vector<fs::path>{configured}; });
    lumora::store::DbPoolOptions options;
    options.database_file = product() / "lumora.db";
    pool = lumora::store::init_database(options).value();
    EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*pool));

    lumora::tools::files::FilesServiceOptions files_options;
    files_options.pool = pool;
    files_options.paths = policy;
    files_options.extraction.containment = lumora::extract::Containment::InProcess;
    files = std::make_shared<lumora::tools::files::FilesService>(files_options);
    filesystem = std::make_shared<lumora::tools::filesystem::FilesystemService>(policy);
    lumora::tools::shell::ShellServiceOptions shell_options;
    shell_options.paths = policy;
    shell = std::make_shared<lumora::tools::shell::ShellService>(shell_options);

    // Static because the handles take a bare address: one pool serves the hubs of all fixtures and
    // outlives each of them.
    static core::BlockingPool blocking;
    lumora::tools::InternalServerHandles handles;
    handles.files = files;
    handles.filesystem = filesystem;
    handles.shellexec = shell;
    handles.blocking_pool = &blocking;
    hub = lumora::tools::build_internal_servers(
        handles, std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
}

void FileToolsFixture::sql(const std::string& statement) {
    auto conn = pool->acquire();
    // ASSERT leaves the function at once, which gtest allows only where the return type is void;
    // index_file returns an id and so uses EXPECT.
    ASSERT_TRUE(conn);
    auto done = (*conn)->execute(statement);
    ASSERT_TRUE(done) << done.error().message() << "\n" << statement;
}

std::int64_t FileToolsFixture::index_file(const fs::path& path, const std::string& excerpt, std::int64_t modified_at) {
    auto conn = pool->acquire();
    EXPECT_TRUE(conn);
    // The index keeps the extension without its dot, "a.pdf" giving "pdf". The empty case is
    // tested first because substr(1) on an empty string throws.
    const std::string ext = path.extension().string().empty() ? "" : path.extension().string().substr(1);
    std::error_code ec;
    const auto size = static_cast<std::int64_t>(fs::file_size(path, ec));
    auto done = (*conn)->execute(
        "INSERT INTO files (path, name, ext, size_bytes, folder, modified_at, text_excerpt, has_embeddings) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, 0)",
        {lumora::store::Param(path.string()), lumora::store::Param(path.filename().string()),
         lumora::store::Param(ext), lumora::store::Param(ec ? std::int64_t{0} : size),
         lumora::store::Param(path.parent_path().string()), lumora::store::Param(modified_at),
         lumora::store::Param(excerpt)});
    EXPECT_TRUE(done) << done.error().message();
    auto id = (*conn)->fetch_int("SELECT id FROM files WHERE path = ?", {lumora::store::Param(path.string())});
    // The FTS5 rebuild command recreates the full-text index from its content, so the new row can
    // be found by the next search.
    EXPECT_TRUE((*conn)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
    return id.value_or(0);
}

core::Json FileToolsFixture::parse(const std::string& text) const {
    try {
        return core::Json::parse(text);
    } catch (...) {
        ADD_FAILURE() << "not JSON: " << text;
        return core::Json();
    }
}

}  // namespace file_tools_test
