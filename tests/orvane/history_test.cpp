/*
 * Checks when a conversation history is compacted, where it is cut and what takes the place of the
 * dropped part. The tests push messages into a History made of an estimator, a strategy, a token
 * threshold and a number of newest messages to keep, then call maybe_compact and read the report
 * and what is left. The result has two layers: an error, or an optional report that is empty while
 * the threshold is not reached. Where the split is what matters, the threshold is 0, so the first
 * call already compacts.
 */
#include <gtest/gtest.h>

#include "orvane/history.h"
#include "support/scripted_agent_model.h"

namespace orvane_test {
namespace {

Message assistant_text(std::string t) { return AssistantMessage{{AssistantText{std::move(t)}}}; }
// A tool result travels in a user message, so the role alone does not mark a place to cut: a tail
// starting here would hold a result without its call.
Message tool_result_message(std::string id) {
    return UserMessage{{ToolResult{std::move(id), {TextPart{"r"}}, false}}};
}
Message assistant_call(std::string id) {
    return AssistantMessage{{ToolCall{std::move(id), "t", core::Json::object()}}};
}

// A history whose estimate is exactly `tokens` per message (4 bytes each).
History history_of(std::vector<Message> messages, std::uint64_t threshold, std::size_t keep,
                   std::unique_ptr<CompactionStrategy> strategy = std::make_unique<TruncateCompaction>()) {
    History h(std::make_unique<ApproxTokenEstimator>(), std::move(strategy), threshold, keep);
    for (auto& m : messages) h.push(std::move(m));
    return h;
}

TEST(History, CompactsOnlyFromTheThresholdOn) {
    // 4 * 99999 bytes are 99999 tokens, one below the threshold: the call succeeds with an empty
    // report.
    auto below = history_of({Message::user_text(std::string(4 * 99999, 'a'))}, 100000, 4);
    auto nothing = below.maybe_compact(core::CancellationToken::never());
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());

    // At exactly 100000 compaction is due, but one message with four to keep leaves nothing older
    // to drop. That is an error, not an empty report.
    auto at = history_of({Message::user_text(std::string(4 * 100000, 'a'))}, 100000, 4);
    auto refused = at.maybe_compact(core::CancellationToken::never());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Not enough history to compact");
    EXPECT_EQ(at.messages().size(), 1u);
}

TEST(History, TruncationKeepsTheTailFromAPlainUserMessageAndMovesPinnedMessagesFirst) {
    History h(std::make_unique<ApproxTokenEstimator>(), std::make_unique<TruncateCompaction>(), 0, 2);
    h.push(Message::user_text("q0"));
    h.push(assistant_text("pinned"), true);
    h.push(Message::user_text("q1"));
    h.push(assistant_call("c"));
    h.push(tool_result_message("c"));  // index 4 = n - keep: not a safe boundary, so the split moves to q1
    h.push(assistant_text("a"));
    auto report = h.maybe_compact(core::CancellationToken::never());
    ASSERT_TRUE(report && *report);
    EXPECT_EQ((*report)->before, 6u);
    // Only q0 is dropped: the pinned message goes to the front and four follow from q1 on, 1 + 4 =
    // 5.
    EXPECT_EQ((*report)->after, 5u);
    EXPECT_STREQ((*report)->strategy, "truncate");
    EXPECT_EQ(std::get<AssistantText>(h.messages()[0].assistant()->blocks[0]).text, "pinned");
    // The flag moves with the message, so it still counts as pinned at its new index.
    EXPECT_TRUE(h.pinned()[0]);
    EXPECT_EQ(std::get<UserText>(h.messages()[1].user()->blocks[0]).text, "q1");
}

TEST(History, WithoutASafeBoundaryNothingIsDroppedAndNoModelIsCalled) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{});
    // The candidate is index 6 - 4 = 2, a tool result. Going back from there passes a call and
    // ends at q, index 0, so no older part is left to summarise.
    auto h = history_of({Message::user_text("q"), assistant_call("a"), tool_result_message("a"), assistant_call("b"),
                         tool_result_message("b"), assistant_text("fin")},
                        0, 4, std::make_unique<SummarizeCompaction>("sys", model, 1024));
    auto report = h.maybe_compact(core::CancellationToken::never());
    ASSERT_TRUE(report && *report);
    EXPECT_EQ((*report)->before, (*report)->after);
    EXPECT_EQ(model->calls(), 0u);
}

TEST(History, SummaryReplacesTheOlderPartAndReadsTheRenderedCopies) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{ModelStep({text("resumen")})});
    // Index 5 - 2 = 3 is q1, a plain user message, so the split stays there. One summary message
    // replaces the three before it: 1 + 2 = 3.
    auto h = history_of({Message::user_text("q0"), AssistantMessage{{ToolCall{"c1", "t", {{"p", "a"}}}}},
                         UserMessage{{ToolResult{"c1", {TextPart{"x"}, ImagePart{Source{UrlSource{"u"}}}}, true}}},
                         Message::user_text("q1"), assistant_text("a1")},
                        0, 2, std::make_unique<SummarizeCompaction>("sys", model, 1024));
    auto report = h.maybe_compact(core::CancellationToken::never());
    ASSERT_TRUE(report && *report);
    ASSERT_EQ(h.messages().size(), 3u);
    EXPECT_EQ(std::get<UserText>(h.messages()[0].user()->blocks[0]).text,
              "[Summary of prior conversation]\nresumen");
    auto request = model->requests().at(0);
    EXPECT_EQ(request.max_tokens, 1024u);
    EXPECT_EQ(content_to_text(*request.system), "sys");
    EXPECT_FALSE(request.tools.has_value());
    // Just the older part is sent. Calls and results become plain text blocks that name the call
    // id, while each message keeps its role.
    ASSERT_EQ(request.messages.size(), 3u);
    EXPECT_EQ(std::get<AssistantText>(request.messages[1].assistant()->blocks[0]).text, R"([tool_call:c1 t] {"p":"a"})");
    EXPECT_EQ(std::get<UserText>(request.messages[2].user()->blocks[0]).text, "[tool_result:c1] [error] x [image]");
}

TEST(History, ASummariserWithoutTextFailsAndLeavesTheHistoryAlone) {
    // The step yields reasoning alone, which does not count as summary text.
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{ModelStep({reasoning("hmm")})});
    auto h = history_of({Message::user_text("q0"), assistant_text("a0"), Message::user_text("q1")}, 0, 1,
                        std::make_unique<SummarizeCompaction>("sys", model, 1024));
    auto report = h.maybe_compact(core::CancellationToken::never());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "Summarization failed: summarizer model returned no text");
    EXPECT_EQ(h.messages().size(), 3u);
}

TEST(History, SplitPointNeverLeavesTheNewestMessageOut) {
    std::vector<Message> messages{Message::user_text("a"), assistant_text("b"), Message::user_text("c")};
    // Keeping 0 would put the split at 3, past the end; it is held at 2, so the last message
    // stays.
    EXPECT_EQ(split_point(messages, 0).value(), 2u);
    // 3 - 2 = 1 is an assistant message, so the split goes back to 0.
    EXPECT_EQ(split_point(messages, 2).value(), 0u);
    EXPECT_FALSE(split_point(messages, 3));
}

TEST(ApproxTokenEstimator, DividesEachStringSeparately) {
    ApproxTokenEstimator e;
    // Lengths are divided by four and rounded down before they are added: 3 / 4 + 8 / 4 = 0 + 2.
    // Rounding up would give 3.
    EXPECT_EQ(e.estimate_message(UserMessage{{UserText{"abc"}, UserText{"abcdefgh"}}}), 2u);
    // A call counts its id, its name and its arguments as compact JSON; {"k":"v"} has 9 bytes,
    // which gives 2.
    EXPECT_EQ(e.estimate_message(AssistantMessage{{ToolCall{"id12", "name", {{"k", "v"}}}}}), 1u + 1u + 2u);
}

}  // namespace
}  // namespace orvane_test
