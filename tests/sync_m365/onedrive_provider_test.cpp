// The OneDrive provider against a drive on the loopback Graph peer, through the pipeline's run.
#include <gtest/gtest.h>

#include <functional>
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
    std::shared_ptr<sync::OneDriveProvider> provider(sync::OneDriveWalkBounds bounds = {},
                                                     std::size_t max_listing_pages = 1000) {
        config::OneDriveSyncConfig config;
        config.max_file_size_mb = 1;
        config::OneDriveSyncedFolder folder;
        folder.id = "folder-1";
        folder.path = "/Documentos";
        folder.name = "Documentos";
        config.synced_folders = {folder};
        sync::ExtractionContext extraction;
        extraction.blocking_pool = blocking_.get();
        auto options = graph_options();
        options.max_listing_pages = max_listing_pages;
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                options);
        return std::make_shared<sync::OneDriveProvider>(pool_, graph, config, dir_.path() / "onedrive_temp", extraction,
                                                        nullptr, bounds);
    }
    pipeline::PipelineResult sync_drive(std::shared_ptr<sync::OneDriveProvider> with = nullptr) {
        auto c = coordinator();
        c->register_provider(with ? with : provider());
        auto result = c->coordinator_run(sync::IntegrationKind::OneDrive);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
};

// The extracted text is headed by the file's own name, not by the name of its downloaded copy ("ctx_<id>_…"),
// which would otherwise reach search excerpts and citations.
TEST_F(OneDriveProviderTest, TheExtractedTextIsHeadedWithTheFilesOwnName) {
    script({drive_file("c1", "ventas trimestre.csv", "/drive/root:/Documentos", "2026-12-01T10:00:00Z")});
    peer_.server().route("GET", "/v1.0/me/drive/items/c1/content",
                         testing_support::ScriptedResponse::text("mes,total\nenero,10\nfebrero,12\n"));
    EXPECT_EQ(sync_drive().items_synced, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE text_excerpt LIKE '%# ventas trimestre.csv%'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE instr(text_excerpt, 'ctx_') > 0"), 0);
}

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

// A walk that stopped before its end (a page linking back to itself, the page cap of a listing, the item cap of a
// walk) says nothing about the files it did not reach: nothing is deleted, and the run reports the folder.
TEST_F(OneDriveProviderTest, AnUnfinishedWalkDeletesNothingAndIsReported) {
    const std::string only_f1 = "[" + drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z") + "]";
    const std::string f2 = drive_file("f2", "notas.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z");
    struct Case {
        std::string name;
        std::function<void()> script;
        sync::OneDriveWalkBounds bounds;
        std::size_t max_pages;
    };
    const std::vector<Case> cases = {
        {"page linking to itself", [&] { peer_.self_linking_page("/me/drive/items/folder-1/children", only_f1); }, {}, 1000},
        {"page cap", [&] { peer_.pages("/me/drive/items/folder-1/children", {only_f1, "[" + f2 + "]"}); }, {}, 1},
        {"walk cap", [&] { peer_.pages("/me/drive/items/folder-1/children", {"[" + drive_file("f1", "informe.txt",
                               "/drive/root:/Documentos", "2026-12-01T10:00:00Z") + "," + f2 + "]"}); },
         {.max_items = 1}, 1000},
    };
    sync_drive();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        const auto result = sync_drive(provider(c.bounds, c.max_pages));
        EXPECT_EQ(result.items_deleted, 0u);
        EXPECT_EQ(result.items_skipped, 1u);
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_TRUE(result.skipped[0].starts_with("Folder:Documentos: ")) << result.skipped[0];
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    }
    // A complete listing still deletes what is gone.
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z")});
    EXPECT_EQ(sync_drive().items_deleted, 1u);
}

// After the first walk a folder is read through its change link: later runs ask for the changes only, follow
// removals, and walk the folder again only when the service no longer knows the link.
TEST_F(OneDriveProviderTest, LaterRunsReadTheChangeLinkAndWalkOnlyWhenItIsGone) {
    const std::string delta = peer_.base_url() + "/me/drive/items/folder-1/delta";
    peer_.server().route("GET", "/v1.0/me/drive/items/folder-1/delta", [delta](const testing_support::RecordedRequest& r) {
        core::Json body = {{"value", core::Json::array()}};
        if (r.query.find("token=latest") != std::string::npos) {
            body["@odata.deltaLink"] = delta + "?token=t1";
        } else if (r.query.find("token=t1") != std::string::npos) {
            // Delta entries name their parent by id only; a removed one may come without its name.
            body["value"] = core::Json::array({{{"id", "f1"},
                                                {"name", "informe.txt"},
                                                {"size", 40},
                                                {"lastModifiedDateTime", "2026-12-05T10:00:00Z"},
                                                {"file", {{"mimeType", "text/plain"}}},
                                                {"parentReference", {{"id", "folder-1"}}}},
                                               {{"id", "f2"}, {"deleted", {{"state", "deleted"}}}}});
            body["@odata.deltaLink"] = delta + "?token=t2";
        } else {
            return testing_support::ScriptedResponse::json(testing_support::odata_error("resyncRequired", "gone"), 410);
        }
        return testing_support::ScriptedResponse::json(body.dump());
    });
    const auto walks = [&] {
        std::size_t n = 0;
        for (const auto& r : peer_.requests()) n += r.path == "/v1.0/me/drive/items/folder-1/children" ? 1 : 0;
        return n;
    };

    sync_drive();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    const auto first_walks = walks();
    EXPECT_GT(first_walks, 0u);

    peer_.fail("/me/drive/items/folder-1/children", 503);  // a walk now would fail the folder
    const auto changed = sync_drive();
    EXPECT_EQ(walks(), first_walks);
    EXPECT_EQ(changed.items_skipped, 0u);
    EXPECT_EQ(changed.items_deleted, 1u);
    EXPECT_EQ(changed.items_synced, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f2'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f1' AND remote_path = "
                     "'/drive/root:/Documentos/informe.txt'"),
              1);

    // The link is gone: the folder is walked again, and nothing that is still there is deleted.
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-05T10:00:00Z")});
    const auto walked = sync_drive();
    EXPECT_GT(walks(), first_walks);
    EXPECT_EQ(walked.items_deleted, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 1);
}

// Delta entries carry their parent's id only. A file moved out of the synchronised folder comes back with a parent
// the folder does not hold, and a folder moved out comes alone (its files are not listed): both leave the index at
// that run. A new file below a new sub-folder is placed by the folder's entry, wherever it comes in the answer.
TEST_F(OneDriveProviderTest, FilesMovedOutOfTheFolderLeaveAtTheNextChangeRead) {
    const core::Json sub = {{"id", "sub-1"},
                            {"name", "Informes"},
                            {"folder", {{"childCount", 1}}},
                            {"parentReference", {{"id", "folder-1"}, {"path", "/drive/root:/Documentos"}}}};
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"),
            drive_file("f2", "notas.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"), sub.dump()});
    core::Json f3 = core::Json::parse(drive_file("f3", "anual.txt", "/drive/root:/Documentos/Informes", "2026-12-01T10:00:00Z"));
    f3["parentReference"]["id"] = "sub-1";
    peer_.pages("/me/drive/items/sub-1/children", {"[" + f3.dump() + "]"});
    for (auto [id, text] : {std::pair{"f3", "Informe anual"}, {"f4", "Documento nuevo"}}) {
        peer_.server().route("GET", fmt::format("/v1.0/me/drive/items/{}/content", id),
                             testing_support::ScriptedResponse::text(text));
    }
    const std::string delta = peer_.base_url() + "/me/drive/items/folder-1/delta";
    peer_.server().route("GET", "/v1.0/me/drive/items/folder-1/delta", [delta](const testing_support::RecordedRequest& r) {
        core::Json body = {{"value", core::Json::array()}, {"@odata.deltaLink", delta + "?token=t2"}};
        if (r.query.find("token=latest") != std::string::npos) {
            body["@odata.deltaLink"] = delta + "?token=t1";
        } else if (r.query.find("token=t1") != std::string::npos) {
            const core::Json moved_file = {{"id", "f1"},
                                           {"name", "informe.txt"},
                                           {"size", 40},
                                           {"lastModifiedDateTime", "2026-12-01T10:00:00Z"},
                                           {"file", {{"mimeType", "text/plain"}}},
                                           {"parentReference", {{"id", "archive"}}}};
            const core::Json moved_folder = {{"id", "sub-1"},
                                             {"name", "Informes"},
                                             {"folder", {{"childCount", 1}}},
                                             {"parentReference", {{"id", "archive"}}}};
            const core::Json new_file = {{"id", "f4"},
                                         {"name", "nuevo.txt"},
                                         {"size", 40},
                                         {"lastModifiedDateTime", "2026-12-06T10:00:00Z"},
                                         {"file", {{"mimeType", "text/plain"}}},
                                         {"parentReference", {{"id", "sub-2"}}}};
            const core::Json new_folder = {{"id", "sub-2"},
                                           {"name", "Nueva"},
                                           {"folder", {{"childCount", 1}}},
                                           {"parentReference", {{"id", "folder-1"}}}};
            body["value"] = core::Json::array({moved_file, moved_folder, new_file, new_folder});
        }
        return testing_support::ScriptedResponse::json(body.dump());
    });

    sync_drive();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 3);
    const auto changed = sync_drive();
    EXPECT_EQ(changed.items_deleted, 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id IN ('f1', 'f3')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile' AND content_id IN "
                     "('f1', 'f3')"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f2'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f4' AND remote_path = "
                     "'/drive/root:/Documentos/Nueva/nuevo.txt'"),
              1);
}

}  // namespace
}  // namespace m365_test
