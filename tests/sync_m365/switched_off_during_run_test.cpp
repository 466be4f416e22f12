// A mail folder, the Teams chats or a OneNote notebook switched off in the settings while a run of that source is
// held in flight (in its downloads, or in its embedding after storing) leaves nothing of it in the index once the
// removal answers; switched on again, a run built after reads it whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/onenote_provider.h"
#include "sync/m365/teams_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

// Races a removal against a run already in flight, for mail, Teams chats, Teams channels and
// OneNote. A first run gives the row counts to compare with, then the choice is taken out so that
// a second run has it to read again. That run stops at a barrier on its own thread while the test
// thread does the removal. After release and join the choice must be gone and the rest untouched,
// and a newly built run must restore the first counts. The cases share one tenant and one index,
// so each starts from what the last one left.
class SwitchedOffDuringRunTest : public M365Test {
protected:
    std::shared_ptr<sync::OneNoteProvider> notes_provider() {
        config::OneNoteSyncConfig config;
        config.history_days = 30;
        config.enabled_notebook_ids = {"nb-1", "nb-2"};
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                graph_options());
        return std::make_shared<sync::OneNoteProvider>(pool_, graph, config);
    }

    std::shared_ptr<const sync::SyncProvider> provider_of(sync::IntegrationKind kind) {
        switch (kind) {
        case sync::IntegrationKind::Email:
            return email_provider();
        case sync::IntegrationKind::Teams:
            return teams_provider();
        default:
            return notes_provider();
        }
    }

    // A failure is recorded but does not stop the test here: the caller gets an empty result,
    // whose zero items_synced then trips the ASSERT_GT at the start of a case.
    pipeline::PipelineResult run(sync::IntegrationKind kind) {
        auto c = coordinator();
        c->register_provider(provider_of(kind));
        auto result = c->coordinator_run(kind);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
};

struct Case {
    sync::IntegrationKind kind;
    std::string_view download;     // a path fragment of the run's downloads, where it is held
    std::string_view removed;      // stored rows of the choice switched off (none left after)
    std::string_view removed_chunks;  // their chunks
    std::string_view kept;         // stored rows of the choices still on (all left after)
    bool channels = false;         // Teams: the channels switched off rather than the chats
};

TEST_F(SwitchedOffDuringRunTest, NothingOfTheChoiceIsLeftAndItComesBackWhole) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    // The ids matter: the chunk query for sent mail selects content_id LIKE 's%', so s0 to s3
    // count as removed and the inbox's m0 to m2 do not.
    for (int i = 0; i < 4; ++i) tenant_.add_mail(mail("s" + std::to_string(i), i + 1, "sent-id"));
    tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1), {"Vaz", "Eva"});
    tenant_.add_chat_message("chat-1", {"c1", "Vaz", "<p>Hola equipo</p>", days_ago_text(2), std::nullopt});
    tenant_.add_chat_message("chat-1", {"c2", "Eva", "<p>Revisad el informe</p>", days_ago_text(1), std::nullopt});
    tenant_.add_team("team-1", "Ventas");
    tenant_.add_channel("team-1", "chan-1", "General");
    // The id k1 is what separates channel chunks from chat chunks in the queries below, so no chat
    // or chat message may have k1 in its id.
    tenant_.add_channel_message("chan-1", {"k1", "Zuze", "<p>Pedido uno</p>", days_ago_text(3), std::nullopt});
    tenant_.add_notebook("nb-1", "Trabajo");
    tenant_.add_section("nb-1", "sec-1", "Q1");
    tenant_.add_page("sec-1", "p1", "Plan", "<html><body><p>Plan de ventas</p></body></html>", days_ago_text(1));
    tenant_.add_page("sec-1", "p2", "Actas", "<html><body><p>Acta del lunes</p></body></html>", days_ago_text(2));
    tenant_.add_notebook("nb-2", "Casa");
    tenant_.add_section("nb-2", "sec-2", "Compras");
    tenant_.add_page("sec-2", "p3", "Lista", "<html><body><p>Pan y leche</p></body></html>", days_ago_text(1));

    // The rows seeded above give the removed counts: 4 sent mails, 3 for the chats (1 chat and 2
    // messages), 2 for the channels (1 channel and 1 message) and 3 for nb-1 (2 pages and 1
    // section). The trailing slash in the mail fragment keeps a request for the bare
    // /v1.0/me/messages path from matching.
    const Case cases[] = {
        {sync::IntegrationKind::Email, "/v1.0/me/messages/", "SELECT COUNT(*) FROM emails WHERE folder_id = 'sent-id'",
         "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email' AND content_id LIKE 's%'",
         "SELECT COUNT(*) FROM emails WHERE folder_id = 'inbox-id' AND has_embeddings = 1"},
        {sync::IntegrationKind::Teams, "/messages",
         "SELECT (SELECT COUNT(*) FROM teams_chats) + (SELECT COUNT(*) FROM teams_messages WHERE source_type = 'chat')",
         "SELECT COUNT(*) FROM unified_embeddings WHERE source_type IN ('TeamsChat', 'TeamsMessage') AND content_id "
         "NOT LIKE '%k1%'",
         "SELECT COUNT(*) FROM teams_messages WHERE source_type = 'channel' AND has_embeddings = 1"},
        {sync::IntegrationKind::Teams, "/messages",
         "SELECT (SELECT COUNT(*) FROM teams_channels) + (SELECT COUNT(*) FROM teams_messages WHERE source_type = "
         "'channel')",
         "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'TeamsMessage' AND content_id LIKE '%k1%'",
         "SELECT COUNT(*) FROM teams_messages WHERE source_type = 'chat' AND has_embeddings = 1", true},
        {sync::IntegrationKind::OneNote, "/content",
         "SELECT (SELECT COUNT(*) FROM onenote_pages WHERE notebook_id = 'nb-1') + (SELECT COUNT(*) FROM "
         "onenote_sections WHERE notebook_id = 'nb-1')",
         "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneNotePage' AND content_id IN ('p1', 'p2')",
         "SELECT COUNT(*) FROM onenote_pages WHERE notebook_id = 'nb-2' AND has_embeddings = 1"},
    };
    auto switch_off = [&](const Case& c) -> core::Result<std::size_t> {
        switch (c.kind) {
        case sync::IntegrationKind::Email:
            return sync::take_out_mail_folder_types(*pool_, {"sent"});
        case sync::IntegrationKind::Teams:
            return sync::take_out_teams_kind(*pool_, c.channels);
        default:
            return sync::take_out_notebooks(*pool_, {"nb-1"});
        }
    };
    // A case ends with its choice switched off, so this first run also brings back what an earlier
    // case took out: the channels case needs the chats stored again for its kept count.
    for (const auto& c : cases) {
        ASSERT_GT(run(c.kind).items_synced, 0u);
        const auto whole = scalar(c.removed);
        const auto whole_chunks = scalar(c.removed_chunks);
        const auto kept = scalar(c.kept);
        ASSERT_GT(whole, 0);
        ASSERT_GT(whole_chunks, 0);
        ASSERT_GT(kept, 0);
        ASSERT_TRUE(switch_off(c));
        // Starting from none makes the held run fetch and embed the choice again; with everything
        // already stored it could finish without reaching the barrier.
        ASSERT_EQ(scalar(c.removed), 0);

        for (const bool while_embedding : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{} switched off while {}", sync::integration_kind_to_string(c.kind),
                                     c.channels ? " channels" : "", while_embedding ? "embedding" : "downloading"));
            Barrier barrier;
            if (while_embedding) {
                generator_->before_batch = [&barrier] { barrier.arrive(); };
            } else {
                // The fragment is copied into the handler as an owned string, while the barrier is
                // held by reference and so must outlive the hook.
                tenant_.before_answer([&barrier, fragment = std::string(c.download)](const auto& request) {
                    if (request.path.find(fragment) != std::string::npos) barrier.arrive();
                });
            }
            auto coordinator_ = coordinator();
            // The provider is built before the switch-off, so the run starts with the choice still
            // enabled and can learn of the removal only while it is under way.
            coordinator_->register_provider(provider_of(c.kind));
            std::optional<core::Result<pipeline::PipelineResult>> result;
            std::thread thread([&] { result = coordinator_->coordinator_run(c.kind); });
            // The thread has to be released and joined before FAIL returns, since destroying a
            // joinable std::thread ends the process.
            if (!barrier.wait_reached()) {
                barrier.release();
                thread.join();
                FAIL() << "the run never reached the barrier";
            }
            // The removal completes while the run is still held, so anything of the choice found
            // afterwards was written by the run after the removal had answered.
            auto removed = switch_off(c);
            barrier.release();
            thread.join();
            // Both hooks are cleared before the barrier goes out of scope; the run further down
            // would otherwise call into it. The outcomes are asserted only after this, because a
            // failing ASSERT leaves the function at once.
            generator_->before_batch = nullptr;
            tenant_.before_answer({});
            ASSERT_TRUE(removed) << removed.error().message();
            // Losing one choice midway must not fail the run: the optional has to be filled and
            // the result inside it a success.
            ASSERT_TRUE(result && *result) << (result ? result->error().chain() : "no result");

            EXPECT_EQ(scalar(c.removed), 0);
            EXPECT_EQ(scalar(c.removed_chunks), 0);
            EXPECT_EQ(scalar(c.kept), kept);
            // One vector row per chunk: a chunk removed without its vector, or a vector stored
            // late for a removed chunk, would make the totals differ.
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings"),
                      scalar("SELECT COUNT(*) FROM unified_embeddings"));
            EXPECT_EQ(index_faults(), "");

            // Switched on again: a run built after reads it whole.
            run(c.kind);
            EXPECT_EQ(scalar(c.removed), whole);
            EXPECT_EQ(scalar(c.removed_chunks), whole_chunks);
            EXPECT_EQ(scalar(c.kept), kept);
            EXPECT_EQ(index_faults(), "");
            // Puts the index back to the state the first pass began with, so the embedding pass
            // also has the choice to read again.
            ASSERT_TRUE(switch_off(c));
            ASSERT_EQ(scalar(c.removed), 0);
        }
    }
}

}  // namespace
}  // namespace m365_test
