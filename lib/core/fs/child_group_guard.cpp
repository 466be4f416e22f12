#include "core/fs/child_group_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

namespace core {

namespace {

std::atomic<int> guard_socket{-1};

constexpr int kGuardFd = 3;

// The guard's whole life: collect the groups it is handed, forget those that ended, and kill the rest when the
// program's end of the socket closes.
[[noreturn]] void run_guard() {
    std::vector<pid_t> groups;
    const auto forget_ended = [&] {
        std::erase_if(groups, [](pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; });
    };
    for (;;) {
        pollfd wait{.fd = kGuardFd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wait, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            forget_ended();
            continue;
        }
        pid_t group = 0;
        const ssize_t got = ::recv(kGuardFd, &group, sizeof group, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;  // the program is gone
        if (got == sizeof group && group > 1) {
            forget_ended();
            groups.push_back(group);
        }
    }
    for (pid_t group : groups) ::kill(-group, SIGKILL);
    ::_exit(0);
}

}  // namespace

bool start_child_group_guard() {
    if (guard_socket.load() >= 0) return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const pid_t guard = ::fork();
    if (guard < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (guard == 0) {
        // Out of the program's process group, so a terminal's Ctrl+C or a signal to the group does not end the
        // guard before the program; it holds nothing of the program's but its end of the socket.
        ::setpgid(0, 0);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(signal, SIG_IGN);
        ::prctl(PR_SET_NAME, "lumora-guard", 0, 0, 0);
        if (ends[1] != kGuardFd) ::dup2(ends[1], kGuardFd);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0)
            for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, stream);
        ::syscall(SYS_close_range, kGuardFd + 1, ~0U, 0);
        run_guard();
    }
    ::close(ends[1]);
    guard_socket.store(ends[0]);
    return true;
}

void guard_child_group(pid_t pgid) {
    const int socket = guard_socket.load();
    if (socket < 0 || pgid <= 1) return;
    (void)::send(socket, &pgid, sizeof pgid, MSG_NOSIGNAL);
}

}  // namespace core
