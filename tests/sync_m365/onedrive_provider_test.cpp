// The OneDrive provider against a drive on the loopback Graph peer, through the pipeline's run.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "sync/m365/onedrive_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

std::string drive_file(std::string id, std::string name, std::string parent_path, std::string modified, int size = 40,
                       std::string mime = "text/plain") {
    return core::Json{{"id", id},
                      {"name", name},
                      {"size", size},
                      {"lastModifiedDateTime", modified},
                      {"createdDateTime", "2026-01-01T00:00:00Z"},
                      {"webUrl", "https://onedrive.example/" + id},
                      {"file", {{"mimeType", mime}}},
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
                                                     std::size_t max_listing_pages = 1000,
                                                     std::vector<config::OneDriveSyncedFolder> more_folders = {}) {
        config::OneDriveSyncConfig config;
        config.max_file_size_mb = 1;
        config::OneDriveSyncedFolder folder;
        folder.id = "folder-1";
        folder.path = "/Documentos";
        folder.name = "Documentos";
        config.synced_folders = {folder};
        config.synced_folders.insert(config.synced_folders.end(), more_folders.begin(), more_folders.end());
        sync::ExtractionContext extraction;
        extraction.blocking_pool = blocking_.get();
        auto options = graph_options();
        options.max_listing_pages = max_listing_pages;
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                options);
        return std::make_shared<sync::OneDriveProvider>(pool_, graph, config, dir_.path() / "onedrive_temp", extraction,
                                                        nullptr, bounds);
    }
    core::Result<pipeline::PipelineResult> run(std::shared_ptr<sync::OneDriveProvider> with) {
        auto c = coordinator();
        c->register_provider(with ? with : provider());
        return c->coordinator_run(sync::IntegrationKind::OneDrive);
    }
    pipeline::PipelineResult sync_drive(std::shared_ptr<sync::OneDriveProvider> with = nullptr) {
        auto result = run(std::move(with));
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
    // The error of a run expected to fail ("" when it did not).
    std::string failed_sync(std::shared_ptr<sync::OneDriveProvider> with) {
        auto result = run(std::move(with));
        EXPECT_FALSE(result);
        return result ? std::string() : result.error().chain();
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

// A file without an extension is read by the type the service gives it: plain text is indexed, other types are not
// guessed at.
TEST_F(OneDriveProviderTest, AFileWithoutAnExtensionIsReadByTheServicesType) {
    struct Case {
        const char* id;
        const char* name;
        const char* mime;
        bool indexed;
    };
    const Case cases[] = {{"plain", "LEEME", "text/plain", true},
                          {"charset", "NOTAS", "Text/Plain; charset=utf-8", true},
                          {"binary", "volcado", "application/octet-stream", false}};
    std::vector<std::string> files;
    for (const auto& c : cases) {
        files.push_back(drive_file(c.id, c.name, "/drive/root:/Documentos", "2026-12-01T10:00:00Z", 40, c.mime));
        peer_.server().route("GET", fmt::format("/v1.0/me/drive/items/{}/content", c.id),
                             testing_support::ScriptedResponse::text("Instrucciones de instalación del equipo"));
    }
    script(files);
    sync_drive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = '{}' AND name = '{}' AND "
                                     "text_excerpt LIKE '%Instrucciones%' AND has_embeddings = 1",
                                     c.id, c.name)),
                  c.indexed ? 1 : 0);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE instr(text_excerpt, '.txt') > 0"), 0);
}

// The chosen folder deleted at the service: its listing answers 404 and so does the folder itself. Its files leave
// the index with their chunks and the run says the folder no longer exists; a folder still there whose listing
// failed keeps its files, and as it was the only one chosen, the run synced nothing and fails.
TEST_F(OneDriveProviderTest, AChosenFolderDeletedAtTheServiceLeavesTheIndex) {
    struct Case {
        const char* name;
        int folder_status;  // the answer for the folder itself
        std::int64_t files_left;
        const char* said;
    };
    const Case cases[] = {
        {"still there", 200, 2, "Graph API returned error: 404 Not Found"},
        {"deleted", 404, 0,
         "Folder:Documentos: The chosen folder no longer exists in OneDrive; choose the folders to synchronise again "
         "in the settings"},
    };
    sync_drive();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    ASSERT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile'"), 0);
    peer_.raw("/me/drive/items/folder-1/children",
              ScriptedResponse::json(testing_support::odata_error("itemNotFound", "Item not found"), 404));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.raw("/me/drive/items/folder-1", c.folder_status == 200
                                                   ? ScriptedResponse::json(R"({"id":"folder-1"})")
                                                   : ScriptedResponse::json(testing_support::odata_error(
                                                                                "itemNotFound", "Item not found"),
                                                                            404));
        if (c.folder_status == 200) {
            EXPECT_NE(failed_sync(nullptr).find(c.said), std::string::npos);
        } else {
            const auto result = sync_drive();
            ASSERT_EQ(result.skipped.size(), 1u);
            EXPECT_TRUE(result.skipped[0].starts_with(c.said)) << result.skipped[0];
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), c.files_left);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile'") > 0,
                  c.files_left > 0);
    }
    EXPECT_EQ(index_faults(), "");
}

// A chosen folder deleted at the service leaves the saved choice and its name is kept for the settings to say it is
// gone; a folder the user took out meanwhile is neither dropped again nor said to be gone.
TEST_F(OneDriveProviderTest, AChosenFolderDeletedAtTheServiceLeavesTheSettings) {
    const auto folder_of = [](std::string id, std::string name) {
        config::OneDriveSyncedFolder folder;
        folder.id = std::move(id);
        folder.path = "/" + name;
        folder.name = std::move(name);
        return folder;
    };
    const auto documents = folder_of("folder-1", "Documentos"), photos = folder_of("folder-2", "Fotos");
    struct Case {
        const char* name;
        std::vector<config::OneDriveSyncedFolder> settings_at_the_end;  // the settings when the run ends
        std::vector<std::string> gone;
    };
    const Case cases[] = {{"still chosen", {documents, photos}, {"Documentos"}},
                          {"taken out meanwhile", {photos}, {}}};
    peer_.pages("/me/drive/items/folder-2/children", {"[]"});
    peer_.raw("/me/drive/items/folder-1/children",
              ScriptedResponse::json(testing_support::odata_error("itemNotFound", "Item not found"), 404));
    peer_.raw("/me/drive/items/folder-1",
              ScriptedResponse::json(testing_support::odata_error("itemNotFound", "Item not found"), 404));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config::OneDriveSyncConfig settings;
        settings.synced_folders = c.settings_at_the_end;
        config::OneDriveSyncConfig chosen;
        chosen.synced_folders = {documents, photos};
        sync::ExtractionContext extraction;
        extraction.blocking_pool = blocking_.get();
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                graph_options());
        int kept = 0;
        const auto result = sync_drive(std::make_shared<sync::OneDriveProvider>(
            pool_, graph, chosen, dir_.path() / "onedrive_temp", extraction, nullptr, sync::OneDriveWalkBounds{},
            sync::RunOwner{}, sync::DriveFoldersMoved{}, std::nullopt,
            [&](const graph::AccountFence& fence, const std::vector<sync::GonePlace>& gone) {
                EXPECT_TRUE(fence.is_current());
                sync::drop_gone_folders(settings, gone);
                ++kept;
            }));
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(kept, 1);
        ASSERT_EQ(settings.synced_folders.size(), 1u);
        EXPECT_EQ(settings.synced_folders[0].id, "folder-2");
        EXPECT_EQ(settings.gone_folders, c.gone);
    }
}

// A long name (200 bytes, with accented letters) syncs whole: its downloaded copy takes a short name.
TEST_F(OneDriveProviderTest, AFileWithALongSpanishNameSyncs) {
    std::string name;
    while (name.size() < 196) name += "Presupuesto de diseño y campaña ";
    name = name.substr(0, 195) + "ñ" + ".txt";  // cut after a whole character by construction
    ASSERT_GE(name.size(), 200u);
    script({drive_file("long", name, "/drive/root:/Documentos", "2026-12-01T10:00:00Z")});
    peer_.server().route("GET", "/v1.0/me/drive/items/long/content",
                         testing_support::ScriptedResponse::text("Presupuesto anual de la campaña"));
    const auto result = sync_drive();
    EXPECT_EQ(result.items_synced, 1u);
    EXPECT_EQ(result.items_failed, 0u);
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'long' AND name = '{}' AND "
                                 "text_excerpt LIKE '%campaña%' AND has_embeddings = 1",
                                 name)),
              1);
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
    // The only chosen folder could not be read: the run synced nothing, which is a failure, not a partial run.
    auto failed = provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::OneDrive),
                                       core::CancellationToken::never());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("503"), std::string::npos) << failed.error().chain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);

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
// walk) says nothing about the files it did not reach: nothing is deleted, and the run says why.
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
        // The lone chosen folder is unfinished: the run fails with why, rather than passing for a partial one.
        const auto failed = failed_sync(provider(c.bounds, c.max_pages));
        EXPECT_NE(failed.find("listing"), std::string::npos) << failed;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    }
    // A complete listing still deletes what is gone.
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z")});
    EXPECT_EQ(sync_drive().items_deleted, 1u);
}

// A run that reads some of the chosen folders is partial and names the others; one that reads none of them synced
// nothing and fails.
TEST_F(OneDriveProviderTest, ARunIsPartialWhileAFolderIsReadAndFailsWhenNoneIs) {
    config::OneDriveSyncedFolder photos;
    photos.id = "folder-2";
    photos.path = "/Fotos";
    photos.name = "Fotos";
    peer_.fail("/me/drive/items/folder-2/children", 503);

    const auto partial = sync_drive(provider({}, 1000, {photos}));
    EXPECT_TRUE(partial.errors.empty());
    EXPECT_EQ(partial.items_synced, 2u);
    ASSERT_EQ(partial.skipped.size(), 1u);
    EXPECT_TRUE(partial.skipped[0].starts_with("Folder:Fotos: ")) << partial.skipped[0];

    peer_.fail("/me/drive/items/folder-1/children", 503);
    const auto failed = failed_sync(provider({}, 1000, {photos}));
    EXPECT_NE(failed.find("503"), std::string::npos) << failed;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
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
    // A new folder is listed to place what it holds.
    core::Json f4 = core::Json::parse(drive_file("f4", "nuevo.txt", "/drive/root:/Documentos/Nueva", "2026-12-06T10:00:00Z"));
    f4["parentReference"]["id"] = "sub-2";
    peer_.pages("/me/drive/items/sub-2/children", {"[" + f4.dump() + "]"});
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

// A scripted change feed of folder-1: `token=latest` answers the first link, each other link its scripted answer
// (entries and the next link); an unknown link has expired.
class ChangeFeed {
public:
    explicit ChangeFeed(testing_support::GraphPeer& peer) : base_(peer.base_url() + "/me/drive/items/folder-1/delta") {
        peer.server().route("GET", "/v1.0/me/drive/items/folder-1/delta",
                            [answers = answers_, base = base_](const testing_support::RecordedRequest& r) {
                                std::lock_guard lock(answers->mutex);
                                const auto at = r.query.find("token=");
                                const std::string token = at == std::string::npos ? "" : r.query.substr(at + 6);
                                if (token == "latest") {
                                    return testing_support::ScriptedResponse::json(
                                        core::Json{{"value", core::Json::array()}, {"@odata.deltaLink", base + "?token=t1"}}
                                            .dump());
                                }
                                const auto answer = answers->by_token.find(token);
                                if (answer == answers->by_token.end()) {
                                    return testing_support::ScriptedResponse::json(
                                        testing_support::odata_error("resyncRequired", "gone"), 410);
                                }
                                return testing_support::ScriptedResponse::json(answer->second.dump());
                            });
    }
    // The link `token` lists `entries` and leads to `next`.
    void answer(const std::string& token, core::Json entries, const std::string& next) {
        std::lock_guard lock(answers_->mutex);
        answers_->by_token[token] = core::Json{{"value", std::move(entries)}, {"@odata.deltaLink", base_ + "?token=" + next}};
    }

private:
    struct Answers {
        std::mutex mutex;
        std::map<std::string, core::Json> by_token;
    };
    std::string base_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

std::size_t content_requests(const testing_support::GraphPeer& peer, std::string_view id) {
    std::size_t n = 0;
    for (const auto& r : peer.requests()) n += r.path == fmt::format("/v1.0/me/drive/items/{}/content", id) ? 1 : 0;
    return n;
}

// A sub-folder renamed inside the synchronised folder takes its files along, whether the next run walks the folder
// or reads its changes (which list the folder alone): the rows, the chunk text and the keyword rows hold the new
// path only, without the files being downloaded again, and a file moved in afterwards shows the same folder name.
class OneDriveRenameTest : public OneDriveProviderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OneDriveRenameTest, ARenamedFolderTakesItsFilesAlong) {
    const auto sub = [](std::string name) {
        return core::Json{{"id", "sub-1"},
                          {"name", name},
                          {"folder", {{"childCount", 1}}},
                          {"parentReference", {{"id", "folder-1"}, {"path", "/drive/root:/Documentos"}}}};
    };
    const auto anual = [](std::string folder) {
        core::Json f3 = core::Json::parse(
            drive_file("f3", "anual.txt", "/drive/root:/Documentos/" + folder, "2026-12-01T10:00:00Z"));
        f3["parentReference"]["id"] = "sub-1";
        return f3;
    };
    peer_.server().route("GET", "/v1.0/me/drive/items/f3/content", testing_support::ScriptedResponse::text("Informe anual"));
    const std::string f1 = drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z");
    const std::string f2 = drive_file("f2", "notas.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z");
    core::Json f2_moved = core::Json::parse(drive_file("f2", "notas.txt", "/drive/root:/Documentos/Cierre",
                                                       "2026-12-01T10:00:00Z"));
    f2_moved["parentReference"]["id"] = "sub-1";

    {
        std::optional<ChangeFeed> feed;
        if (GetParam()) feed.emplace(peer_);
        script({f1, f2, sub("Borradores").dump()});
        peer_.pages("/me/drive/items/sub-1/children", {"[" + anual("Borradores").dump() + "]"});
        sync_drive();
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path = "
                         "'/drive/root:/Documentos/Borradores/anual.txt'"),
                  1);
        const auto downloads = content_requests(peer_, "f3");

        // The folder is renamed; the change read lists it alone.
        script({f1, f2, sub("Cierre").dump()});
        peer_.pages("/me/drive/items/sub-1/children", {"[" + anual("Cierre").dump() + "]"});
        if (feed) {
            core::Json renamed = sub("Cierre");
            renamed["parentReference"].erase("path");
            feed->answer("t1", core::Json::array({renamed}), "t2");
        }
        const auto renamed = sync_drive();
        EXPECT_EQ(renamed.items_synced, 1u);
        EXPECT_EQ(content_requests(peer_, "f3"), downloads);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f3' AND remote_path = "
                         "'/drive/root:/Documentos/Cierre/anual.txt' AND text_excerpt LIKE '%Informe anual%'"),
                  1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'f3' AND chunk_text LIKE "
                         "'%Documentos/Cierre/anual%'"),
                  scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'f3'"));
        EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'f3'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text LIKE '%Borradores%'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'Borradores'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'Cierre'"), 1);

        // A file moved in afterwards lies in the same folder, under its one name.
        script({f1, sub("Cierre").dump()});
        peer_.pages("/me/drive/items/sub-1/children", {"[" + anual("Cierre").dump() + "," + f2_moved.dump() + "]"});
        if (feed) feed->answer("t2", core::Json::array({f2_moved}), "t3");
        sync_drive();
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path LIKE '/drive/root:/Documentos/Cierre/%'"), 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path LIKE '%/Borradores/%'"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(WalkAndChangeRead, OneDriveRenameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ChangeRead") : std::string("Walk");
                         });

// The synchronised folder itself renamed: its files, their chunks and the settings take the new name, whether the
// run walks the folder (the files name it) or reads its changes (which list the folder itself).
class ChosenFolderRenameTest : public OneDriveProviderTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<sync::OneDriveProvider> chosen_provider() {
        sync::ExtractionContext extraction;
        extraction.blocking_pool = blocking_.get();
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                graph_options());
        return std::make_shared<sync::OneDriveProvider>(
            pool_, graph, settings_, dir_.path() / "onedrive_temp", extraction, nullptr, sync::OneDriveWalkBounds{},
            sync::RunOwner{}, [this](const graph::AccountFence& fence, const std::vector<sync::MovedDriveFolder>& moved) {
                EXPECT_TRUE(fence.is_current());
                sync::apply_moved_folders(settings_, moved);
                ++kept_moves_;
            });
    }
    config::OneDriveSyncConfig settings_ = [] {
        config::OneDriveSyncConfig config;
        config::OneDriveSyncedFolder folder;
        folder.id = "folder-1";
        folder.path = "/Documentos";
        folder.name = "Documentos";
        config.synced_folders = {folder};
        return config;
    }();
    int kept_moves_ = 0;
};

TEST_P(ChosenFolderRenameTest, TheFilesChunksAndSettingsTakeTheNewName) {
    std::optional<ChangeFeed> feed;
    if (GetParam()) feed.emplace(peer_);
    EXPECT_EQ(sync_drive(chosen_provider()).items_synced, 2u);
    const auto downloads = content_requests(peer_, "f1");

    script({drive_file("f1", "informe.txt", "/drive/root:/Informes", "2026-12-01T10:00:00Z"),
            drive_file("f2", "notas.txt", "/drive/root:/Informes", "2026-12-01T10:00:00Z")});
    if (feed) {
        feed->answer("t1",
                     core::Json::array({core::Json{{"id", "folder-1"},
                                                   {"name", "Informes"},
                                                   {"folder", {{"childCount", 2}}},
                                                   {"parentReference", {{"id", "root-id"}}}}}),
                     "t2");
        feed->answer("t2", core::Json::array(), "t3");
    }
    EXPECT_EQ(sync_drive(chosen_provider()).items_synced, 2u);
    EXPECT_EQ(content_requests(peer_, "f1"), downloads);  // stored again from their text
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path LIKE '/drive/root:/Informes/%'"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_path LIKE '%Documentos%'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text LIKE '%Documentos%'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT content_id) FROM unified_embeddings WHERE chunk_text LIKE '%Informes/%'"), 2);
    EXPECT_EQ(kept_moves_, 1);
    ASSERT_EQ(settings_.synced_folders.size(), 1u);
    EXPECT_EQ(settings_.synced_folders[0].path, "/Informes");
    EXPECT_EQ(settings_.synced_folders[0].name, "Informes");
    EXPECT_EQ(index_faults(), "");

    // The next run finds the folder where the settings now say: nothing moves, nothing goes.
    const auto quiet = sync_drive(chosen_provider());
    EXPECT_EQ(quiet.items_synced + quiet.items_deleted, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 2);
    EXPECT_EQ(kept_moves_, 1);
}

INSTANTIATE_TEST_SUITE_P(WalkAndChangeRead, ChosenFolderRenameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ChangeRead") : std::string("Walk");
                         });

// A synchronised folder taken out of the settings takes the files of its sub-folders too, not only those directly
// in it; a sub-folder still chosen on its own keeps its files.
TEST_F(OneDriveProviderTest, AFolderTakenOutRemovesItsSubFoldersFilesToo) {
    core::Json sub = {{"id", "sub-1"},
                      {"name", "Anual"},
                      {"folder", {{"childCount", 1}}},
                      {"parentReference", {{"id", "folder-1"}, {"path", "/drive/root:/Documentos"}}}};
    core::Json f3 = core::Json::parse(drive_file("f3", "anual.txt", "/drive/root:/Documentos/Anual", "2026-12-01T10:00:00Z"));
    f3["parentReference"]["id"] = "sub-1";
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"),
            drive_file("f2", "notas.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z"), sub.dump()});
    peer_.pages("/me/drive/items/sub-1/children", {"[" + f3.dump() + "]"});
    peer_.server().route("GET", "/v1.0/me/drive/items/f3/content", testing_support::ScriptedResponse::text("Informe anual"));
    sync_drive();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 3);

    config::OneDriveSyncedFolder documentos;
    documentos.id = "folder-1";
    documentos.path = "/Documentos";
    documentos.name = "Documentos";
    config::OneDriveSyncConfig kept;
    config::OneDriveSyncedFolder anual;
    anual.id = "sub-1";
    anual.path = "/Documentos/Anual";
    anual.name = "Anual";
    kept.synced_folders = {anual};
    auto removed = sync::remove_files_left_by(*pool_, documentos, kept);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = 'f3'"), 1);
    EXPECT_EQ(index_faults(), "");

    removed = sync::remove_files_left_by(*pool_, documentos, config::OneDriveSyncConfig{});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'OneDriveFile'"), 0);
    EXPECT_EQ(index_faults(), "");
}

// A folder taken out of the settings while a run reads it (held in its downloads, or in its embedding after its
// files were stored) keeps nothing in the index: no row (the files screen and the assistant's file search read
// them), no chunk, no change link; the next run, with the folder chosen again, reads it whole.
TEST_F(OneDriveProviderTest, AFolderTakenOutDuringItsRunLeavesNothingOfIt) {
    config::OneDriveSyncedFolder documentos;
    documentos.id = "folder-1";
    documentos.path = "/Documentos";
    documentos.name = "Documentos";
    for (const bool while_embedding : {false, true}) {
        SCOPED_TRACE(while_embedding ? "taken out while embedding" : "taken out while downloading");
        Barrier barrier;
        if (while_embedding) {
            generator_->before_batch = [&barrier] { barrier.arrive(); };
        } else {
            peer_.server().route("GET", "/v1.0/me/drive/items/f1/content", [&](const testing_support::RecordedRequest&) {
                barrier.arrive();
                return testing_support::ScriptedResponse::text("Informe de ventas del trimestre");
            });
        }
        auto c = coordinator();
        c->register_provider(provider());
        std::optional<core::Result<pipeline::PipelineResult>> result;
        std::thread run([&] { result = c->coordinator_run(sync::IntegrationKind::OneDrive); });
        if (!barrier.wait_reached()) {
            barrier.release();
            run.join();
            FAIL() << "the run never reached the barrier";
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), while_embedding ? 2 : 0);
        auto removed = sync::take_out_drive_folders(*pool_, {documentos}, config::OneDriveSyncConfig{});
        barrier.release();
        run.join();
        generator_->before_batch = nullptr;
        ASSERT_TRUE(removed) << removed.error().message();
        ASSERT_TRUE(result && *result) << (result ? result->error().chain() : "no result");

        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 0);
        for (const auto* table : {"unified_embeddings", "unified_chunks_fts"}) {
            EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE source_type = 'OneDriveFile'", table)), 0)
                << table;
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings"), scalar("SELECT COUNT(*) FROM unified_embeddings"));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_metadata WHERE instr(state_json, 'folder-1') > 0"), 0);
        EXPECT_EQ(index_faults(), "");

        // Chosen again, the folder is read whole by a run built after.
        peer_.server().route("GET", "/v1.0/me/drive/items/f1/content",
                             testing_support::ScriptedResponse::text("Informe de ventas del trimestre"));
        EXPECT_EQ(sync_drive().items_synced, 2u);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files WHERE has_embeddings = 1"), 2);
        EXPECT_EQ(index_faults(), "");
        ASSERT_TRUE(sync::take_out_drive_folders(*pool_, {documentos}, config::OneDriveSyncConfig{}));
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 0);
    }
}

// A folder taken out after the run computed its next state and before it saved it: the save (under the fence)
// keeps no link of it, while a run built after the removal keeps its links.
TEST_F(OneDriveProviderTest, AFolderTakenOutBeforeTheStateIsSavedLeavesNoLink) {
    config::OneDriveSyncedFolder documentos;
    documentos.id = "folder-1";
    documentos.path = "/Documentos";
    sync::SyncState next = sync::SyncState::fresh(sync::IntegrationKind::OneDrive);
    next.delta_token = R"({"folder-1":"https://graph.example/delta?token=1"})";
    const auto before = provider();
    EXPECT_EQ(before->settle_sync_state(next).delta_token, next.delta_token);
    ASSERT_TRUE(sync::take_out_drive_folders(*pool_, {documentos}, config::OneDriveSyncConfig{}));
    EXPECT_EQ(before->settle_sync_state(next).delta_token, std::optional<std::string>("{}"));
    EXPECT_EQ(provider()->settle_sync_state(next).delta_token, next.delta_token);
}

// What tells a new version is the time or the size: an edit in the same second as the last read keeps the time
// and is still fetched; a rename in that second takes the new name, in the row and the chunk text.
TEST_F(OneDriveProviderTest, AChangeWithTheSameModifiedTimeIsIndexed) {
    sync_drive();
    peer_.server().route("GET", "/v1.0/me/drive/items/f1/content",
                         testing_support::ScriptedResponse::text("Informe de ventas del trimestre, revisado"));
    script({drive_file("f1", "informe.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z", 52),
            drive_file("f2", "acta.txt", "/drive/root:/Documentos", "2026-12-01T10:00:00Z")});
    EXPECT_EQ(sync_drive().items_synced, 2u);
    struct Case {
        std::string id;
        std::string row;    // what the file row holds
        std::string chunk;  // what its chunk text holds
    };
    const std::vector<Case> cases = {
        {"f1", "name = 'informe.txt' AND size_bytes = 52 AND text_excerpt LIKE '%revisado%'", "%revisado%"},
        {"f2",
         "name = 'acta.txt' AND remote_path = '/drive/root:/Documentos/acta.txt' AND text_excerpt LIKE "
         "'%Notas de la reunión%'",
         "%Documentos/acta%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM onedrive_files WHERE remote_id = '{}' AND {}", c.id, c.row)), 1);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '{}' AND chunk_text "
                                     "LIKE '{}'",
                                     c.id, c.chunk)),
                  1);
    }
}

// A run that finds no change still keeps the new change link, so the next run reads on from it.
TEST_F(OneDriveProviderTest, ARunWithoutChangesSavesTheNewChangeLink) {
    ChangeFeed feed(peer_);
    feed.answer("t1", core::Json::array(), "t2");
    feed.answer("t2", core::Json::array(), "t3");
    sync_drive();
    const auto link = [this] {
        auto state = sync::SyncState::load(*pool_, sync::IntegrationKind::OneDrive);
        EXPECT_TRUE(state && *state);
        return state && *state ? (**state).delta_token.value_or("") : std::string();
    };
    EXPECT_NE(link().find("token=t1"), std::string::npos) << link();
    const auto quiet = sync_drive();
    EXPECT_EQ(quiet.items_synced + quiet.items_deleted, 0u);
    EXPECT_NE(link().find("token=t2"), std::string::npos) << link();
    sync_drive();
    EXPECT_NE(link().find("token=t3"), std::string::npos) << link();
}

}  // namespace
}  // namespace m365_test
