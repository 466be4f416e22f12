// A child process for the host's tests (the test host, Xvfb): started with a pipe on its standard output and
// one on its standard input, killed and reaped when the value is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace host_tests {

class ChildProcess {
public:
    // Starts `argv[0]` (a path) with `argv`; extra file descriptors listed in `keep_fds` stay open in the child.
    explicit ChildProcess(const std::vector<std::string>& argv, std::vector<int> keep_fds = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // One line of the child's standard output (without the line end), or nothing on end of output / time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Sends SIGTERM and waits up to `timeout` before SIGKILL. Returns the exit status, or -1.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the child's standard input (0) or sends it `signal_number`, then waits up to `timeout` for its end.
    // Returns the raw wait status, or nullopt when it had not ended by then (it is killed).
    std::optional<int> quit(int signal_number, std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    std::string buffer_;
};

// An Xvfb server on a display it picks itself (-displayfd), made the display of this process (DISPLAY, the X11
// back end, no Wayland); it ends with its last client, even if the test dies.
class XvfbDisplay {
public:
    // `screen`: Xvfb's screen geometry, as "1024x768x24".
    explicit XvfbDisplay(const std::string& screen);
    // Whether Xvfb started and said which display it took (the environment is set only then).
    bool ready() const { return ready_; }

private:
    ChildProcess server_;
    bool ready_ = false;
};

// Reads a line from `fd` within `timeout`.
std::optional<std::string> read_line_from(int fd, std::string& buffer, std::chrono::milliseconds timeout);

// The folder of the running test executable (build/bin).
std::string executable_dir();

}  // namespace host_tests
