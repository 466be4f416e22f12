// The full mail synchronisation against the loopback tenant, cancelled through its task as a chosen message is
// fetched.
#include <gtest/gtest.h>

#include "auth/token_provider.h"
#include "mail/mail_mirror.h"
#include "sync_m365/m365_fixture.h"
#include "tasks/task_manager.h"

namespace {

using namespace lumora;
using namespace m365_test;

class MailFullSyncTest : public M365Test {};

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
        const mail::FullSyncServices services{
            .pool = *pool_,
            .tasks = tasks,
            .access_token = [this]() -> std::expected<std::string, std::string> { return peer_.token(); },
            .client_for_token = [&](std::string token, graph::AccountFence fence)
                -> std::expected<graph::GraphClient, std::string> {
                return graph::GraphClient(std::make_shared<auth::StaticTokenProvider>(token), graph_options())
                    .with_fence(fence);
            },
            .now_seconds = [] { return std::int64_t{1'700'000'000}; },
        };
        auto result = mail::run_full_mail_sync(services);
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
