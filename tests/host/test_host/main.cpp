// lumora-test-host: serves the embedded front end and the IPC core on 127.0.0.1 for browser tests, with the
// program's real back end behind it: the set-up hook's services on the APPDATA folder of its environment and the
// same command table, installed as the program installs it. Service addresses come from LUMORA_TEST_ENDPOINTS.
// Never installed. Start-up's progress lines go to standard error; standard output carries one line
// "lumora-test-host <page url>" when ready. Runs until its standard input closes or it receives SIGTERM/SIGINT;
// a start-up failure ends it with status 1.
//
//   lumora-test-host [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/fs/child_group_guard.h"
#include "backend/backend.h"
#include "core/concurrency/task_pool.h"
#include "host/dispatcher_slot.h"
#include "host/embedded_assets.h"
#include "startup/process_exit.h"
#include "startup/run_startup.h"
#include "host/app_context.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/loopback_endpoints.h"
#include "test_host/test_host_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_started = 0;
// Written by the handler: the main thread waits on it beside standard input. The process's signals go to any of its
// threads, so an interrupted read on the main thread cannot be counted on.
int g_wake[2] = {-1, -1};
// Until start-up is over there is nothing to wind down, and start-up may be waiting in a call that a signal does not
// end (a retried read, a child's set-up): a signal then ends the host at once, with the status of its default action.
void on_signal(int number) {
    if (!g_started) ::_exit(128 + number);
    g_stop = 1;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_wake[1], &byte, 1);
}
}  // namespace

int main(int argc, char** argv) {
    core::start_child_group_guard();  // while one thread: tool children end with the test host, as with the program
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    }
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    // Installed before anything touches the data folder, so a signal ends every moment of start-up.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const auto folders = lumora::Folders::from_environment();
    lumora::log::init_logger(folders);
    const auto product_dir = folders.app_data_dir();
    const lumora::host::LocalFileScope local_files = lumora::host::LocalFileScope::for_user(
        product_dir ? *product_dir : std::filesystem::path(), lumora::host::AppContext{}.identifier);
    std::signal(SIGPIPE, SIG_IGN);

    if (!testing_support::use_loopback_endpoints_from_environment()) return 1;
    // Detached work may still reach the pool and the back end while the process ends: neither is destroyed.
    auto* pool = new core::TaskPool();
    lumora::host::CommandDispatcherSlot commands;
    lumora::test_host::TestHostServer server(lumora::host::embedded_assets(), &commands, &local_files);
    auto events = std::make_shared<lumora::app::WindowEventForwarder>();
    events->attach(&server.events());
    auto backend = lumora::app::start_backend(folders, *pool, events, commands, stderr);
    if (!backend) return 1;  // the message is printed
    (*backend)->shell().start_python_setup();  // no window here to wait for
    if (server.start(port) < 0) {
        std::fprintf(stderr, "lumora-test-host: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    g_started = 1;
    std::printf("lumora-test-host %s\n", server.page_url().c_str());
    std::fflush(stdout);
    // Standard input closing (the parent went away) ends the host as surely as a signal.
    bool input_open = true;
    while (!g_stop) {
        pollfd waits[2] = {{g_wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(waits, input_open ? 2 : 1, -1) < 0) continue;  // EINTR: g_stop is looked at again
        if (!input_open || (waits[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno != EINTR && errno != EAGAIN) input_open = false;  // unreadable: only a signal ends it
    }
    // The program's ordered end: the runs are cut and stored, the services stopped, then the server (whose
    // connections may wait on a command's answer) and the events; the process then ends within the bound, with
    // nothing destroyed under a job still running (startup/process_exit.h).
    lumora::app::arm_exit_deadline(0);
    (*backend)->shell().shutdown(g_stop ? "signal" : "standard input closed");
    server.stop();
    events->attach(nullptr);
    (void)backend->release();
    lumora::app::end_process(0);
}
