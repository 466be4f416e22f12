#include "core/fs/child_group_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// The signals the reaper passes on to the program when another process sends them (a terminal's Ctrl+C reaches
// the program itself, as the whole foreground group gets it).
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// The pids whose parent is this process, read from /proc (a process reparented here is listed as soon as it is).
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char line[512];
        const ssize_t got = ::read(fd, line, sizeof line - 1);
        ::close(fd);
        if (got <= 0) continue;
        line[got] = '\0';
        // "pid (name) state ppid …": the name may hold anything, so the fields are read after its last ')'.
        const char* close = std::strrchr(line, ')');
        if (close == nullptr) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == self && state != 'Z')
            out.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return out;
}

// Whether `pid` was launched for the user (a browser, a viewer the program opened), by the marker in its
// environment: those outlive the program.
bool opened_for_user(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string_view wanted = kOpenedForUserEntry;
    std::string entry;
    bool found = false;
    char chunk[4096];
    ssize_t got = 0;
    while (!found && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] != '\0') {
                if (entry.size() <= wanted.size()) entry.push_back(chunk[i]);
                continue;
            }
            found = entry == wanted;
            entry.clear();
        }
    }
    ::close(fd);
    return found || entry == wanted;
}

// Ends every process left under the reaper but those opened for the user: what the program left running and what
// left its group (setsid, a double fork) and came here when its parent ended. A killed process's own children
// come here in turn, so the round repeats until none is left (bounded, should one keep forking faster than it is
// killed).
void end_inherited() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool killed = false;
        for (pid_t child : own_children()) {
            if (opened_for_user(child)) continue;
            ::kill(child, SIGKILL);
            killed = true;
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (!killed || std::chrono::steady_clock::now() > give_up) return;
        ::usleep(5000);
    }
}

// The reaper's whole life, in the process the program was started as: pass signals on, reap what ends, and when
// the program has ended, end what it left and leave as it left.
[[noreturn]] void run_reaper(pid_t program, const sigset_t& waited) {
    ::prctl(PR_SET_NAME, "lumora-reaper", 0, 0, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, stream);
    ::syscall(SYS_close_range, 3, ~0U, 0);
    int program_status = 0;
    for (bool ended = false; !ended;) {
        siginfo_t info{};
        const int signal_number = ::sigwaitinfo(&waited, &info);
        if (signal_number < 0) continue;  // EINTR
        if (signal_number != SIGCHLD) {
            // Sent by a process (kill, a service manager), not by the terminal, which signals the program too.
            if (info.si_code <= 0) ::kill(program, signal_number);
            continue;
        }
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (reaped == program) {
                program_status = status;
                ended = true;
            }
        }
    }
    end_inherited();
    if (WIFSIGNALED(program_status)) {
        const int signal_number = WTERMSIG(program_status);
        std::signal(signal_number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal_number);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), signal_number);
        ::_exit(128 + signal_number);
    }
    ::_exit(WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 1);
}

// Splits the process in two: the program goes on in the child, and the process it was started as stays behind as
// its reaper, a child subreaper that every descendant of the program comes to when its own parent ends. The
// program dies with its reaper. False when the split could not be made (the program goes on alone).
bool start_reaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
    // The reaper reaps with waitpid, which an ignored SIGCHLD would defeat; the program keeps what it was given.
    struct sigaction given_chld {};
    struct sigaction default_chld {};
    default_chld.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_chld, &given_chld);
    sigset_t waited, before;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (int signal_number : kForwarded) sigaddset(&waited, signal_number);
    ::sigprocmask(SIG_BLOCK, &waited, &before);
    const pid_t reaper = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(SIGCHLD, &given_chld, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        return false;
    }
    if (program > 0) run_reaper(program, waited);
    ::sigaction(SIGCHLD, &given_chld, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != reaper) ::_exit(1);  // the reaper is already gone
    return true;
}

}  // namespace

bool start_child_group_guard() {
    if (guard_socket.load() >= 0) return true;
    start_reaper();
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
