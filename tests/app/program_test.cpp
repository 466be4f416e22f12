// The program itself under a virtual X display: start-up runs once the desktop holds the single-instance lock,
// a second launch only brings the first window forward, without running start-up again, and a reset asked for
// while an instance runs deletes nothing. SIGTERM and SIGINT while a scheduled prompt streams end the program as
// "Salir" does, with the cut run stored as stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fakes.h"
#include "config/app_config_file.h"
#include "log/folders.h"
#include "scheduler/scheduled_task_store.h"
#include "settings/model_catalogue.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/model_peer.h"

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

bool spawn(Child& child, std::vector<std::string> args, int stdout_fd = -1, int stderr_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds ceiling = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + ceiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A virtual display for the program, named in this process's environment (which the program inherits).
void start_display(Child& xvfb) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_TRUE(spawn(xvfb, {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                      pipe_fds[1]));
    ::close(pipe_fds[1]);
    std::string display;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_RUNTIME_DIR");  // the runtime files go to the test's own product folder
}

TEST(Program, StartUpRunsOnceAndLaterLaunchesLeaveTheRunningInstanceAlone) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumora";
    ASSERT_TRUE(std::filesystem::exists(program));

    Child xvfb;
    ASSERT_NO_FATAL_FAILURE(start_display(xvfb));
    char c = 0;

    const std::string started = "VisibleIndexedFiles view initialized with 0 files";
    Child first;
    ASSERT_TRUE(spawn(first, {program.string()}));
    ASSERT_TRUE(eventually([&] { return app_test::session_log().find(started) != std::string::npos; }))
        << app_test::session_log();

    Child second;
    ASSERT_TRUE(spawn(second, {program.string()}));
    EXPECT_EQ(second.wait(), 0);
    const auto log = app_test::session_log();
    EXPECT_EQ(count_of(log, started), 1u) << "the second launch ran start-up";
    EXPECT_EQ(count_of(log, "Database pool created"), 1u);

    // `--init` beside the running instance: its database and settings stay where they are (deleting them would
    // pull them away from under it), the reset fails like a deletion the system refuses, and nothing is brought
    // forward.
    const auto product = std::filesystem::path(std::getenv("APPDATA")) / "lumora";
    ASSERT_TRUE(std::filesystem::exists(product / "lumora.db"));
    ASSERT_TRUE(std::filesystem::exists(product / "config.json"));
    int err_fds[2];
    ASSERT_EQ(::pipe(err_fds), 0);
    Child reset;
    ASSERT_TRUE(spawn(reset, {program.string(), "--init"}, -1, err_fds[1]));
    ::close(err_fds[1]);
    std::string reset_err;
    while (::read(err_fds[0], &c, 1) == 1) reset_err += c;
    ::close(err_fds[0]);
    EXPECT_EQ(reset.wait(), 1);
    EXPECT_EQ(reset_err, "Failed to clear application data: Failed to delete database\n");
    EXPECT_TRUE(std::filesystem::exists(product / "lumora.db"));
    EXPECT_TRUE(std::filesystem::exists(product / "config.json"));
    EXPECT_EQ(count_of(app_test::session_log(), "Deleted"), 0u);
}

// Starts the program on a display of its own and returns its mappings once `log_line` is in its log; the display
// and the program stay up, held by the caller's children.
std::string mappings_once_logged(Child& xvfb, Child& program_child, const std::string& log_line) {
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumora";
    start_display(xvfb);
    if (::testing::Test::HasFatalFailure()) return {};
    if (!spawn(program_child, {program.string()})) return {};
    if (!eventually([&] { return app_test::session_log().find(log_line) != std::string::npos; })) {
        ADD_FAILURE() << "\"" << log_line << "\" never logged:\n" << app_test::session_log();
        return {};
    }
    std::ifstream maps("/proc/" + std::to_string(program_child.pid) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("libc.so"), std::string::npos) << "the program's mappings were not read";
    return mapped;
}

// The libraries of rare work (PDF and Office reading, archives) are loaded when that work first comes, not by
// the start: once the window is shown, none of them is mapped into the program.
TEST(Program, TheFirstScreenLoadsNoDocumentOrArchiveLibrary) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    Child xvfb, first;
    const std::string mapped = mappings_once_logged(xvfb, first, "The page asked for the window to be shown");
    ASSERT_FALSE(mapped.empty());
    for (const char* library : {"libpoppler", "libqpdf", "libarchive", "libzip", "libpugixml", "libuchardet"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is loaded at start";
}

// With nobody signed in, the page's stored sign-in check finds no token file and the sign-in screen comes up
// without the network client, its TLS libraries or OpenSSL, and without reading or making the protection key: they
// arrive with the first sign-in. (A first start still hashes the default settings PIN with libsodium.)
TEST(Program, TheSignedOutSessionCheckLoadsNoNetworkOrCryptographyLibrary) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    Child xvfb, first;
    const std::string mapped = mappings_once_logged(xvfb, first, "No stored tokens found");
    ASSERT_FALSE(mapped.empty());
    for (const char* library : {"libcurl", "libssl", "libcrypto"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is loaded by the signed-out start";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(std::getenv("APPDATA")) / "lumora" / "protection.key"));
}

// The program's own way out while a scheduled prompt streams (a tool step done, the answer falling silent): a
// session's logout (SIGTERM) and an interrupt (SIGINT) end it by itself, with status 0; the cut answer is stored as
// stopped and the task stays due.
TEST(Program, ASignalWhileAScheduledPromptStreamsEndsTheProgramAndStoresTheCutRun) {
    using namespace testing_support;
    using namespace std::chrono_literals;
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumora";
    const std::string kept_appdata = std::getenv("APPDATA");
    Child xvfb;
    ASSERT_NO_FATAL_FAILURE(start_display(xvfb));
    constexpr const char* kDue = "2020-01-01T09:00:00+00:00";
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir appdata("lumora-program-quit");
        ::setenv("APPDATA", appdata.path().c_str(), 1);
        std::mutex mutex;
        int requests = 0;
        ModelPeer model;
        model.server().route("POST", "*", [&](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            if (++requests == 1)
                return ScriptedResponse::sse({chat_tool_call_block(0, "call_1", "scheduler_list", "{}"),
                                              chat_finish_block("tool_calls"), chat_done_block()});
            auto silent = ScriptedResponse::sse({chat_text_block("Tienes 3 cor")});
            silent.chunks.push_back(StreamChunk{"\n", 60s});
            return silent;
        });
        const auto folders = lumora::Folders::from_environment();
        auto config = lumora::config::AppConfig::defaults();
        config.backend_url = "";
        auto entry = lumora::settings::make_custom_model(
            lumora::settings::CustomModelForm{"Local", "ollama", model.url(), std::string(), "m-1", false}, "local-1",
            1);
        ASSERT_TRUE(entry) << entry.error().message();
        config.ai_models.custom_models.push_back(*entry);
        config.ai_models.active_selection = {"local-1", false};
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
        lumora::store::DbPoolOptions options;
        options.database_file = folders.app_data_dir().value() / "lumora.db";
        options.acquire_timeout = 30s;
        std::string task_id;
        {
            auto pool = lumora::store::DbPool::open(options).value();
            ASSERT_TRUE(lumora::store::initialize_schema(*pool));
            lumora::scheduler::ScheduledTaskStore store(pool);
            auto task = store.create_scheduled_task(std::string("Resumen"), "* * * * *", "UTC", "Resume mi día",
                                                    std::nullopt, nullptr);
            ASSERT_TRUE(task) << task.error().message();
            task_id = task->id;
            auto connection = pool->acquire();
            ASSERT_TRUE((*connection)->execute(std::string("UPDATE scheduled_tasks SET next_run = '") + kDue + "'"));
        }

        Child running;
        ASSERT_TRUE(spawn(running, {program.string()}));
        // Eight copies of the program and their web views on two processors have taken over a minute to get here.
        int status = 0;
        bool ended_early = false;
        ASSERT_TRUE(eventually([&] {
            if (::waitpid(running.pid, &status, WNOHANG) == running.pid) {
                running.pid = -1;  // reaped: nothing left to kill
                return ended_early = true;
            }
            std::lock_guard lock(mutex);
            return requests >= 2;
        }, 180s)) << app_test::session_log();
        ASSERT_FALSE(ended_early) << "the program ended before its scheduled run streamed (status " << status
                                  << "):\n" << app_test::session_log();
        ::kill(running.pid, signal_number);
        ASSERT_TRUE(eventually([&] { return ::waitpid(running.pid, &status, WNOHANG) == running.pid; }))
            << "the program did not end";
        running.pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "the program died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        auto pool = lumora::store::DbPool::open(options).value();
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto answers = (*connection)->fetch_all(
            "SELECT json_extract(metadata, '$.status') FROM chat_messages WHERE role = 'assistant'");
        ASSERT_TRUE(answers);
        ASSERT_EQ(answers->size(), 1u) << app_test::session_log();
        EXPECT_EQ(std::get<std::string>(answers->at(0).at(0)), "cancelled");
        auto row = (*connection)->fetch_optional("SELECT next_run, last_status FROM scheduled_tasks WHERE id = ?",
                                                 {task_id});
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(std::get<std::string>((*row)->at(0)), kDue);
        EXPECT_TRUE(std::holds_alternative<std::monostate>((*row)->at(1)));
        EXPECT_EQ(app_test::session_log().find("completed successfully"), std::string::npos);
    }
    ::setenv("APPDATA", kept_appdata.c_str(), 1);
}

}  // namespace
