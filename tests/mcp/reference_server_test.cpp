// Our client against the protocol's reference server ("everything"), which we did not write: over standard
// input/output as a child process and over streamable HTTP. Handshake, listing, calls with arguments and errors,
// progress, and a server that dies in the middle of a call.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_value.h"
#include "mcp/external_server_error.h"
#include "mcp/external_server_manager.h"
#include "mcp_test_support.h"
#include "support/temp_dir.h"
#include "tools/external_tools.h"

namespace {

using lumora::mcp::ExternalServerConfig;
using lumora::mcp::ExternalServerError;
using lumora::mcp::ExternalServerManager;
using lumora::mcp::ExternalServerOptions;
using namespace std::chrono_literals;

enum class Transport { Stdio, Http };

// Gives the two instances readable suffixes in place of 0 and 1. gtest accepts letters, digits and
// underscores here, and the names must differ.
std::string transport_name(const testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Stdio ? "Stdio" : "Http";
}

// Runs the same test bodies over both transports. SetUp registers one server called "everything"
// and connects it, so a test begins with a live connection, and tools carry that name in their
// exposed form, as in ext_everything_echo.
class ReferenceServer : public testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may take a
        // connected server for granted.
        ASSERT_FALSE(mcp_tests::node_path().empty()) << "node is not on PATH";
        ASSERT_FALSE(mcp_tests::reference_server_script().empty())
            << "the reference server is not installed (scripts/bootstrap installs it)";
        ExternalServerConfig config = mcp_tests::reference_stdio_config("everything");
        if (GetParam() == Transport::Http) {
            http_ = std::make_unique<mcp_tests::HttpReferenceServer>();
            ASSERT_TRUE(http_->ready()) << "the reference server did not start over HTTP";
            // The config began as a stdio entry. Command and arguments are emptied so that the URL
            // alone describes the server.
            config.command.clear();
            config.args.clear();
            config.remote_url = http_->url();
        }
        ASSERT_TRUE(registry_.add_server(config));
        auto connected = registry_.connect_server("everything");
        ASSERT_TRUE(connected) << connected.error().message();
    }

    // The whole call as the tool hub makes it: the exposed name, a JSON value of arguments, the per-call limit.
    core::Result<lumora::tools::ExternalToolResult> call(const std::string& exposed, const core::Json& arguments,
                                                                 std::chrono::milliseconds limit = 30s) {
        return lumora::tools::call_external_tool_on(registry_, exposed, arguments, core::CancellationToken::never(), limit);
    }
    // Reaches the session behind the registry entry, for the raw call with a progress callback
    // that call() has no parameter for. It relies on "everything" being registered and connected,
    // as SetUp leaves it; the cast gives null if the service is of another type.
    std::shared_ptr<lumora::mcp::McpSession> session() {
        auto entry = registry_.find_server("everything");
        return std::dynamic_pointer_cast<lumora::mcp::McpSession>(entry->service);
    }

    // The order of these members matters: registry_ is built from the path of data_. Destruction
    // runs in reverse, so the HTTP server goes first, then the registry, and the folder last.
    testing_support::TempDir data_{"lumora-mcp-ref"};
    ExternalServerManager registry_{mcp_tests::options_in(data_.path())};
    std::unique_ptr<mcp_tests::HttpReferenceServer> http_;
};

TEST_P(ReferenceServer, HandshakeAndListingExposeTheServersTools) {
    const auto listing = registry_.list_servers();
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].status.text(), "connected");
    std::vector<std::string> names;
    for (const auto& tool : registry_.list_external_tools()) names.push_back(tool.name);
    // The count shown to the user and the tools offered come from two calls and have to agree.
    EXPECT_EQ(listing[0].tool_count, names.size());
    EXPECT_NE(std::find(names.begin(), names.end(), "ext_everything_echo"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "ext_everything_get-sum"), names.end());
    for (const auto& tool : registry_.list_external_tools()) {
        // The check above already demands that get-sum is listed, so skipping the other tools here
        // cannot hide its absence.
        if (tool.name != "ext_everything_get-sum") continue;
        ASSERT_TRUE(tool.input_schema);
        EXPECT_TRUE(tool.input_schema->at("properties").contains("a")) << tool.input_schema->dump();
        EXPECT_TRUE(tool.annotations);
    }
    // The reference server publishes instructions; they reach the prompt under the server's name.
    EXPECT_TRUE(registry_.server_instructions().starts_with("Instrucciones del servidor 'everything':\n"))
        << registry_.server_instructions().substr(0, 80);
}

TEST_P(ReferenceServer, CallsCarryTheirArgumentsAndAnswerErrors) {
    // The accented letters take two bytes each in UTF-8, so an equal answer shows that the text
    // survives the way out and back.
    auto echoed = call("ext_everything_echo", core::Json{{"message", "hola, ñandú"}});
    ASSERT_TRUE(echoed) << echoed.error().message();
    ASSERT_EQ(echoed->content.size(), 1u);
    EXPECT_EQ(echoed->content[0].text, "Echo: hola, ñandú");
    EXPECT_EQ(lumora::tools::external_result_text(echoed), "Echo: hola, ñandú");

    auto sum = call("ext_everything_get-sum", core::Json{{"a", 2}, {"b", 40}});
    ASSERT_TRUE(sum) << sum.error().message();
    // 2 + 40 is looked for as "42" alone, which leaves the server free to word the sentence around
    // it.
    EXPECT_NE(lumora::tools::external_result_text(sum).find("42"), std::string::npos);

    // Arguments the tool's schema refuses: the server's own error reaches the agent as the tool error object.
    auto refused = call("ext_everything_get-sum", core::Json{{"a", "dos"}});
    const std::string refused_text = lumora::tools::external_result_text(refused);
    EXPECT_NE(refused_text.find("\"error\""), std::string::npos) << refused_text;

    // A tool the server does not list never reaches it.
    auto unknown = call("ext_everything_no-such-tool", core::Json::object());
    ASSERT_FALSE(unknown);
    // The message holds the name without its prefix: ext_everything_no-such-tool was split into
    // the server "everything" and the tool "no-such-tool".
    EXPECT_EQ(unknown.error().message(), "Tool 'no-such-tool' not found on server 'everything'");
}

TEST_P(ReferenceServer, ProgressNotificationsReachTheCallThatAskedForThem) {
    std::vector<double> seen;
    std::mutex mutex;
    // Goes straight to the session, so the tool is given by its own name and not in the ext_ form.
    auto result = session()->call_tool_raw(
        "trigger-long-running-operation", core::Json{{"duration", 0.3}, {"steps", 3}}, core::CancellationToken::never(),
        core::deadline_in(30s), [&](const lumora::mcp::ProgressUpdate& update) {
            // Guards seen in case updates are delivered on another thread than the one waiting for
            // the result.
            std::lock_guard lock(mutex);
            seen.push_back(update.progress);
            EXPECT_EQ(update.total, 3.0);
        });
    ASSERT_TRUE(result) << result.error().message();
    // With 3 steps the updates are 1, 2 and 3 of a total of 3. Comparing the whole vector also
    // catches one that is lost, repeated or out of order.
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
    EXPECT_NE(result->dump().find("Long running operation completed"), std::string::npos);
}

TEST_P(ReferenceServer, ACallThatOutlivesItsLimitFailsAndTheSessionStaysUsable) {
    // The operation takes 5 seconds against a limit of 200 ms, so the limit has to be what ends
    // the call.
    auto slow = call("ext_everything_trigger-long-running-operation", core::Json{{"duration", 5}, {"steps", 5}}, 200ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "Tool call failed on server 'everything': no answer within 200ms");
    // No reconnect in between: running out of time must cost this one call and not the session.
    auto echoed = call("ext_everything_echo", core::Json{{"message", "sigo"}});
    ASSERT_TRUE(echoed) << echoed.error().message();
    EXPECT_EQ(echoed->content.at(0).text, "Echo: sigo");
}

TEST_P(ReferenceServer, AServerThatDiesMidCallFailsTheCallAndShowsTheLoss) {
    std::atomic<bool> done{false};
    // Starts as a failure with a text of its own, so a call that did not run could not pass the
    // message check below.
    core::Result<lumora::tools::ExternalToolResult> outcome = core::fail("not run");
    std::thread caller([&] {
        // The 20 seconds asked for far outlast the wait below, so the server is killed while the
        // answer is still due. outcome is read after join(), which orders this write before the
        // read.
        outcome = call("ext_everything_trigger-long-running-operation", core::Json{{"duration", 20}, {"steps", 20}});
        done = true;
    });
    std::this_thread::sleep_for(300ms);  // the call is on its way (nothing is asserted on this wait)
    if (GetParam() == Transport::Http) {
        http_->kill_now();
    } else {
        // The registry started this child, so its pid has to be found through /proc. The negative
        // pid signals a process group, which counts on the child leading its own.
        for (const pid_t pid : mcp_tests::child_pids()) ::kill(-pid, SIGKILL);
    }
    caller.join();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message().starts_with("Tool call failed on server 'everything': "))
        << outcome.error().message();
    // Reconnecting is tried over stdio alone, since there connect_server starts a new child; the
    // HTTP server was started by the test and stays dead.
    if (GetParam() == Transport::Stdio) {
        // The child is gone, the server no longer offers tools and is not shown as connected.
        EXPECT_TRUE(registry_.list_external_tools().empty());
        EXPECT_TRUE(registry_.list_servers().at(0).status.text().starts_with("error: "));
        // The entry is still registered after the loss and can be connected again without being
        // added anew.
        auto again = registry_.connect_server("everything");
        EXPECT_TRUE(again) << again.error().message();
    }
}

TEST_P(ReferenceServer, RemovingTheServerEndsItsConnection) {
    // Taken before the removal, because afterwards a child that is gone could no longer be looked
    // up by its parent.
    const auto before = mcp_tests::child_pids();
    if (GetParam() == Transport::Stdio) {
        // Also keeps the loop below from passing on an empty list.
        ASSERT_EQ(before.size(), 1u);
    }
    ASSERT_TRUE(registry_.remove_server("everything"));
    EXPECT_FALSE(registry_.find_server("everything"));
    if (GetParam() == Transport::Stdio) {
        for (const pid_t pid : before) {
            EXPECT_FALSE(mcp_tests::process_alive(pid));
        }
    }
    auto gone = call("ext_everything_echo", core::Json{{"message", "x"}});
    ASSERT_FALSE(gone);
    // The registry itself answers, by server name; an error from a closed connection would mean
    // the entry was still there.
    EXPECT_EQ(gone.error().message(), "Server 'everything' not found");
}

INSTANTIATE_TEST_SUITE_P(Transports, ReferenceServer, testing::Values(Transport::Stdio, Transport::Http), transport_name);

// The child's environment is a clean one: its own variables and a few of ours, never the rest of ours.
TEST(ReferenceServerEnvironment, TheChildSeesItsOwnVariablesAndNotOurSecrets) {
    testing_support::TempDir data("lumora-mcp-env");
    ExternalServerOptions given = mcp_tests::options_in(data.path());
    // HOME appears here and again in the server's own variables below, so the test can tell which
    // one wins. Node is started by its absolute path, so this PATH need not contain it.
    given.base_environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/home/x"};
    ExternalServerManager registry(given);
    // What the registry inherits by itself: the few named variables, nothing like a key.
    ::setenv("LUMORA_TEST_API_KEY", "sk-no-debe-pasar", 1);
    // Built after setenv, and the variable is unset only after the loop, so it is present both
    // when the registry is made and when the child starts.
    ExternalServerManager inherited(mcp_tests::options_in(data.path()));

    for (auto* target : {&registry, &inherited}) {
        ExternalServerConfig config = mcp_tests::reference_stdio_config("env");
        config.env = {{"SERVER_TOKEN", "propio"}, {"HOME", "/srv/home"}};
        ASSERT_TRUE(target->add_server(config));
        ASSERT_TRUE(target->connect_server("env"));
        // The tool answers with the server process's own environment as JSON, which shows what the
        // child really received.
        auto result = lumora::tools::call_external_tool_on(*target, "ext_env_get-env", core::Json::object(),
                                                           core::CancellationToken::never(), 30s);
        ASSERT_TRUE(result) << result.error().message();
        const std::string text = lumora::tools::external_result_text(result);
        auto env = core::Json::parse(text);
        EXPECT_EQ(env.value("SERVER_TOKEN", ""), "propio");
        EXPECT_EQ(env.value("HOME", ""), "/srv/home");  // the server's own value wins
        EXPECT_FALSE(env.contains("LUMORA_TEST_API_KEY")) << text;
        // The other registry takes its PATH from the machine, so there is no fixed value to
        // compare with.
        if (target == &registry) {
            EXPECT_EQ(env.value("PATH", ""), "/usr/bin:/bin");
        }
    }
    ::unsetenv("LUMORA_TEST_API_KEY");
}

}  // namespace
