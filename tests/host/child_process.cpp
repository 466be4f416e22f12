#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace host_tests {

namespace {

// Reaps `pid` once it has ended, looking every 10 ms until `timeout`; false when it is still running then.
bool wait_for_exit(pid_t pid, int& status, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done != 0;
}

}  // namespace

std::optional<std::string> read_line_from(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

XvfbDisplay::XvfbDisplay(const std::string& screen)
    : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-terminate"}) {
    if (!server_.started()) return;
    const auto display = server_.read_line(std::chrono::seconds(20));
    if (!display) return;
    ::setenv("DISPLAY", (":" + *display).c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ready_ = true;
}

std::string executable_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::vector<int> keep_fds) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(in[0], STDIN_FILENO);
        for (int fd : keep_fds) ::fcntl(fd, F_SETFD, 0);
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_fd_ = out[0];
    in_fd_ = in[1];
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    return read_line_from(out_fd_, buffer_, timeout);
}

int ChildProcess::stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (in_fd_ >= 0) ::close(in_fd_);  // a child that waits on its input ends here
    in_fd_ = -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_for_exit(pid_, status, timeout)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (out_fd_ >= 0) ::close(out_fd_);
    if (in_fd_ >= 0) ::close(in_fd_);
    out_fd_ = in_fd_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::quit(int signal_number, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (signal_number == 0) {
        ::close(in_fd_);
        in_fd_ = -1;
    } else {
        ::kill(pid_, signal_number);
    }
    int status = 0;
    if (!wait_for_exit(pid_, status, timeout)) {
        stop(std::chrono::milliseconds(0));
        return std::nullopt;
    }
    pid_ = -1;
    if (out_fd_ >= 0) ::close(out_fd_);
    if (in_fd_ >= 0) ::close(in_fd_);
    out_fd_ = in_fd_ = -1;
    return status;
}

}  // namespace host_tests
