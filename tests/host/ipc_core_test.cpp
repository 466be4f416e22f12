// Admission of calls from the page: invoke key, window capability (with its refusal texts), own commands,
// the opener's URL scope and the host's own answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "host/capability.h"
#include "host/event_hub.h"
#include "host/ipc_core.h"
#include "host/local_file_request.h"
#include "support/temp_dir.h"
#include "startup/run_startup.h"
#include "test_host/recording_platform.h"

namespace {

using lumora::host::IpcReply;
using lumora::host::IpcRequest;

// The program's command table as far as these tests need one: "echo" answers its arguments.
class EchoCommands final : public lumora::host::CommandDispatcher {
public:
    bool dispatch_command(std::string_view name, const core::Json& args, lumora::host::ReplyFn reply) override {
        if (name != "echo") return false;
        reply(IpcReply::success(args));
        return true;
    }
};

class IpcCoreTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kOrigin = "lumora://app";

    lumora::host::EventHub events;
    EchoCommands commands;
    lumora::test_host::RecordingPlatform platform;
    lumora::host::IpcCore core{{kKey, kOrigin}, events, commands, platform};

    // The reply, or nothing when the call was dropped.
    std::optional<IpcReply> call(std::string name, std::string args = "{}", std::string label = "main",
                                 std::string origin = kOrigin, std::string key = kKey) {
        std::optional<IpcReply> out;
        IpcRequest r{std::move(name), std::move(args), std::move(key), std::move(label), std::move(origin)};
        bool answered = false;
        const bool admitted = core.invoke(r, [&](IpcReply reply) {
            answered = true;
            out = std::move(reply);
        });
        EXPECT_EQ(admitted, answered);
        return out;
    }
};

TEST_F(IpcCoreTest, OperationsOutsideTheCapabilityAreRefusedWithTheAclText) {
    for (const char* name : {"plugin:window|hide", "plugin:window|set_size", "plugin:process|exit",
                             "plugin:shell|open", "plugin:webview|create_webview_window", "plugin:nothing",
                             "plugin:fs|read_file"}) {
        SCOPED_TRACE(name);
        auto reply = call(name);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->error, std::string("Command ") + name + " not allowed by ACL");
    }
    EXPECT_TRUE(platform.operations().empty());
}

TEST_F(IpcCoreTest, GrantedOperationsReachThePlatform) {
    for (const char* name : {"plugin:window|minimize", "plugin:window|unmaximize", "plugin:dialog|open",
                             "plugin:process|restart", "plugin:notification|notify"}) {
        SCOPED_TRACE(name);
        auto reply = call(name);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->ok) << reply->error;
    }
    ASSERT_EQ(platform.operations().size(), 5u);
    EXPECT_EQ(platform.operations()[2].plugin, "dialog");
    EXPECT_EQ(platform.operations()[2].operation, "open");
    EXPECT_EQ(lumora::host::granted_operation_count(), 136u);
}

TEST_F(IpcCoreTest, AnotherWindowGetsNoPluginOperationButItsOwnCommandsRun) {
    auto refused = call("plugin:window|minimize", "{}", "settings");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "Command plugin:window|minimize not allowed by ACL");
    auto own = call("echo", R"({"a":1})", "settings");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->ok);
    EXPECT_EQ(own->value, R"({"a":1})");
}

TEST_F(IpcCoreTest, UnknownNamesAreNotFound) {
    auto misspelt = call("ehco");
    ASSERT_TRUE(misspelt);
    EXPECT_EQ(misspelt->error, "Command ehco not found");
    // Granted, but nothing on this desktop implements it.
    auto unimplemented = call("plugin:menu|new");
    ASSERT_TRUE(unimplemented);
    EXPECT_EQ(unimplemented->error, "Command plugin:menu|new not found");
}

TEST_F(IpcCoreTest, AWrongInvokeKeyIsDroppedWithoutAnAnswer) {
    EXPECT_FALSE(call("echo", "{}", "main", kOrigin, "ffffffffffffffffffffffffffffffff"));
    EXPECT_FALSE(call("echo", "{}", "main", kOrigin, ""));
    EXPECT_FALSE(call("plugin:window|show", "{}", "main", kOrigin, "0123"));
    EXPECT_TRUE(platform.operations().empty());
}

TEST_F(IpcCoreTest, PagesFromElsewhereReachNothing) {
    for (const char* name : {"plugin:window|show", "echo"}) {
        auto reply = call(name, "{}", "main", "https://example.invalid");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error, std::string("Command ") + name + " not allowed by ACL");
    }
}

TEST_F(IpcCoreTest, OpenerOpensOnlyItsSchemesWithoutControlsOrAttachments) {
    struct Case {
        const char* url;
        const char* opened;  // what reaches the desktop; null: refused
    };
    const Case cases[] = {
        {"https://login.example/authorize?x=1", "https://login.example/authorize?x=1"},
        {"http://a", "http://a"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"tel:+5215555555555", "tel:+5215555555555"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"HTTPS://upper.example", nullptr},
        {"ftp://x", nullptr},
        // Control characters: a desktop handler may read them as the end of the address or a new argument.
        {"https://a.example/\n--new-window", nullptr},
        {"https://a.example/\x7f", nullptr},
        {"https://a.example/\xc2\x85next", nullptr},
        {"mailto:a@example.org?subject=x\r\nbcc:b@example.org", nullptr},
        // A mail program would attach the named file unasked.
        {"mailto:a@example.org?subject=Hola&attach=/home/u/.ssh/id_rsa&body=x",
         "mailto:a@example.org?subject=Hola&body=x"},
        {"mailto:a@example.org?ATTACHMENT=a&%61ttach=b#f", "mailto:a@example.org#f"},
        {"mailto:a@example.org?attach", "mailto:a@example.org"},
        {"https://example.org/?attach=x", "https://example.org/?attach=x"},
    };
    std::vector<std::string> opened;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        core::Json args = {{"url", c.url}};
        auto reply = call("plugin:opener|open_url", args.dump());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, c.opened != nullptr);
        if (c.opened == nullptr) {
            EXPECT_EQ(reply->error, std::string("Not allowed to open url ") + c.url);
        } else {
            opened.push_back(c.opened);
        }
    }
    const auto operations = platform.operations();
    ASSERT_EQ(operations.size(), opened.size());
    for (std::size_t i = 0; i < opened.size(); ++i)
        EXPECT_EQ(nlohmann::json::parse(operations[i].args)["url"], opened[i]);
}

TEST(IpcCoreOpener, RevealsOnlyItemsInTheFileScope) {
    testing_support::TempDir dir{"lumora-reveal"};
    ASSERT_TRUE(testing_support::write_file(dir / "Documents/report.txt", "r"));
    ASSERT_TRUE(testing_support::write_file(dir / "data/lumora.db", "db"));
    const auto scope = lumora::host::LocalFileScope::for_folders(dir / "data", {}, dir / "home", {dir / "Documents"});
    lumora::host::EventHub events;
    EchoCommands commands;
    lumora::test_host::RecordingPlatform platform;
    lumora::host::IpcCore scoped{{"k", "lumora://app", {}, &scope}, events, commands, platform};
    lumora::host::IpcCore unscoped{{"k", "lumora://app"}, events, commands, platform};
    auto reveal = [](lumora::host::IpcCore& core, const std::string& path) {
        std::optional<IpcReply> out;
        core.invoke({"plugin:opener|reveal_item_in_dir", core::Json{{"path", path}}.dump(), "k", "main", "lumora://app"},
                    [&](IpcReply r) { out = std::move(r); });
        return out.value_or(IpcReply::failure("no answer"));
    };
    EXPECT_TRUE(reveal(scoped, (dir / "Documents/report.txt").string()).ok);
    for (const std::string& path : {(dir / "data/lumora.db").string(), std::string("/etc/passwd"),
                                    std::string("Documents/report.txt")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reveal(scoped, path).error, "Not allowed to open path " + path);
    }
    EXPECT_FALSE(reveal(unscoped, (dir / "Documents/report.txt").string()).ok);
    EXPECT_EQ(platform.operations().size(), 1u);
}

TEST_F(IpcCoreTest, AppAndNotificationAnswersComeFromTheHost) {
    EXPECT_EQ(call("plugin:app|version")->value, "\"1.1.0\"");
    EXPECT_EQ(call("plugin:app|name")->value, "\"Lumora\"");
    EXPECT_EQ(call("plugin:notification|is_permission_granted")->value, "true");
    EXPECT_EQ(call("plugin:notification|request_permission")->value, "\"granted\"");
}

// The version the window shows is the build's, the one telemetry reports as "app_version".
TEST_F(IpcCoreTest, TheWindowShowsTheVersionTelemetryReports) {
    EXPECT_EQ(call("plugin:app|version")->value, core::Json(std::string(lumora::app::build_version())).dump());
}

TEST_F(IpcCoreTest, ArgumentsMustBeAnObject) {
    auto reply = call("echo", "[1,2]");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_NE(reply->error.find("invalid args"), std::string::npos);
}

TEST_F(IpcCoreTest, EnvelopesCarryValueOrErrorText) {
    EXPECT_EQ(IpcReply::success_text("[1]").envelope(), R"({"ok":true,"value":[1]})");
    EXPECT_EQ(IpcReply::failure("No \"quoted\"").envelope(), R"({"ok":false,"error":"No \"quoted\""})");
}

// Handlers that read their arguments with nlohmann's `value`, which throws on a value of another type.
class ReadingCommands final : public lumora::host::CommandDispatcher {
public:
    bool dispatch_command(std::string_view, const core::Json& args, lumora::host::ReplyFn reply) override {
        reply(IpcReply::success(core::Json(args.value("title", std::string()))));
        return true;
    }
};
class AnsweringThenFailingPlatform final : public lumora::host::PlatformOperations {
public:
    bool call(std::string_view, std::string_view, const core::Json& args, lumora::host::ReplyFn reply) override {
        reply(IpcReply::success_text("null"));
        (void)args.value("multiple", false);
        return true;
    }
};

TEST(IpcCoreFaults, AHandlerThatThrowsIsAnsweredOnceAndTheErrorStaysInside) {
    // The transports call invoke from C callbacks (GTK, the HTTP server): nothing may be thrown through them.
    lumora::host::EventHub events;
    ReadingCommands commands;
    AnsweringThenFailingPlatform platform;
    lumora::host::IpcCore core{{"k", "lumora://app"}, events, commands, platform};
    std::vector<IpcReply> replies;
    auto collect = [&](IpcReply r) { replies.push_back(std::move(r)); };

    EXPECT_NO_THROW(core.invoke({"get_title", R"({"title":5})", "k", "main", "lumora://app"}, collect));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_NE(replies[0].error.find("invalid args for command `get_title`"), std::string::npos) << replies[0].error;

    replies.clear();
    EXPECT_NO_THROW(core.invoke({"plugin:dialog|open", R"({"multiple":"yes"})", "k", "main", "lumora://app"}, collect));
    ASSERT_EQ(replies.size(), 1u);  // it had answered before it failed: no second answer
    EXPECT_TRUE(replies[0].ok);
}

TEST(Capability, GlobsMatchWholeTexts) {
    using lumora::host::glob_match;
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("https://*", "https://"));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
    EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
