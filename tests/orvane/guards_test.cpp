/*
 * Checks two guards that can stop a run at a tool call, a model wrapper that retries failed
 * openings, and a tool wrapper that limits how long a call may take. The guards keep counts per
 * run, so the tests call their hooks by hand in run order and then check that the finish and error
 * hooks release those counts; one test drives a guard through a real Engine instead. The retry
 * tests put a model that fails a set number of times behind the wrapper and read the waits back
 * from a clock that records sleeps instead of sleeping. The timeout tests use a fake clock that
 * moves only when told to, so a 200 second limit passes without a real wait.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/anti_loop.h"
#include "orvane/max_tool_calls.h"
#include "orvane/retrying_model.h"
#include "orvane/timeout_tool.h"
#include "support/scripted_agent_model.h"
#include "support/fake_clock.h"

namespace orvane_test {
namespace {

using core::Json;

TEST(AntiLoop, RefusesTheThirdIdenticalCallInARow) {
    AntiLoop guard;
    RunId run = Uuid::random();
    StepId step = Uuid::random();
    (void)guard.on_run_start(run, {}, RunOptions{});
    EXPECT_EQ(guard.before_tool_call(run, step, "read", Json{{"a", 1}, {"b", 2}}), ToolDecision::allow());
    // The keys come in another order but the arguments are the same, so this is the second
    // identical call in the count. If order mattered, the next call would start again at one and
    // be allowed.
    EXPECT_EQ(guard.before_tool_call(run, step, "read", Json{{"b", 2}, {"a", 1}}), ToolDecision::allow());
    EXPECT_EQ(guard.before_tool_call(run, step, "read", Json{{"a", 1}, {"b", 2}}),
              ToolDecision::stop("anti-loop: tool 'read' called 3 times in a row with identical args"));
    // Finishing the run must drop its entry even after a stop; otherwise a long-lived guard would
    // grow by one entry per run.
    guard.on_run_finish(run, StopReason::end_turn(), {}, {});
    EXPECT_EQ(guard.tracked_runs(), 0u);
}

TEST(AntiLoop, ADifferentCallOrANumberOfAnotherKindRestartsTheCount) {
    AntiLoop guard;
    RunId run = Uuid::random();
    StepId step = Uuid::random();
    EXPECT_EQ(guard.before_tool_call(run, step, "t", Json{{"n", 1}}).kind, ToolDecision::Kind::Allow);
    // 1 and 1.0 count as different arguments. If they were equal, the next line would be the third
    // identical call in a row and would be stopped.
    EXPECT_EQ(guard.before_tool_call(run, step, "t", Json{{"n", 1.0}}).kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(guard.before_tool_call(run, step, "t", Json{{"n", 1}}).kind, ToolDecision::Kind::Allow);
    // Another tool name with the same arguments also breaks the row, so the last call to 't'
    // counts as one again. No on_run_start was sent here: the guard has to cope with a run it
    // first meets at a tool call.
    EXPECT_EQ(guard.before_tool_call(run, step, "u", Json{{"n", 1}}).kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(guard.before_tool_call(run, step, "t", Json{{"n", 1}}).kind, ToolDecision::Kind::Allow);
    // How an integer came to be, parsed from text or built from an int, must not matter, since
    // model output is parsed while other values may be built in code.
    EXPECT_TRUE(json_structurally_equal(Json::parse("1"), Json(1)));
    EXPECT_FALSE(json_structurally_equal(Json(-1), Json(1)));
}

TEST(AntiLoop, ComparesByIdentityKeyWhenOneIsInstalled) {
    // The key replaces the comparison of whole arguments. It uses only the path, with an empty
    // string when there is none, so reads of one file at different offsets count as the same call.
    AntiLoop guard = AntiLoop().with_identity(std::make_shared<const AntiLoop::ToolIdentity>(
        [](std::string_view name, const Json& args) { return std::string(name) + ":" + args.value("path", ""); }));
    guard.max_identical_tool_calls = 2;
    RunId run = Uuid::random();
    StepId step = Uuid::random();
    EXPECT_EQ(guard.before_tool_call(run, step, "read", Json{{"path", "/a"}, {"offset", 1}}).kind,
              ToolDecision::Kind::Allow);
    // The offset differs from the first call, yet both give the key 'read:/a', so this is the
    // second in a row and meets the limit of 2. The message then quotes the key instead of
    // speaking of identical args.
    EXPECT_EQ(guard.before_tool_call(run, step, "read", Json{{"path", "/a"}, {"offset", 2}}),
              ToolDecision::stop("anti-loop: tool 'read' with identity 'read:/a' called 2 times in a row"));
}

TEST(AntiLoop, TextCheckCountsToolCallingStepsOpeningWithTheSameText) {
    AntiLoop guard;
    RunId run = Uuid::random();
    // Plays one model step: start, optional text, then a tool call. The text must arrive before
    // the tool call, because that is when the guard judges the step.
    auto step_with_text = [&](const char* text) {
        StepId step = Uuid::random();
        guard.on_event(chunk::StepStarted{run, step, 0});
        // Empty text sends no delta at all, which stands for a step that goes straight to its tool
        // call.
        if (*text != '\0') guard.on_event(chunk::TextDelta{text});
        return guard.before_tool_call(run, step, "t", Json{{"i", std::string(text) + "x"}});
    };
    EXPECT_EQ(step_with_text("Voy a buscar").kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(step_with_text("").kind, ToolDecision::Kind::Allow);  // resets the count
    EXPECT_EQ(step_with_text("Voy a buscar").kind, ToolDecision::Kind::Allow);
    // Surrounding white space is ignored, so this is the second step in a row with that text and
    // the next one is the third. The arguments do keep the white space, so they differ from both
    // neighbours and the stop below can only come from the text check.
    EXPECT_EQ(step_with_text("  Voy a buscar\n").kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(step_with_text("Voy a buscar"),
              ToolDecision::stop("anti-loop: assistant text repeated identically across 3 turns"));
}

TEST(AntiLoop, StopsARunThroughTheEngine) {
    auto tool = std::make_shared<RecordingTool>("t");
    // The script holds a single tool step, and the guard needs to see it three times, so the model
    // has to go on serving it.
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{tool_step("c", "t", Json{{"x", 1}})}, true);
    RunOptions options;
    auto guard = std::make_shared<AntiLoop>();
    options.middlewares = {guard};
    Engine engine(model, registry_of({tool}), test_runtime());
    auto out = drain(*engine.run({Message::user_text("x")}, options));
    ASSERT_NE(out.finished(), nullptr);
    EXPECT_EQ(out.finished()->stop_reason.kind, StopReason::Kind::Aborted);
    // An abort can have several causes; this one must be told apart from a cancel by the user,
    // which the next check confirms.
    EXPECT_EQ(out.finished()->stop_reason.cause, StopReason::AbortCause::Middleware);
    EXPECT_FALSE(out.finished()->stop_reason.is_user_cancel());
    // The guard is asked before the tool runs, so the third call is refused without being
    // executed.
    EXPECT_EQ(tool->calls().size(), 2u);
    // The engine has to report the end of an aborted run to its middlewares too, or the entry
    // would stay behind.
    EXPECT_EQ(guard->tracked_runs(), 0u);
}

TEST(MaxToolCalls, RefusesTheFirstCallPastTheCapPerRun) {
    MaxToolCalls cap(2);
    RunId a = Uuid::random();
    RunId b = Uuid::random();
    StepId s = Uuid::random();
    EXPECT_EQ(cap.before_tool_call(a, s, "t", {}).kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(cap.before_tool_call(b, s, "t", {}).kind, ToolDecision::Kind::Allow);
    // A new step and another tool still add to the same run's total, which now stands at 2.
    EXPECT_EQ(cap.before_tool_call(a, Uuid::random(), "u", {}).kind, ToolDecision::Kind::Allow);
    EXPECT_EQ(cap.before_tool_call(a, s, "t", {}), ToolDecision::stop("max-tool-calls: tool call #3 exceeds cap of 2 per run"));
    // Run b has made only one call so far, so the refusal of run a must not touch it.
    EXPECT_EQ(cap.before_tool_call(b, s, "t", {}).kind, ToolDecision::Kind::Allow);
    cap.on_run_finish(a, StopReason::end_turn(), {}, {});
    // A run that fails ends through this hook rather than on_run_finish, so both have to release
    // the count.
    cap.on_run_error(b, AgentError::max_iterations_exceeded(1));
    EXPECT_EQ(cap.tracked_runs(), 0u);
    // A cap of zero means no calls at all, not no limit: the first call is already past it.
    MaxToolCalls zero(0);
    EXPECT_EQ(zero.before_tool_call(a, s, "t", {}).kind, ToolDecision::Kind::Stop);
}

// A model that fails `failures` times with the given error, then answers.
class FlakyModel final : public LanguageModel {
public:
    FlakyModel(int failures, ModelError error) : failures_(failures), error_(std::move(error)) {}
    std::expected<std::unique_ptr<ModelStream>, ModelError> stream(ModelRequest request,
                                                                  const core::CancellationToken& token) override {
        // Counted before the check, so calls 1 to failures_ fail and the next one succeeds; with 2
        // failures the third call answers.
        ++calls;
        if (calls <= failures_) return std::unexpected(error_);
        // The scripted model is a temporary that is gone once this returns, so the stream it hands
        // out must be able to outlive it.
        return ScriptedModel({text_step("ok")}).stream(std::move(request), token);
    }
    // Atomic because the cancel test polls it from a second thread while stream runs in the first.
    std::atomic<int> calls{0};

private:
    int failures_;
    ModelError error_;
};

// A clock whose sleeps return at once and are recorded.
class RecordingClock final : public core::Clock {
public:
    // Time stands still, so a deadline minus this value gives back exactly the delay that was
    // asked for.
    core::SteadyTime steady_now() const override { return core::SteadyTime(std::chrono::hours(1)); }
    core::SystemTime system_now() const override { return core::SystemTime(std::chrono::seconds(1704067200)); }
    core::Result<void> sleep_until(core::SteadyTime deadline, const core::CancellationToken&) const override {
        waits.push_back(deadline - steady_now());
        return {};
    }
    // Mutable because sleep_until is const in the Clock interface but has to record here.
    mutable std::vector<std::chrono::nanoseconds> waits;
};

TEST(RetryingModel, BacksOffExponentiallyOnTransientErrorsUntilTheBudgetIsSpent) {
    RecordingClock clock;
    auto inner = std::make_shared<FlakyModel>(10, ModelError::transient(core::Error("API error (503): busy")));
    // The 4 counts calls, including the first, not retries. With jitter off the waits are exact.
    RetryingModel model(inner, RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(20), 4, false}, clock);
    auto result = model.stream(ModelRequest::make({}, 10), core::CancellationToken::never());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "API error (503): busy");
    EXPECT_EQ(inner->calls, 4);
    // Four calls leave three gaps, doubling from 1 s to 2 s to 4 s. There is no wait after the
    // last failure, since nothing follows it.
    EXPECT_EQ(clock.waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                  std::chrono::seconds(4)}));
}

TEST(RetryingModel, ReturnsTheStreamOfTheFirstSuccessAndStopsAtPermanentErrors) {
    RecordingClock clock;
    auto flaky = std::make_shared<FlakyModel>(2, ModelError::transient(core::Error("x")));
    RetryingModel retrying(flaky, RetryPolicy{std::chrono::milliseconds(5), std::chrono::seconds(1), 4, false}, clock);
    EXPECT_TRUE(retrying.stream(ModelRequest::make({}, 10), core::CancellationToken::never()));
    EXPECT_EQ(flaky->calls, 3);
    EXPECT_EQ(clock.waits.size(), 2u);

    auto permanent = std::make_shared<FlakyModel>(5, ModelError::permanent(core::Error("401")));
    // The wrapper uses the clock object itself, not a copy, which is why the waits can be read
    // here. The clock therefore has to outlive the models built on it.
    RetryingModel once(permanent, RetryPolicy{}, clock);
    EXPECT_FALSE(once.stream(ModelRequest::make({}, 1), core::CancellationToken::never()));
    EXPECT_EQ(permanent->calls, 1);
    EXPECT_EQ(clock.waits.size(), 2u);  // no wait before a permanent error

    auto single = std::make_shared<FlakyModel>(5, ModelError::transient(core::Error("x")));
    // A budget of zero still makes the first call; it only rules out retries.
    RetryingModel no_budget(single, RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(1), 0, false}, clock);
    EXPECT_FALSE(no_budget.stream(ModelRequest::make({}, 1), core::CancellationToken::never()));
    EXPECT_EQ(single->calls, 1);
}

TEST(RetryingModel, ARunSurvivesATransientFailureWhenTheAnswerOpens) {
    RecordingClock clock;
    auto scripted = std::make_shared<ScriptedModel>(std::vector<ModelStep>{
        ModelStep::opening_error(ModelError::transient(core::Error("API error (502 Bad Gateway): x"))),
        text_step("hola")});
    auto model = std::make_shared<RetryingModel>(scripted, RetryPolicy{}, clock);
    Engine engine(model, ToolRegistry{}, test_runtime());
    auto out = drain(*engine.run({Message::user_text("x")}, RunOptions{}));
    ASSERT_NE(out.finished(), nullptr);
    EXPECT_EQ(out.finished()->stop_reason.kind, StopReason::Kind::EndTurn);
    // One call failed to open and one answered, and the run still ended normally, so the engine
    // never saw the failure.
    EXPECT_EQ(scripted->calls(), 2u);
    ASSERT_EQ(clock.waits.size(), 1u);
    // Only a lower bound, because the default policy may add jitter on top of the first wait.
    EXPECT_GE(clock.waits[0], std::chrono::seconds(1));
}

TEST(RetryingModel, UsesTheSuggestedDelayUpToItsCapAndJitterBelowATenth) {
    // The wall clock is set 999 ms into a second, because jitter is derived from it and the exact
    // sum below needs a known value.
    testing_support::FakeClock clock(core::SystemTime(std::chrono::seconds(1704067200) + std::chrono::milliseconds(2999)));
    // delay_after only computes a wait and does not touch the wrapped model, so a null one will do
    // here.
    RetryingModel model(nullptr, RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(20), 4, true}, clock);
    auto suggested = ModelError::transient(core::Error("RATE_LIMITED:30:slow"), std::chrono::seconds(30));
    auto wait = model.delay_after(1, suggested);
    // The suggested 30 s wins over the 1 s back-off and is not cut to the policy's 20 s. Jitter
    // stays below a tenth of the wait, so the upper bound is 30 + 3 = 33 s.
    EXPECT_GE(wait, std::chrono::seconds(30));
    EXPECT_LT(wait, std::chrono::seconds(33));
    auto huge = ModelError::transient(core::Error("x"), std::chrono::hours(1));
    EXPECT_LT(model.delay_after(1, huge), std::chrono::seconds(66));  // capped at 60 s (+ jitter)
    // Without a suggestion the third failure waits 1 s doubled twice, 4 s. A tenth of that is 400
    // ms, and 999 ms modulo 400 ms leaves 199 ms, so the wait is 4.199 s.
    EXPECT_EQ(model.delay_after(3, ModelError::transient(core::Error("x"))),
              std::chrono::seconds(4) + std::chrono::nanoseconds(999'000'000 % 400'000'000));
    // With a zero delay a tenth of it is zero as well, and a remainder by zero is undefined in
    // C++, so this case needs its own way out.
    RetryingModel tiny(nullptr, RetryPolicy{std::chrono::nanoseconds(0), std::chrono::seconds(1), 4, true}, clock);
    EXPECT_EQ(tiny.delay_after(1, ModelError::transient(core::Error("x"))), std::chrono::nanoseconds(0));
}

TEST(RetryingModel, ACancelEndsTheBackOffWait) {
    core::CancellationToken cancel;
    auto inner = std::make_shared<FlakyModel>(10, ModelError::transient(core::Error("x")));
    // The back-off is an hour and no recording clock is passed, so the test can only end soon if
    // the cancel really interrupts the wait.
    RetryingModel model(inner, RetryPolicy{std::chrono::hours(1), std::chrono::hours(1), 4, false});
    // Waits until the first call has been made, so the cancel lands after that failure and not
    // before the model is tried. It may arrive just before the sleep starts, and that must end the
    // wait too.
    std::thread canceller([&] {
        while (inner->calls == 0) std::this_thread::yield();
        cancel.cancel();
    });
    EXPECT_FALSE(model.stream(ModelRequest::make({}, 1), cancel));
    canceller.join();
    // A cancelled wait must not be followed by another try.
    EXPECT_EQ(inner->calls, 1);
}

TEST(TimeoutTool, KeepsTheWrappedToolsFaceAndItsResultInTime) {
    auto inner = std::make_shared<RecordingTool>("t");
    TimeoutTool tool(inner, std::chrono::seconds(200), test_runtime());
    EXPECT_EQ(tool.name(), "t");
    EXPECT_EQ(tool.spec().description, inner->spec().description);
    auto output = tool.call(Json::object(), ToolContext::detached());
    EXPECT_EQ(join_tool_result_text(output.content), "t ok");
    EXPECT_FALSE(output.is_error);
}

TEST(TimeoutTool, TurnsACallPastTheLimitIntoAnErrorResult) {
    testing_support::FakeClock clock;
    auto hanging = std::make_shared<RecordingTool>("lento", [](const Json&, const ToolContext& ctx) {
        // Blocks with no deadline until the wrapper cancels the context, so only the timeout can
        // end this call. Its late result must not replace the error.
        ctx.cancel.wait_until(core::no_deadline());
        return new_text_tool_result("tarde");
    });
    TimeoutTool tool(hanging, std::chrono::seconds(200), test_runtime(&clock));
    std::thread advancer([&] {
        // Time may move only once the wrapper is asleep on its deadline. If it moved earlier, the
        // deadline would be set 200 s after the new time and never be reached.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::seconds(200));
    });
    auto output = tool.call(Json::object(), ToolContext::detached());
    advancer.join();
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(join_tool_result_text(output.content), "Tool 'lento' timed out after 200s");
}

// A limit of zero or less leaves no time: a call still running is cut short at once (the clock never moves
// here) and is told to give up, rather than running without any limit.
TEST(TimeoutTool, ALimitOfZeroOrLessTimesOutAtOnce) {
    for (const auto limit : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-std::chrono::seconds(5))}) {
        SCOPED_TRACE(limit.count());
        testing_support::FakeClock clock;
        // Shared and captured by value because the tool may still be running after the wrapper has
        // returned, and it must have a live flag to write to.
        auto told_to_stop = std::make_shared<std::atomic<bool>>(false);
        // It waits to be told to stop, for tens of seconds at most, so a wrapper that never tells it fails rather
        // than hangs.
        auto hanging = std::make_shared<RecordingTool>("lento", [told_to_stop](const Json&, const ToolContext& ctx) {
            if (ctx.cancel.wait_for(std::chrono::seconds(30))) told_to_stop->store(true);
            return new_text_tool_result("tarde");
        });
        TimeoutTool tool(hanging, limit, test_runtime(&clock));
        auto output = tool.call(Json::object(), ToolContext::detached());
        EXPECT_TRUE(output.is_error);
        // A negative limit is reported as zero, so both rounds give the same text.
        EXPECT_EQ(join_tool_result_text(output.content), "Tool 'lento' timed out after 0ns");
        // The call returns without waiting for the tool, so the flag may be set a little later.
        // This polls for up to 2000 × 10 ms = 20 s, less than the tool's own 30 s wait.
        for (int i = 0; i < 2000 && !told_to_stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(told_to_stop->load());
    }
}

}  // namespace
}  // namespace orvane_test
