// A Microsoft 365 run that could read none of the pieces it tried (mail folders; chats and channels; notebooks; chosen
// OneDrive folders) synchronised nothing: it fails with the first piece's error. With one piece read it is a partial
// synchronisation that names the piece it could not read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "sync/m365/onedrive_provider.h"
#include "sync/m365/onenote_provider.h"

namespace m365_test {
namespace {

using namespace lumora;
using testing_support::ScriptedResponse;

// Adds what the OneNote and OneDrive cases need to build their own providers; the mail and Teams
// cases take theirs from the base fixture.
class NothingReadTest : public M365Test {
protected:
    // Each call builds a new client with the peer's current token, so no provider shares a client
    // with an earlier run.
    std::shared_ptr<const graph::GraphClient> graph() const {
        return std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                          graph_options());
    }
    // Chooses two folders, the two pieces of the OneDrive case. Their ids must match those given
    // to drive_folder, or the walk would ask for listings nobody scripted.
    std::shared_ptr<sync::OneDriveProvider> drive_provider() {
        config::OneDriveSyncConfig config;
        for (const auto& [id, name] : {std::pair{"folder-1", "Documentos"}, {"folder-2", "Fotos"}}) {
            config::OneDriveSyncedFolder folder;
            folder.id = id;
            folder.name = name;
            folder.path = std::string("/") + name;
            config.synced_folders.push_back(folder);
        }
        sync::ExtractionContext extraction;
        // A plain pointer: the fixture keeps the pool and must outlive the provider.
        extraction.blocking_pool = blocking_.get();
        return std::make_shared<sync::OneDriveProvider>(pool_, graph(), config, dir_.path() / "onedrive_temp", extraction);
    }
    // Scripts one folder's listing. With 200 it holds a single small text file whose content can
    // be downloaded; with another status only the listing is scripted, as an error. The test calls
    // it again for the same id and relies on the later answer taking over.
    void drive_folder(const std::string& id, const std::string& name, int status) {
        const std::string path = fmt::format("/me/drive/items/{}/children", id);
        if (status != 200) {
            peer_.raw(path, ScriptedResponse::json(testing_support::odata_error("serviceNotAvailable", "Try later"), status));
            return;
        }
        // The id is derived from the folder's, as in "folder-1-file", so the two folders never
        // list the same file.
        const std::string file = id + "-file";
        peer_.pages(path, {core::Json::array({core::Json{{"id", file},
                                                          {"name", "leeme.txt"},
                                                          {"size", 40},
                                                          {"lastModifiedDateTime", "2026-12-01T10:00:00Z"},
                                                          {"file", {{"mimeType", "text/plain"}}},
                                                          {"parentReference", {{"id", id}, {"path", "/drive/root:/" + name}}}}})
                                  .dump()});
        // The server's own route takes the whole path with /v1.0, while raw and pages are given
        // the part after it.
        peer_.server().route("GET", fmt::format("/v1.0/me/drive/items/{}/content", file),
                             ScriptedResponse::text("Instrucciones del equipo"));
    }
};

TEST_F(NothingReadTest, ARunThatReadNothingFailsAndOneThatReadSomethingIsPartial) {
    // Two pieces per source; `fail(both)` breaks the first piece, and the second too when `both`.
    struct Case {
        const char* name;
        sync::IntegrationKind kind;
        // Called once per case, before its two runs; `fail` is called before each run, on top of
        // what is already scripted.
        std::function<void()> script;
        std::function<void(bool both)> fail;
        std::function<std::shared_ptr<sync::SyncProvider>()> provider;
    };
    const Case cases[] = {
        {"mail folders", sync::IntegrationKind::Email,
         [&] {
             tenant_.add_mail(mail("m1", 1));
             tenant_.add_mail(mail("s1", 1, "sent-id"));
         },
         [&](bool both) {
             tenant_.fail_folder("inbox-id", 503);
             // The second folder is set in both runs: nullopt leaves it readable, so s1 is what
             // the partial run stores.
             tenant_.fail_folder("sent-id", both ? std::optional(503) : std::nullopt);
         },
         [&] { return email_provider(); }},
        {"chats and channels", sync::IntegrationKind::Teams,
         [&] {
             tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1));
             tenant_.add_chat_message("chat-1", {"c1", "Eva", "<p>Hola</p>", days_ago_text(1), std::nullopt});
             tenant_.add_team("team-1", "Ventas");
             tenant_.add_channel("team-1", "chan-1", "General");
             tenant_.add_channel_message("chan-1", {"k1", "Eva", "<p>Pedido</p>", days_ago_text(1), std::nullopt});
         },
         [&](bool both) {
             peer_.fail("/me/chats/chat-1/messages", 503);
             if (both) peer_.fail("/teams/team-1/channels/chan-1/messages", 503);
         },
         [&] { return teams_provider(); }},
        {"notebooks", sync::IntegrationKind::OneNote,
         [&] {
             for (const auto& [notebook, section] : {std::pair{"nb-1", "sec-1"}, {"nb-2", "sec-2"}}) {
                 tenant_.add_notebook(notebook, notebook);
                 tenant_.add_section(notebook, section, section);
                 tenant_.add_page(section, std::string("p-") + section, "Plan", "<p>Plan</p>", days_ago_text(1));
             }
         },
         [&](bool both) {
             // The two notebooks break at different depths: this one at its list of sections, the
             // other at a section's pages.
             peer_.fail("/me/onenote/notebooks/nb-1/sections", 503);
             // The second notebook's only section: a notebook none of whose sections reads was not read.
             if (both) peer_.fail("/me/onenote/sections/sec-2/pages", 503);
         },
         [&] {
             return std::make_shared<sync::OneNoteProvider>(pool_, graph(), config::OneNoteSyncConfig{});
         }},
        {"chosen folders", sync::IntegrationKind::OneDrive,
         [&] {
             drive_folder("folder-1", "Documentos", 200);
             drive_folder("folder-2", "Fotos", 200);
         },
         [&](bool both) {
             drive_folder("folder-1", "Documentos", 503);
             // Scripted with 200 again in the first run, so the folder's answer depends on `both`
             // alone.
             drive_folder("folder-2", "Fotos", both ? 503 : 200);
         },
         [&] { return drive_provider(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        // One failure must come before two: the Teams and OneNote scripts only add failures and
        // never lift one. The second run also starts with the first run's items stored, so it
        // shows that failing depends on what this run read, not on what the database holds.
        for (const bool both : {false, true}) {
            SCOPED_TRACE(both ? "both pieces failed" : "one piece failed");
            c.fail(both);
            auto run = coordinator();
            run->register_provider(c.provider());
            const auto result = run->coordinator_run(c.kind);
            if (both) {
                ASSERT_FALSE(result);
                // Every scripted failure answers 503, so one search serves all four sources.
                EXPECT_NE(result.error().chain().find("503"), std::string::npos) << result.error().chain();
            } else {
                ASSERT_TRUE(result) << result.error().chain();
                EXPECT_GE(result->items_synced, 1u);  // Teams also stores the chat itself
                // Exactly the broken first piece; a second entry would mean the readable one was
                // skipped too.
                EXPECT_EQ(result->skipped.size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace m365_test
