// log_from_frontend: the front end's log lines in the session log, module "Frontend:<module>".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "core/json/reader.h"
#include "host/host_commands.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

using lumora::host::IpcReply;

IpcReply run(lumora::host::HostCommands& commands, const core::Json& args) {
    IpcReply out = IpcReply::failure("not answered");
    EXPECT_TRUE(commands.dispatch_command("log_from_frontend", args, [&](IpcReply r) { out = std::move(r); }));
    return out;
}

std::vector<core::Json> log_lines() {
    std::filesystem::path path = lumora::log::lock_logger()->path();
    std::istringstream in(testing_support::read_file(path));
    std::vector<core::Json> out;
    for (std::string line; std::getline(in, line);)
        if (auto v = core::json::parse_value(line)) out.push_back(*v);
    return out;
}

TEST(LogFromFrontend, WritesTheLineWithItsData) {
    lumora::log::init_logger(lumora::Folders::from_environment());
    lumora::host::HostCommands commands;
    EXPECT_TRUE(run(commands, {{"level", "debug"}, {"module", "Chat"}, {"message", "opened"}}).ok);
    EXPECT_TRUE(run(commands, {{"level", "ERROR"}, {"module", "AuthContext"}, {"message", "failed"},
                               {"data", R"({"count":2})"}}).ok);
    EXPECT_TRUE(run(commands, {{"level", "WARN"}, {"module", "App"}, {"message", "odd"}, {"data", "not json"}}).ok);
    EXPECT_TRUE(run(commands, {{"level", "INFO"}, {"module", "App"}, {"message", "nulls"}, {"data", nullptr}}).ok);

    auto lines = log_lines();
    ASSERT_GE(lines.size(), 4u);
    auto tail = std::vector<core::Json>(lines.end() - 4, lines.end());
    EXPECT_EQ(tail[0]["level"], "debug");
    EXPECT_EQ(tail[0]["module"], "Frontend:Chat");
    EXPECT_EQ(tail[0]["message"], "opened");
    EXPECT_FALSE(tail[0].contains("data"));
    EXPECT_EQ(tail[1]["data"], (core::Json{{"count", 2}}));
    EXPECT_EQ(tail[2]["data"], "not json");
    EXPECT_FALSE(tail[3].contains("data"));
}

TEST(LogFromFrontend, MissingOrMistypedArgumentsAreRefused) {
    lumora::host::HostCommands commands;
    auto missing = run(commands, {{"module", "Chat"}, {"message", "m"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.rfind("invalid args `level` for command `log_from_frontend`: ", 0), 0u) << missing.error;
    auto mistyped = run(commands, {{"level", "INFO"}, {"module", 5}, {"message", "m"}});
    EXPECT_EQ(mistyped.error.rfind("invalid args `module` for command `log_from_frontend`: ", 0), 0u) << mistyped.error;
}

TEST(HostCommands, OtherNamesGoToTheNextTable) {
    lumora::host::HostCommands alone;
    EXPECT_FALSE(alone.dispatch_command("get_config", core::Json::object(), [](IpcReply) { FAIL(); }));
}

}  // namespace
