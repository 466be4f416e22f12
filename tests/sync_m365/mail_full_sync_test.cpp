// The full mail synchronisation against the loopback tenant, cancelled through its task as a chosen message is
// fetched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/token_provider.h"
#include "mail/mail_mirror.h"
#include "sync_m365/m365_fixture.h"
#include "tasks/task_manager.h"

namespace {

using namespace lumora;
using namespace m365_test;

class MailFullSyncTest : public M365Test {
protected:
    // The run's services over the loopback tenant, with the run's clock.
    mail::FullSyncServices services(tasks::TaskManager& tasks, std::function<std::int64_t()> now) {
        return mail::FullSyncServices{
            .pool = *pool_,
            .tasks = tasks,
            .access_token = [this]() -> std::expected<std::string, std::string> { return peer_.token(); },
            .client_for_token = [this](std::string token, graph::AccountFence fence)
                -> std::expected<graph::GraphClient, std::string> {
                return graph::GraphClient(std::make_shared<auth::StaticTokenProvider>(token), graph_options())
                    .with_fence(fence);
            },
            .now_seconds = std::move(now),
        };
    }
    std::uint64_t run_full_sync() {
        tasks::TaskManager tasks;
        auto result = mail::run_full_mail_sync(services(tasks, [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        }));
        EXPECT_TRUE(result) << result.error();
        return result.value_or(0);
    }
};

// Mails deleted at the service leave the mirror with their chunks, where the folder's walk vouches for them: the
// whole window of a folder walked to the window's start. A mail the walk did not reach (older than the window, or
// below what a capped walk listed) stays.
TEST_F(MailFullSyncTest, MailsDeletedAtTheServiceLeaveTheMirror) {
    run("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox-id', "
        "'Bandeja de entrada', 1, 1)");
    for (int i = 0; i < 5; ++i) tenant_.add_mail(mail(fmt::format("m{}", i), i + 1));
    EXPECT_EQ(run_full_sync(), 5u);
    // A stored mail older than the mirror's window: the walk does not reach it.
    run("INSERT INTO emails (message_id, subject, received_datetime, folder_id) VALUES ('viejo', 'Viejo', "
        "'2020-01-01T00:00:00Z', 'inbox-id')");
    run("INSERT INTO unified_embeddings (source_type, content_id, local_id, chunk_index, chunk_text, vector) VALUES ('Email', "
        "'m1', 0, 0, 'texto', x'00')");
    tenant_.remove_mail("m1");
    tenant_.remove_mail("m3");
    run_full_sync();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE message_id IN ('m1', 'm3')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE message_id IN ('m0', 'm2', 'm4', 'viejo')"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm1'"), 0);
}

// Only a cancel that leaves work undone makes the run a cancelled one: one that comes as the last message of the
// last folder is fetched leaves the run completed, with its time stamped; one that comes before it stops there.
TEST_F(MailFullSyncTest, ACancelMakesTheRunCancelledOnlyWhenItLeftWorkUndone) {
    // The run syncs the Inbox ("Bandeja de entrada": m0 and then m1, newest first), then "Sent Items" (s0); each
    // listed message is then fetched whole.
    struct Case {
        const char* name;
        const char* cancelled_at;  // the message whose fetch the cancel comes with
        tasks::TaskStatus status;
        std::int64_t stored;
    };
    tenant_.add_mail(mail("m0", 1));
    tenant_.add_mail(mail("m1", 2));
    tenant_.add_mail(mail("s0", 1, "sent-id"));
    for (const Case& c : {Case{"as the last message is fetched", "/messages/s0", tasks::TaskStatus::Completed, 3},
                          Case{"before the last folder", "/messages/m1", tasks::TaskStatus::Cancelled, 2},
                          Case{"before the first folder's last message", "/messages/m0", tasks::TaskStatus::Cancelled,
                               1}}) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM emails");
        run("DELETE FROM email_folders");
        run("UPDATE email_sync_status SET last_sync = NULL WHERE id = 1");
        run("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox-id', "
            "'Bandeja de entrada', 1, 1)");
        tasks::TaskManager tasks;
        tenant_.before_answer([&tasks, at = std::string(c.cancelled_at)](const testing_support::RecordedRequest& r) {
            if (r.target.find(at) == std::string::npos) return;
            for (const auto& task : tasks.get_all_tasks()) tasks.cancel_task(task.id);
        });
        auto result = mail::run_full_mail_sync(services(tasks, [] { return std::int64_t{1'700'000'000}; }));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, static_cast<std::uint64_t>(c.stored));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), c.stored);
        const auto listed = tasks.get_all_tasks();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().status, c.status);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_sync_status WHERE last_sync = 1700000000"),
                  c.status == tasks::TaskStatus::Completed ? 1 : 0);
        tenant_.before_answer(nullptr);
    }
}

}  // namespace
