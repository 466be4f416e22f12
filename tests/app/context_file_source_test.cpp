// Pinned OneDrive files reach the model as their own content: the application's source downloads them from the
// loopback Graph peer with the session's token and extracts the text; pictures are handed on as files.
#include <gtest/gtest.h>

#include "auth/token_provider.h"
#include "chat/commands/context_items.h"
#include "startup/context_file_source.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/graph_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;

TEST(GraphContextFileSourceTest, PinnedDriveFilesAreDownloadedAndRead) {
    testing_support::TempDir dir("lumora-app-context-files");
    store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    auto pool = store::DbPool::open(options).value();
    ASSERT_TRUE(store::initialize_schema(*pool));
    ASSERT_TRUE(store::ensure_pipeline_schema(*pool));
    {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute(
            "INSERT INTO onedrive_files (remote_id, name, remote_path, size_bytes, modified_at, text_excerpt, web_url) "
            "VALUES ('f1', 'notas.txt', '/Docs/notas.txt', 40, '2024-05-01T10:00:00Z', 'resumen viejo', 'https://x/1'), "
            "('p1', 'foto.png', '/Docs/foto.png', 3, '2024-05-01T10:00:00Z', NULL, 'https://x/2')"));
    }
    testing_support::GraphPeer peer;
    peer.raw("/me/drive/items/f1/content", testing_support::ScriptedResponse::text("Presupuesto final: 1200 euros"));
    peer.raw("/me/drive/items/p1/content", testing_support::ScriptedResponse::text("PNG"));
    const auto temp = dir / "onedrive_temp";
    app::GraphContextFileSource source(std::make_shared<auth::StaticTokenProvider>(peer.token()), temp, [&] {
        graph::GraphClientOptions o;
        o.base_url = peer.base_url();
        return core::Result<graph::GraphClientOptions>(o);
    });

    const auto items = chat::fetch_context_items(*pool, &source, {{"f1", "onedrive"}, {"p1", "onedrive"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].content.find("Presupuesto final: 1200 euros"), std::string::npos) << items[0].content;
    EXPECT_EQ(items[0].content.find("resumen viejo"), std::string::npos) << items[0].content;
    ASSERT_TRUE(items[1].local_path);
    EXPECT_TRUE(std::filesystem::exists(*items[1].local_path));
    EXPECT_EQ(std::filesystem::path(*items[1].local_path).parent_path(), temp);
    // The text file's copy is gone once read; only the picture's remains.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp)) ++left;
    EXPECT_EQ(left, 1u);
}

}  // namespace
