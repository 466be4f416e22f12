// The writers of Microsoft 365 data outside the pipeline (the mail mirror, the OneNote full synchronisation, the
// mail embedding run, the calendar cache and the photo cache) held in flight while another account signs in: the
// sign-in removes what they stored so far, they store nothing more of the first account, and none of them sends
// another request once the sign-in is done.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "auth/token_provider.h"
#include "graph/calendar_api.h"
#include "graph/response_cache.h"
#include "mail/mail_embedding_runs.h"
#include "mail/mail_mirror.h"
#include "onenote/full_sync.h"
#include "sync/m365/account_owner.h"
#include "sync_m365/m365_fixture.h"
#include "tasks/task_manager.h"
#include "teams/teams_remote.h"

namespace {

using namespace lumora;
using namespace m365_test;

// The session's token, handed out normally except that the `hold_at`-th request for it waits at the barrier: the
// call is then about to send a request when the other account signs in.
class HeldTokens final : public auth::TokenProvider {
public:
    HeldTokens(std::string token, int hold_at, Barrier& barrier)
        : token_(std::move(token)), hold_at_(hold_at), barrier_(barrier) {}
    core::Result<std::string> get_token() override {
        if (++calls_ == hold_at_) barrier_.arrive();
        return token_;
    }
    core::Result<std::string> force_refresh() override { return token_; }

private:
    std::string token_;
    int hold_at_;
    Barrier& barrier_;
    std::atomic<int> calls_{0};
};

class AccountSwitchWritersTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
    }

    // Runs `call` on a thread, waits until it reaches `barrier`, signs the other account in, then lets the call go
    // on. Returns the number of requests the peer had received once the sign-in was done.
    std::size_t switch_account_while_held(Barrier& barrier, const std::function<void()>& call) {
        std::thread running(call);
        if (!barrier.wait_reached()) {
            barrier.release();
            running.join();
            ADD_FAILURE() << "the call never reached the barrier";
            return 0;
        }
        auto claimed = sync::claim_synced_data(*pool_, "account-b");
        EXPECT_TRUE(claimed && *claimed);
        const std::size_t seen = peer_.requests().size();
        barrier.release();
        running.join();
        return seen;
    }

    void expect_empty(std::initializer_list<const char*> tables) {
        for (const auto* table : tables) EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
    }

    std::shared_ptr<const graph::GraphClient> held_client(int hold_at, Barrier& barrier) {
        return std::make_shared<const graph::GraphClient>(
            graph::GraphClient(std::make_shared<HeldTokens>(peer_.token(), hold_at, barrier), graph_options()));
    }

    std::shared_ptr<ByteTokenizer> tokenizer_ = std::make_shared<ByteTokenizer>();
};

TEST_F(AccountSwitchWritersTest, TheMailMirrorStoresNothingOfTheFirstAccountOnceAnotherSignsIn) {
    for (int i = 0; i < 5; ++i) tenant_.add_mail(mail(fmt::format("m{}", i), 1 + i));
    // The requests of a full run: 1 the mailbox's folders, 2 the Inbox's listing, 3 on its messages.
    for (const int hold_at : {2, 3, 5}) {
        SCOPED_TRACE(fmt::format("held before request {}", hold_at));
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
        run("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox-id', "
            "'Bandeja de entrada', 1, 1)");
        tasks::TaskManager tasks;
        Barrier barrier;
        const mail::FullSyncServices services{
            .pool = *pool_,
            .tasks = tasks,
            .access_token = [this]() -> std::expected<std::string, std::string> { return peer_.token(); },
            .client_for_token = [&](std::string, graph::AccountFence fence)
                -> std::expected<graph::GraphClient, std::string> {
                return graph::GraphClient(std::make_shared<HeldTokens>(peer_.token(), hold_at, barrier),
                                          graph_options())
                    .with_fence(fence);
            },
            .now_seconds = [] { return std::int64_t{std::time(nullptr)}; },
        };
        std::optional<std::expected<std::uint64_t, std::string>> result;
        const auto seen = switch_account_while_held(barrier, [&] { result = mail::run_full_mail_sync(services); });

        EXPECT_EQ(peer_.requests().size(), seen) << "a request was sent after the sign-in";
        expect_empty({"emails", "email_folders"});
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result) << "the run answered " << **result << " e-mails";
        EXPECT_EQ(result->error(), mail::account_changed_text());
        const auto listed = tasks.get_all_tasks();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().status, tasks::TaskStatus::Cancelled);
    }
}

// The times of the last synchronisations are the first account's: the mail mirror's status and the settings'
// last-sync times go with its data when another account signs in (the mirror's history window stays).
TEST_F(AccountSwitchWritersTest, TheLastSyncTimesGoWithTheAccount) {
    tenant_.add_mail(mail("m0", 1));
    run("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox-id', "
        "'Bandeja de entrada', 1, 1)");
    run("UPDATE email_sync_status SET history_days = 45 WHERE id = 1");
    tasks::TaskManager tasks;
    const mail::FullSyncServices services{
        .pool = *pool_,
        .tasks = tasks,
        .access_token = [this]() -> std::expected<std::string, std::string> { return peer_.token(); },
        .client_for_token = [&](std::string token, graph::AccountFence fence)
            -> std::expected<graph::GraphClient, std::string> {
            return graph::GraphClient(std::make_shared<auth::StaticTokenProvider>(token), graph_options()).with_fence(fence);
        },
        .now_seconds = [] { return std::int64_t{1'700'000'000}; },
    };
    ASSERT_TRUE(mail::run_full_mail_sync(services));
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM email_sync_status WHERE last_sync = 1700000000"), 1);

    config::IntegrationsConfig settings;
    for (auto source : {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"}) {
        *settings.last_sync(source) = 1'700'000'000;
    }
    auto claimed = sync::claim_synced_data(*pool_, "account-b");
    ASSERT_TRUE(claimed && *claimed);
    sync::reset_account_choices(settings);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_sync_status WHERE last_sync IS NULL AND history_days = 45"), 1);
    for (auto source : {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"}) {
        EXPECT_FALSE(settings.last_sync(source)->has_value()) << source;
    }
}

TEST_F(AccountSwitchWritersTest, OneNotesFullSyncStoresNothingOfTheFirstAccountOnceAnotherSignsIn) {
    tenant_.add_notebook("nb-1", "Cuaderno");
    tenant_.add_section("nb-1", "s-1", "Sección");
    tenant_.add_page("s-1", "p-1", "Plan", "<p>El plan del trimestre con su presupuesto</p>", days_ago_text(1));
    tenant_.add_page("s-1", "p-2", "Notas", "<p>Notas de la reunión del lunes pasado</p>", days_ago_text(2));
    const onenote::PageEmbedder embedder{tokenizer_, generator_};
    // 1 the notebooks, 2 their sections, 3 the section's pages, 4 and 5 the pages' contents.
    for (const int hold_at : {2, 4, 5}) {
        SCOPED_TRACE(fmt::format("held before request {}", hold_at));
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
        tasks::TaskManager tasks;
        const auto task = tasks.create_exclusive_task(tasks::TaskType::GenerateEmbeddings, "OneNote", true);
        Barrier barrier;
        auto client = held_client(hold_at, barrier);
        std::optional<core::Result<std::uint32_t>> result;
        const auto seen = switch_account_while_held(barrier, [&] {
            result = onenote::run_full_sync(*pool_, embedder, *client, tasks, task.id, {},
                                            [] { return std::int64_t{std::time(nullptr)}; });
        });

        EXPECT_EQ(peer_.requests().size(), seen) << "a request was sent after the sign-in";
        expect_empty({"onenote_notebooks", "onenote_sections", "onenote_pages", "unified_embeddings",
                      "unified_chunks_fts", "unified_vec_embeddings"});
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_TRUE(result->error().is(graph::GraphError::AccountChanged)) << result->error().message();
        EXPECT_EQ(tasks.get_task(task.id).value().status, tasks::TaskStatus::Cancelled);
    }
}

TEST_F(AccountSwitchWritersTest, TheMailEmbeddingRunStoresNoChunkOnceAnotherAccountSignsIn) {
    const mail::MailEmbedder embedder{tokenizer_, generator_};
    // Held while embedding the first e-mail, and while embedding a later one.
    for (const int hold_at : {1, 3}) {
        SCOPED_TRACE(fmt::format("held at batch {}", hold_at));
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
        run("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox-id', 'Inbox', "
            "1, 1)");
        for (int i = 0; i < 4; ++i) {
            run(fmt::format("INSERT INTO emails (message_id, subject, body_content, received_datetime, folder_id, "
                            "include_in_rag) VALUES ('m{0}', 'Asunto {0}', 'El informe trimestral número {0} está "
                            "listo para revisar', '2026-12-0{1}T10:00:00Z', 'inbox-id', 1)",
                            i, i + 1));
        }
        Barrier barrier;
        std::atomic<int> batches{0};
        generator_->before_batch = [&] {
            if (++batches == hold_at) barrier.arrive();
        };
        std::optional<core::Result<mail::MailRunOutcome>> result;
        switch_account_while_held(barrier, [&] { result = mail::embed_due_emails(*pool_, embedder, std::nullopt); });
        generator_->before_batch = nullptr;

        expect_empty({"emails", "unified_embeddings", "unified_chunks_fts", "unified_vec_embeddings"});
        ASSERT_TRUE(result && *result);
        EXPECT_TRUE((*result)->cancelled);
    }
}

// An answer read before the sign-in and arriving after it is not kept in the calendar cache or the photo cache.
TEST_F(AccountSwitchWritersTest, AnswersInFlightAreNotCachedOnceAnotherAccountSignsIn) {
    Barrier calendar_barrier;
    Barrier photo_barrier;
    peer_.server().route("GET", "/v1.0/me/calendarView", [&](const testing_support::RecordedRequest&) {
        calendar_barrier.arrive();
        return testing_support::ScriptedResponse::json(R"({"value":[]})");
    });
    peer_.server().route("GET", "/v1.0/users/u-1/photo/$value", [&](const testing_support::RecordedRequest&) {
        photo_barrier.arrive();
        testing_support::ScriptedResponse answer;
        answer.body = "\x89PNG-bytes";
        answer.content_type = "image/png";
        return answer;
    });
    auto cache = std::make_shared<graph::GraphCache>(pool_, "tenant/account-a");

    struct Case {
        const char* name;
        Barrier* barrier;
        const char* table;
        std::function<bool(const graph::GraphClient&)> call;  // true when the call answered
    };
    const Case cases[] = {
        {"a month of the calendar", &calendar_barrier, "graph_cache",
         [&](const graph::GraphClient& client) {
             return graph::CalendarApi(client, cache, nullptr).list_events(2026, 12, std::string("UTC")).has_value();
         }},
        {"a colleague's photo", &photo_barrier, "user_photos",
         [&](const graph::GraphClient& client) {
             return teams::fetch_user_photo(*pool_, client, "u-1", std::time(nullptr)).has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
        const auto client = graph::GraphClient::from_access_token(peer_.token(), graph_options());
        bool answered = false;
        switch_account_while_held(*c.barrier, [&] { answered = c.call(client); });
        EXPECT_TRUE(answered);  // the answer is the caller's to show; only the cache refuses it
        expect_empty({c.table});
    }
}

}  // namespace
