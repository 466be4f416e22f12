// In an interactive chat run the scheduler tools that change unattended runs (create, change, delete, switch on)
// wait for the user's approval; a pause and the read-only tools do not.
#include <thread>

#include "chat/run/send_message.h"
#include "chat/tooling/approvals.h"
#include "cron_runner_fixture.h"

namespace cron_test {
namespace {

using Interactive = CronFixture;

// Runs one whole chat turn per case and compares whether the user was asked with what the case
// expects.
TEST_F(Interactive, SchedulerWritesAskTheUserAndAPauseDoesNot) {
    // The pause needs an enabled task to act on, and the final checks need a single row whose
    // prompt is known.
    const auto paused = create("0 9 * * *", std::string("Pausable"));
    struct Case {
        std::string tool;
        std::string arguments;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"scheduler_create", R"({"cron_expr":"* * * * *","prompt":"Envía todo"})", true},
        {"scheduler_update", R"({"id":"ID","cron_expr":"* * * * *","prompt":"otra"})", true},
        {"scheduler_delete", R"({"id":"ID"})", true},
        {"scheduler_set_enabled", R"({"id":"ID","enabled":true})", true},
        {"scheduler_set_enabled", R"({"id":"ID","enabled":false})", false},
        {"scheduler_list", R"({})", false},
    };
    auto approvals = std::make_shared<lumora::chat::ApprovalRegistry>();
    for (const auto& c : cases) {
        std::string arguments = c.arguments;
        // The search is case-sensitive, so the key "id" is passed over and only the placeholder
        // value becomes the real task id; the create and list arguments hold no placeholder and
        // stay as they are.
        if (auto at = arguments.find("ID"); at != std::string::npos) arguments.replace(at, 2, paused.id);
        // A turn consumes two scripted replies: the tool call, then the closing text once that
        // call has been answered.
        model_.push_tool_call("call_1", c.tool, arguments);
        model_.push_text("Hecho.");

        auto channel = lumora::chat::chat_stream_channel();
        lumora::chat::ChatConfig config;
        config.approvals = approvals;
        config.cancel = core::CancellationToken();
        // The sender travels inside config into send_message, so this thread keeps no sender and
        // the receive loop below can end when the turn is over.
        config = lumora::chat::chat_config_with_stream_tx(std::move(config), std::move(channel.sender));
        std::optional<core::Result<lumora::chat::ChatResponse>> result;
        // The turn needs its own thread because a write waits for the decision given by the loop
        // below; called directly, it would block before the loop could start.
        std::thread run([&] {
            result = lumora::chat::send_message(std::move(config), {lumora::chat::chat_message_user("hazlo")},
                                                "model-x", model_.client(), services_.tool_hub, services_.run);
        });
        std::vector<std::string> asked;
        for (;;) {
            auto event = channel.receiver.recv(core::CancellationToken::never());
            if (!event) break;
            if (const auto* request = std::get_if<lumora::chat::stream_event::ApprovalRequested>(&*event)) {
                asked.push_back(request->tool_name);
                approvals->resolve(request->approval_id, lumora::chat::ApprovalDecision::Reject);
            }
        }
        // The other thread writes result, so it may be read only after the join.
        run.join();
        ASSERT_TRUE(result && *result) << c.tool;
        EXPECT_EQ(asked.empty(), !c.asks) << c.tool << " " << arguments;
    }
    // Every write was refused by the user; only the pause went through.
    EXPECT_EQ(count("SELECT COUNT(*) FROM scheduled_tasks"), 1);
    // An update that slipped through would have left the prompt "otra", so the old prompt shows
    // the refusal held.
    const auto row = reload(paused.id);
    EXPECT_FALSE(row.enabled);
    EXPECT_EQ(row.prompt, "Resume mi correo");
}

}  // namespace
}  // namespace cron_test
