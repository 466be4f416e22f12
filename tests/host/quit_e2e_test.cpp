// Quitting the test host while a run streams: a scheduled prompt's run or a chat turn is held mid-answer by a
// loopback model that falls silent after a tool step, and the host is told to quit by each way out (its standard
// input closing, SIGTERM, SIGINT). Every round the host ends by itself (no crash, status 0), the cut answer is
// stored as stopped, and a cut scheduled run is not recorded as run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "program_files.h"
#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "log/folders.h"
#include "scheduler/scheduled_task_store.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace quit_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScriptedResponse;

constexpr const char* kDue = "2020-01-01T09:00:00+00:00";

using host_tests::open_database;

// Answers the first model request with a tool call and every later one with a few words and then silence, so a
// run that has asked twice holds one finished step and is streaming its answer.
class HeldModel {
public:
    HeldModel() {
        using namespace testing_support;
        peer_.server().route("POST", "*", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex_);
            if (++requests_ == 1)
                return ScriptedResponse::sse({chat_tool_call_block(0, "call_1", "scheduler_list", "{}"),
                                              chat_finish_block("tool_calls"), chat_done_block()});
            auto silent = ScriptedResponse::sse({chat_text_block("Tienes 3 cor")});
            silent.chunks.push_back(StreamChunk{"\n", 60s});
            return silent;
        });
    }
    std::string url() const { return peer_.url(); }
    // Waits (a hang guard only) until the run is streaming its second answer.
    bool wait_until_streaming() {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            {
                std::lock_guard lock(mutex_);
                if (requests_ >= 2) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    std::mutex mutex_;
    int requests_ = 0;
    testing_support::ModelPeer peer_;  // last: stopped first
};

// Every log file of the data folder, joined.
std::string session_log(const fs::path& appdata) {
    std::string all;
    const fs::path logs = appdata / "lumora" / "logs";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) all += testing_support::read_file(entry.path());
    return all;
}

enum class Work { ScheduledRun, ChatTurn };

struct Round {
    Work work;
    int way;  // 0: standard input closed; else the signal
    const char* name;
};

void run_round(const Round& round) {
    testing_support::TempDir appdata("lumora-quit-e2e");
    ::setenv("APPDATA", appdata.path().c_str(), 1);
    ::unsetenv("LUMORA_TEST_ENDPOINTS");
    HeldModel model;
    const auto folders = lumora::Folders::from_environment();
    ASSERT_NO_FATAL_FAILURE(host_tests::save_local_model_config(folders, model.url()));

    const fs::path database = folders.app_data_dir().value() / "lumora.db";
    std::string task_id;
    {
        auto pool = open_database(database);
        ASSERT_TRUE(lumora::store::initialize_schema(*pool));
        if (round.work == Work::ScheduledRun) {
            lumora::scheduler::ScheduledTaskStore store(pool);
            auto task = store.create_scheduled_task(std::string("Resumen"), "* * * * *", "UTC", "Resume mi día",
                                                    std::nullopt, nullptr);
            ASSERT_TRUE(task) << task.error().message();
            task_id = task->id;
            auto connection = pool->acquire();
            ASSERT_TRUE((*connection)->execute(std::string("UPDATE scheduled_tasks SET next_run = '") + kDue + "'"));
        }
    }

    host_tests::ChildProcess host(std::vector<std::string>{host_tests::executable_dir() + "/lumora-test-host"});
    ASSERT_TRUE(host.started());
    const auto line = host.read_line(30s);
    ASSERT_TRUE(line) << "the test host printed nothing";
    std::thread turn;
    if (round.work == Work::ChatTurn) {
        const std::string prefix = "lumora-test-host http://127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        const std::string rest = line->substr(prefix.size());
        const int port = std::stoi(rest.substr(0, rest.find('/')));
        const std::string token = rest.substr(rest.find("#token=") + 7);
        turn = std::thread([port, token] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60, 0);
            const httplib::Headers headers{{"X-Lumora-Token", token},
                                           {"X-Lumora-Window", "main"},
                                           {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
            auto call = [&](const std::string& cmd, const core::Json& args) {
                const core::Json body = {{"cmd", cmd}, {"args", args}};
                auto res = client.Post("/__lumora/ipc", headers, body.dump(), "application/json");
                if (!res || res->status != 200) return core::Json();
                return core::json::parse_value(res->body).value_or(core::Json());
            };
            const auto thread = call("create_chat_thread", {{"title", "Saludo"}});
            // Answered when the cut turn ends, or cut with the connection: either is fine here.
            (void)call("send_chat", {{"threadId", thread["value"]}, {"message", "¿qué tengo hoy?"}});
        });
    }
    const bool streaming = model.wait_until_streaming();
    const auto status = host.quit(round.way, 20s);
    if (turn.joinable()) turn.join();
    ASSERT_TRUE(streaming) << "the run never reached its second model request";
    const auto log_tail = [&] {
        const std::string log = session_log(appdata.path());
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    };
    ASSERT_TRUE(status.has_value()) << "the host did not end by itself; its log ends:\n" << log_tail();
    ASSERT_TRUE(WIFEXITED(*status)) << "the host died of signal " << WTERMSIG(*status) << "; its log ends:\n"
                                    << log_tail();
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    auto pool = open_database(database);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto answers = (*connection)->fetch_all(
        "SELECT json_extract(metadata, '$.status'), json_extract(metadata, '$.tool_calls[0].name') FROM chat_messages "
        "WHERE role = 'assistant'");
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 1u) << "the cut answer was not stored";
    EXPECT_EQ(std::get<std::string>(answers->at(0).at(0)), "cancelled");
    EXPECT_EQ(std::get<std::string>(answers->at(0).at(1)), "scheduler_list");
    auto running = (*connection)->fetch_int(
        "SELECT COUNT(*) FROM chat_messages WHERE role = 'user' AND metadata LIKE '%turn_running%'");
    ASSERT_TRUE(running);
    EXPECT_EQ(*running, 0) << "a question still carries the running mark";
    if (round.work == Work::ScheduledRun) {
        auto row = (*connection)->fetch_optional("SELECT next_run, last_status FROM scheduled_tasks WHERE id = ?",
                                                 {task_id});
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(std::get<std::string>((*row)->at(0)), kDue) << "the cut run was taken for a run";
        EXPECT_TRUE(std::holds_alternative<std::monostate>((*row)->at(1)));
    }
}

TEST(QuitWhileARunStreams, EveryWayOutStoresTheCutRunAsStoppedAndEndsTheHost) {
    const Round rounds[] = {
        {Work::ScheduledRun, 0, "scheduled run, input closed"},
        {Work::ScheduledRun, SIGTERM, "scheduled run, SIGTERM"},
        {Work::ScheduledRun, SIGINT, "scheduled run, SIGINT"},
        {Work::ChatTurn, 0, "chat turn, input closed"},
        {Work::ChatTurn, SIGTERM, "chat turn, SIGTERM"},
    };
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (const Round& round : rounds) {
            SCOPED_TRACE(round.name);
            run_round(round);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace quit_e2e
