// The OneDrive provider against a drive on the loopback Graph peer, through the pipeline's run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "sync/m365/onedrive_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

std::string drive_file(std::string id, std::string name, std::string parent_path, std::string modified, int size = 40) {
    return core::Json{{"id", id},
                      {"name", name},
                      {"size", size},
                      {"lastModifiedDateTime", modified},
                      {"createdDateTime", "2026-01-01T00:00:00Z"},
                      {"webUrl", "https://onedrive.example/" + id},
                      {"file", {{"mimeType", "text/plain"}}},
                      {"parentReference", {{"id", "folder-1"}, {"path", parent_path}}}}
        .dump();
}

class OneDriveProviderTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"),
                drive_file("f2", "notas.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"),
                drive_file("big", "video.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z", 5 * 1024 * 1024)});
        for (auto [id, text] : {std::pair{"f1", "Informe de ventas del trimestre"}, {"f2", "Notas de la reunión"}}) {
            peer_.server().route("GET", fmt::format("/v1.0/me/drive/items/{}/content", id),
                                 testing_support::ScriptedResponse::text(text));
        }
    }
    void script(const std::vector<std::string>& files) {
        std::string array = "[";
        for (std::size_t i = 0; i < files.size(); ++i) array += (i ? "," : "") + files[i];
        peer_.pages("/me/drive/items/folder-1/children", {array + "]"});
    }
    std::shared_ptr<sync::OneDriveProvider> provider() {
        config::OneDriveSyncConfig config;
        config.max_file_size_mb = 1;
        config::OneDriveSyncedFolder folder;
        folder.id = "folder-1";
        folder.path = "/Documentos";
        folder.name = "Documentos";
        config.synced_folders = {folder};
        sync::ExtractionContext extraction;
        extraction.blocking_pool = blocking_.get();
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                graph_options());
        return std::make_shared<sync::OneDriveProvider>(pool_, graph, config, dir_.path() / "onedrive_temp", extraction);
    }
    pipeline::PipelineResult sync_drive() {
        auto c = coordinator();
        c->register_provider(provider());
        auto result = c->coordinator_run(sync::IntegrationKind::OneDrive);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
};

TEST_F(OneDriveProviderTest, FilesAreDownloadedExtractedStoredAndTheirCopiesRemoved) {
    const auto result = sync_drive();
    EXPECT_EQ(result.items_synced, 2u);  // the file above the size limit is left out
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE text_excerpt LIKE '%Informe de ventas%'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path = '/drive/root:/Documentos/notas.txt'"), 1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile'"), 0);
    std::size_t left = 0;
    if (std::filesystem::exists(dir_.path() / "onedrive_temp")) {
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path() / "onedrive_temp")) ++left;
    }
    EXPECT_EQ(left, 0u);
    auto again = provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::OneDrive),
                                      core::CancellationToken::never());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->new_items.empty());
    EXPECT_EQ(again->unchanged_count, 2u);
}

TEST_F(OneDriveProviderTest, AFailedWalkDeletesNothingAndACompleteOneDeletesWhatIsGone) {
    sync_drive();
    peer_.fail("/me/drive/items/folder-1/children", 503);
    auto failed = provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::OneDrive),
                                       core::CancellationToken::never());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->deleted_items.empty());
    EXPECT_EQ(failed->skipped.size(), 1u);

    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-02T10:00:00Z")});
    auto listed = provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::OneDrive),
                                       core::CancellationToken::never());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->deleted_items.size(), 1u);
    EXPECT_EQ(listed->deleted_items[0].key, "f2");
    ASSERT_EQ(listed->updated_items.size(), 1u);
    EXPECT_EQ(listed->updated_items[0].key, "f1");
}

}  // namespace
}  // namespace m365_test
