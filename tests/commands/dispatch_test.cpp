// The command table: exact names, run modes, argument errors decided before the handler, answers through the host.
#include <set>
#include <thread>

#include "commands_fixture.h"

namespace commands_test {
namespace {

// Adds nothing to the shared fixture and groups the tests of the table itself. Tests that need a
// handler of their own build a second CommandTable over the same context, which leaves the
// fixture's table as it is.
class DispatchTest : public CommandsFixture {};

TEST_F(DispatchTest, NamesOutsideTheTableAreAnsweredNotFoundWithTheNameAsSent) {
    // The lookup neither ignores case nor trims spaces nor accepts a prefix, and the message
    // repeats the name exactly as it was sent.
    for (const char* name : {"get_conf", "Get_config", " get_config", "get_config ", "", "GET_ALLOWED_DOMAINS"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name), std::string("Command ") + name + " not found");
    }
}

TEST_F(DispatchTest, TheTableHoldsEachNameOnceWithTheSynchronousOnesMarked) {
    const auto names = table.names();
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // The loop below compares in both directions. A new synchronous command missing from this list
    // fails the test, and so does a listed one that moves to another mode.
    const std::set<std::string> synchronous = {"detect_onedrive_folders", "get_user_info", "check_setup_complete",
                                               "get_log_file_path", "read_recent_logs", "clear_logs",
                                               "log_from_frontend", "validate_email_domain", "get_allowed_domains"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto* entry = table.find(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->mode == lumora::commands::RunMode::Synchronous, synchronous.contains(name));
    }
    EXPECT_EQ(table.find("check_auth_status")->mode, lumora::commands::RunMode::TaskWithoutArguments);
}

TEST_F(DispatchTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
    bool answered = false;
    // The callback writes a plain local without any synchronisation. That is correct here because
    // a synchronous command answers on the calling thread, inside dispatch_command.
    ASSERT_TRUE(table.dispatch_command("get_allowed_domains", core::Json::object(),
                                       [&](lumora::commands::CommandResult) { answered = true; }));
    EXPECT_TRUE(answered);
}

TEST_F(DispatchTest, TaskCommandsRunOnThePool) {
    // The handler hands its thread id over through a promise, which also lets the test wait until
    // the task has run.
    std::promise<std::thread::id> ran_on;
    lumora::commands::CommandTable own{context, pool};
    own.add("where", lumora::commands::RunMode::Task, [&](lumora::commands::CommandContext&, const core::Json&) {
        ran_on.set_value(std::this_thread::get_id());
        return lumora::commands::CommandResult(core::Json());
    });
    ASSERT_TRUE(own.dispatch_command("where", core::Json::object(), [](lumora::commands::CommandResult) {}));
    auto id = ran_on.get_future();
    // The limit of ten seconds turns a task that is not run into a failure instead of a test that
    // hangs.
    ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST_F(DispatchTest, ATaskThePoolRefusesIsStillAnsweredOnce) {
    // With this pool, one command that is still running is enough for the next to be refused.
    core::TaskPool small{1};
    lumora::commands::CommandTable own{context, small};
    std::promise<void> release;
    // A shared future can be copied, so the handler can hold its own copy, and it can be waited on
    // by more than one run of the handler.
    auto released = release.get_future().share();
    own.add("hold", lumora::commands::RunMode::Task, [released](lumora::commands::CommandContext&, const core::Json&) {
        released.wait();
        return lumora::commands::CommandResult(core::Json());
    });
    std::promise<lumora::commands::CommandResult> first;
    ASSERT_TRUE(own.dispatch_command("hold", core::Json::object(),
                                     [&](lumora::commands::CommandResult r) { first.set_value(std::move(r)); }));
    // A plain counter is enough because the refusal is answered before dispatch_command returns. A
    // second answer made during that call would raise it to 2.
    int answers = 0;
    std::optional<lumora::commands::CommandResult> second;
    // Dispatch still returns true, because the name is in the table. The refusal reaches the
    // caller as an error through the callback, so the page is not left waiting.
    ASSERT_TRUE(own.dispatch_command("hold", core::Json::object(), [&](lumora::commands::CommandResult r) {
        ++answers;
        second = std::move(r);
    }));
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    // Released after the checks, so the first command occupies the pool during the whole second
    // dispatch. It must then finish normally, untouched by the refusal.
    release.set_value();
    EXPECT_TRUE(first.get_future().get().has_value());
}

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    struct Case {
        const char* command;
        core::Json args;
        const char* expected;
    };
    // The cases cover a missing key, a wrong type, and null for a required argument. Numbers are
    // not converted: -1 and 2.5 are refused for a count, and so is the text "10". The last case
    // gives modelId, so the message has to name the other key, modelType.
    const Case cases[] = {
        {"validate_email_domain", core::Json::object(),
         "invalid args `email` for command `validate_email_domain`: command validate_email_domain missing required "
         "key email"},
        {"validate_email_domain", {{"email", 5}},
         "invalid args `email` for command `validate_email_domain`: invalid type: integer `5`, expected a string"},
        {"validate_email_domain", {{"email", nullptr}},
         "invalid args `email` for command `validate_email_domain`: invalid type: null, expected a string"},
        {"read_recent_logs", {{"limit", -1}},
         "invalid args `limit` for command `read_recent_logs`: invalid value: integer `-1`, expected usize"},
        {"read_recent_logs", {{"limit", 2.5}},
         "invalid args `limit` for command `read_recent_logs`: invalid type: floating point `2.5`, expected usize"},
        {"read_recent_logs", {{"limit", "10"}},
         "invalid args `limit` for command `read_recent_logs`: invalid type: string \"10\", expected usize"},
        {"log_from_frontend", {{"level", "INFO"}, {"module", "m"}, {"message", "x"}, {"data", {{"a", 1}}}},
         "invalid args `data` for command `log_from_frontend`: invalid type: map, expected a string"},
        {"set_default_model", {{"modelId", "x"}},
         "invalid args `modelType` for command `set_default_model`: command set_default_model missing required key "
         "modelType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(error(c.command, c.args), c.expected);
    }
}

TEST_F(DispatchTest, AnOptionalArgumentMayBeAbsentOrNull) {
    // Null and a missing key mean the same for an optional argument, whereas a required one such
    // as email is refused in both cases.
    EXPECT_TRUE(call("set_active_style", {{"styleId", nullptr}}).ok);
    EXPECT_TRUE(call("set_active_style", core::Json::object()).ok);
}

TEST_F(DispatchTest, ATaskWithoutArgumentsIgnoresItsPayload) {
    // No sign-in services in this program: the command's state error shows the handler ran despite the payload.
    EXPECT_EQ(error("check_auth_status", {{"anything", [] { return core::Json::array({1, 2}); }()}}),
              "state not managed for field `state` on command `check_auth_status`. You must call `.manage()` before "
              "using this command");
}

TEST_F(DispatchTest, TwoInvocationsOfOneCommandRunIndependently) {
    // launch::async gives each call a thread of its own, so the two can overlap. With the default
    // policy they could be deferred and run one after the other.
    auto first = std::async(std::launch::async, [&] { return call("get_ai_styles"); });
    auto second = std::async(std::launch::async, [&] { return call("get_ai_styles"); });
    EXPECT_TRUE(first.get().ok);
    EXPECT_TRUE(second.get().ok);
}

}  // namespace
}  // namespace commands_test
