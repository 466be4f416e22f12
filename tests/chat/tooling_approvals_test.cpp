#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "chat/tooling/approvals.h"
#include "support/fake_clock.h"
#include "tooling_fixtures.h"
#include "support/scripted_agent_model.h"

namespace tooling_test {
using namespace orvane_test;
namespace {

using lumora::chat::ApprovalDecision;
using lumora::chat::ApprovalRegistry;
using lumora::chat::ConfirmationGateParts;
using lumora::chat::TurnSet;
using orvane::ToolDecision;

struct Gate {
    std::shared_ptr<ApprovalRegistry> approvals = std::make_shared<ApprovalRegistry>();
    std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
    core::CancellationToken cancel;
    std::shared_ptr<TurnSet> turn_set = std::make_shared<TurnSet>();
    testing_support::FakeClock clock;
    std::shared_ptr<orvane::Middleware> gate;

    Gate() { gate = make(); }

    std::shared_ptr<orvane::Middleware> make() {
        return lumora::chat::confirmation_gate(ConfirmationGateParts{
            {"shell_exec", "fs_write_file", "shell_exec"}, approvals, stream, cancel, turn_set,
            lumora::chat::kApprovalTimeout, test_runtime(&clock)});
    }

    std::future<ToolDecision> ask(std::string name, core::Json args = core::Json::object(),
                                  std::shared_ptr<orvane::Middleware> which = nullptr) {
        auto m = which ? which : gate;
        return std::async(std::launch::async, [m, name, args] {
            return m->before_tool_call(orvane::RunId{}, orvane::StepId{}, name, args);
        });
    }
};

ToolDecision skip(std::string_view reason) { return ToolDecision::skip(std::string(reason)); }

TEST(ApprovalDecisionText, WireTextsRoundTripAndOthersAreRefused) {
    for (auto d : {ApprovalDecision::Reject, ApprovalDecision::AllowOnce, ApprovalDecision::AllowTurn})
        EXPECT_EQ(lumora::chat::approval_decision_from_text(lumora::chat::approval_decision_text(d)), d);
    EXPECT_EQ(lumora::chat::approval_decision_text(ApprovalDecision::AllowTurn), "allow_turn");
    EXPECT_FALSE(lumora::chat::approval_decision_from_text("Allow_once"));
    EXPECT_FALSE(lumora::chat::approval_decision_from_text(""));
}

TEST(ConfirmationGate, ToolOutsideTheConfirmListRunsWithoutARequest) {
    Gate g;
    EXPECT_EQ(g.ask("read_file").get(), ToolDecision::allow());
    EXPECT_TRUE(g.stream->events().empty());
    EXPECT_EQ(g.approvals->pending_count(), 0u);
}

TEST(ConfirmationGate, EachAnswerGivesItsOutcome) {
    struct Case {
        ApprovalDecision decision;
        ToolDecision first;
        bool second_call_asks;
    };
    const Case cases[] = {
        {ApprovalDecision::Reject, skip("El usuario rechazó esta operación."), true},
        {ApprovalDecision::AllowOnce, ToolDecision::allow(), true},
        {ApprovalDecision::AllowTurn, ToolDecision::allow(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(lumora::chat::approval_decision_text(c.decision)));
        Gate g;
        auto first = g.ask("shell_exec", core::Json{{"command", "dir"}});
        auto request = g.stream->wait_for_requests(1).at(0);
        EXPECT_EQ(request.tool_name, "shell_exec");
        EXPECT_EQ(request.arguments, std::optional<std::string>(R"({"command":"dir"})"));
        EXPECT_EQ(request.iteration, 0u);
        EXPECT_EQ(request.approval_id.size(), 36u);
        EXPECT_EQ(request.approval_id[14], '4');
        EXPECT_TRUE(g.approvals->resolve(request.approval_id, c.decision));
        EXPECT_EQ(first.get(), c.first);
        EXPECT_EQ(g.approvals->pending_count(), 0u);
        EXPECT_FALSE(g.approvals->resolve(request.approval_id, c.decision)) << "answered twice";

        auto second = g.ask("shell_exec");
        if (c.second_call_asks) {
            auto again = g.stream->wait_for_requests(2).at(1);
            g.approvals->resolve(again.approval_id, ApprovalDecision::AllowOnce);
        }
        EXPECT_EQ(second.get(), ToolDecision::allow());
        EXPECT_EQ(g.stream->events().size(), c.second_call_asks ? 2u : 1u);
    }
}

TEST(ConfirmationGate, AllowTurnCoversTheOtherGatesOfTheRunButNotTheNextRun) {
    Gate g;
    auto sub_agent_gate = g.make();  // a sub-agent's gate of the same run
    auto first = g.ask("fs_write_file", core::Json::object(), sub_agent_gate);
    g.approvals->resolve(g.stream->wait_for_requests(1).at(0).approval_id, ApprovalDecision::AllowTurn);
    EXPECT_EQ(first.get(), ToolDecision::allow());
    EXPECT_EQ(g.ask("fs_write_file").get(), ToolDecision::allow());
    EXPECT_EQ(g.stream->events().size(), 1u);

    g.turn_set = std::make_shared<TurnSet>();  // the next message starts a new run with a new set
    auto next_run = g.make();
    auto asked = g.ask("fs_write_file", core::Json::object(), next_run);
    g.approvals->resolve(g.stream->wait_for_requests(2).at(1).approval_id, ApprovalDecision::Reject);
    EXPECT_EQ(asked.get(), skip("El usuario rechazó esta operación."));
}

TEST(ConfirmationGate, ClosedStreamRefusesAndLeavesNoEntry) {
    Gate g;
    g.stream->open = false;
    EXPECT_EQ(g.ask("shell_exec").get(),
              skip("El canal de respuesta al frontend está cerrado; no se puede solicitar confirmación."));
    EXPECT_EQ(g.approvals->pending_count(), 0u);
}

TEST(ConfirmationGate, CancellingTheRunWhileWaitingRefusesAndRemovesTheEntry) {
    Gate g;
    auto decision = g.ask("shell_exec");
    auto request = g.stream->wait_for_requests(1).at(0);
    g.cancel.cancel();
    EXPECT_EQ(decision.get(), skip("Operación cancelada por el usuario."));
    EXPECT_EQ(g.approvals->pending_count(), 0u);
    EXPECT_FALSE(g.approvals->resolve(request.approval_id, ApprovalDecision::AllowOnce));
}

TEST(ConfirmationGate, AlreadyCancelledRunIsRefusedAtOnceAfterTheRequest) {
    Gate g;
    g.cancel.cancel();
    EXPECT_EQ(g.ask("shell_exec").get(), skip("Operación cancelada por el usuario."));
    EXPECT_EQ(g.stream->events().size(), 1u);
    EXPECT_EQ(g.approvals->pending_count(), 0u);
}

TEST(ConfirmationGate, CancellationWinsOverAnAnswerThatArrivesWithIt) {
    Gate g;
    auto decision = g.ask("shell_exec");
    auto request = g.stream->wait_for_requests(1).at(0);
    g.cancel.cancel();
    (void)g.approvals->resolve(request.approval_id, ApprovalDecision::AllowOnce);
    EXPECT_EQ(decision.get(), skip("Operación cancelada por el usuario."));
}

TEST(ConfirmationGate, NoAnswerWithinTheTimeOutRefuses) {
    Gate g;
    auto decision = g.ask("shell_exec");
    auto request = g.stream->wait_for_requests(1).at(0);
    ASSERT_TRUE(g.clock.wait_for_sleepers(1));
    g.clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(decision.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    g.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(decision.get(), skip("Tiempo de espera agotado para la confirmación del usuario."));
    EXPECT_FALSE(g.approvals->resolve(request.approval_id, ApprovalDecision::AllowOnce));
}

TEST(ConfirmationGate, EntryDroppedWithoutAnswerRefuses) {
    Gate g;
    auto decision = g.ask("shell_exec");
    auto request = g.stream->wait_for_requests(1).at(0);
    g.approvals->cancel(request.approval_id);
    EXPECT_EQ(decision.get(), skip("La confirmación se cerró sin respuesta."));
}

TEST(ConfirmationGate, TwoPendingRequestsAreAnsweredSeparately) {
    Gate g;
    auto first = g.ask("shell_exec");
    g.stream->wait_for_requests(1);
    auto second = g.ask("fs_write_file");
    auto requests = g.stream->wait_for_requests(2);
    EXPECT_NE(requests[0].approval_id, requests[1].approval_id);
    g.approvals->resolve(requests[1].approval_id, ApprovalDecision::Reject);
    EXPECT_EQ(second.get(), skip("El usuario rechazó esta operación."));
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(g.approvals->pending_count(), 1u);
    g.approvals->resolve(requests[0].approval_id, ApprovalDecision::AllowOnce);
    EXPECT_EQ(first.get(), ToolDecision::allow());
}

TEST(ConfirmationGate, RefusedCallReachesTheModelAsSkippedAndTheToolNeverRuns) {
    Gate g;
    auto tool = std::make_shared<RecordingTool>("shell_exec");
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{
        tool_step("c1", "shell_exec", core::Json{{"command", "rm -r x"}}), text_step("vale")});
    AgentBuilder builder(model);
    builder.runtime(test_runtime()).register_tool(tool).middleware(g.gate);
    auto conversation = builder.build();
    ASSERT_TRUE(conversation);
    std::thread answer([&] {
        g.approvals->resolve(g.stream->wait_for_requests(1).at(0).approval_id, ApprovalDecision::Reject);
    });
    auto stream = conversation->send(Message::user_text("borra"), {});
    ASSERT_TRUE(stream);
    auto drained = drain(**stream);
    answer.join();
    ASSERT_TRUE(drained.finished());
    EXPECT_TRUE(tool->calls().empty());
    const orvane::chunk::ToolResult* result = nullptr;
    for (const auto& item : drained.items)
        if (auto* chunk = std::get_if<AgentChunk>(&item))
            if (auto* r = std::get_if<orvane::chunk::ToolResult>(chunk)) result = r;
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->output.is_error);
    EXPECT_EQ(join_tool_result_text(result->output.content), "Tool skipped: El usuario rechazó esta operación.");
}

}  // namespace
}  // namespace tooling_test
