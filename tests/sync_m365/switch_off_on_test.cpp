// Each Microsoft 365 source switched off and on again against the loopback Graph peer: what the switch-off removed
// comes back whole from the next runs, and the index agrees with its rows throughout.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>

#include "auth/token_provider.h"
#include "autosync/integration_switch.h"
#include "m365_fixture.h"
#include "sync/m365/onedrive_provider.h"
#include "sync/m365/onenote_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

class SwitchOffOnTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
        for (int c = 0; c < 3; ++c) {
            const std::string id = "chat-" + std::to_string(c);
            tenant_.add_chat(id, "group", "Proyecto " + std::to_string(c), days_ago_text(1), {"Vaz", "Eva"});
            tenant_.add_chat_message(id, {"x" + std::to_string(c), "Vaz", "<p>Hola</p>", days_ago_text(1), std::nullopt});
        }
        tenant_.add_notebook("nb-1", "Trabajo");
        tenant_.add_section("nb-1", "sec-1", "Q1");
        tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan de ventas</p>", days_ago_text(1));
        tenant_.add_page("sec-1", "p2", "Actas", "<p>Acta del lunes</p>", days_ago_text(2));
        peer_.pages("/me/drive/items/folder-1/children",
                    {core::Json::array({core::Json{{"id", "f1"},
                                                   {"name", "informe.txt"},
                                                   {"size", 40},
                                                   {"lastModifiedDateTime", "2026-12-01T10:00:00Z"},
                                                   {"webUrl", "https://onedrive.example/f1"},
                                                   {"file", {{"mimeType", "text/plain"}}},
                                                   {"parentReference", {{"id", "folder-1"}, {"path", "/drive/root:/Documentos"}}}}})
                         .dump()});
        peer_.server().route("GET", "/v1.0/me/drive/items/f1/content",
                             testing_support::ScriptedResponse::text("Informe de ventas del trimestre"));
    }
    std::shared_ptr<const graph::GraphClient> client() {
        return std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                          graph_options());
    }
    std::shared_ptr<sync::SyncProvider> provider(sync::IntegrationKind kind) {
        switch (kind) {
            case sync::IntegrationKind::Email: return email_provider();
            case sync::IntegrationKind::Teams: {
                config::TeamsSyncConfig teams;
                teams.include_channels = false;
                return teams_provider(teams);
            }
            case sync::IntegrationKind::OneNote: {
                config::OneNoteSyncConfig notes;
                notes.history_days = 30;
                return std::make_shared<sync::OneNoteProvider>(pool_, client(), notes);
            }
            default: {
                config::OneDriveSyncConfig drive;
                config::OneDriveSyncedFolder folder;
                folder.id = "folder-1";
                folder.path = "/Documentos";
                folder.name = "Documentos";
                drive.synced_folders = {folder};
                sync::ExtractionContext extraction;
                extraction.blocking_pool = blocking_.get();
                return std::make_shared<sync::OneDriveProvider>(pool_, client(), drive, dir_.path() / "onedrive_temp",
                                                                extraction);
            }
        }
    }
    void sync(sync::IntegrationKind kind) {
        auto c = coordinator();
        c->register_provider(provider(kind));
        auto result = c->coordinator_run(kind);
        ASSERT_TRUE(result) << result.error().chain();
    }
    std::map<std::string, std::int64_t> chunk_counts() {
        std::map<std::string, std::int64_t> out;
        for (auto type : {"Email", "TeamsMessage", "TeamsChat", "OneNotePage", "OneDriveFile"}) {
            out[type] = scalar(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = '{}'", type));
        }
        for (auto table : {"emails", "teams_messages", "teams_chats", "onenote_pages", "onedrive_files"}) {
            out[table] = scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE has_embeddings = 1", table));
        }
        return out;
    }
};

TEST_F(SwitchOffOnTest, EverySourceSwitchedOffAndOnComesBackWholeWithItsMarks) {
    const std::vector<sync::IntegrationKind> kinds = {sync::IntegrationKind::Email, sync::IntegrationKind::Teams,
                                                      sync::IntegrationKind::OneNote, sync::IntegrationKind::OneDrive};
    for (auto kind : kinds) sync(kind);
    const auto whole = chunk_counts();
    ASSERT_EQ(index_faults(), "");
    for (auto [type, rows] : {std::pair{"Email", "emails"}, {"TeamsMessage", "teams_messages"},
                              {"TeamsChat", "teams_chats"}, {"OneNotePage", "onenote_pages"},
                              {"OneDriveFile", "onedrive_files"}}) {
        ASSERT_GT(whole.at(type), 0) << type;
        ASSERT_GT(whole.at(rows), 0) << rows;
    }

    struct Case {
        std::string name;
        std::optional<sync::IntegrationKind> kind;  // the run that fills it again; none for the calendar
        bool removes_data;                          // OneDrive keeps its files (and its change links)
    };
    const std::vector<Case> cases = {{"outlook", sync::IntegrationKind::Email, true},
                                     {"teams", sync::IntegrationKind::Teams, true},
                                     {"onenote", sync::IntegrationKind::OneNote, true},
                                     {"onedrive", sync::IntegrationKind::OneDrive, false},
                                     {"calendar", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)autosync::remove_integration_data(*pool_, c.name);
        EXPECT_EQ(index_faults(), "") << "after switching off";
        if (c.kind && c.removes_data) {
            // Nor does the run state say the source was read: the next run reads it afresh.
            EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sync_metadata WHERE integration = '{}'",
                                         sync::integration_kind_to_string(*c.kind))),
                      0);
        }
        if (c.kind) {
            // Two runs: the first makes again what was removed, the second finds nothing left to do.
            sync(*c.kind);
            sync(*c.kind);
        }
        EXPECT_EQ(index_faults(), "");
        EXPECT_EQ(chunk_counts(), whole);
    }
}

}  // namespace
}  // namespace m365_test
