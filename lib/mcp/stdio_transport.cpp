#include "mcp/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fs/spawn_process.h"
#include "core/fs/unique_fd.h"
#include "core/json/reader.h"
#include "core/text/utf8.h"

namespace lumora::mcp {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until the child has ended or `limit` passed; true when it ended.
bool wait_for_exit(int pidfd, pid_t pid, std::chrono::milliseconds limit) {
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        int rc = 0;
        do { rc = ::poll(&fd, 1, int(limit.count())); } while (rc < 0 && errno == EINTR);
        return rc > 0;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

struct StdioTransport::State {
    pid_t pid = -1;
    core::UniqueFd pidfd;
    core::UniqueFd input;   // our end of the child's standard input (a socket: a gone reader gives EPIPE)
    core::UniqueFd output;  // the child's standard output
    core::UniqueFd errors;  // the child's standard error (non-blocking)
    core::UniqueFd wake;    // eventfd that stops the reader
    std::size_t max_message_bytes = 0;
    std::chrono::milliseconds exit_grace{1000};
    std::mutex write_mutex;
    std::atomic<bool> closing{false};
    std::once_flag close_once;
    std::thread reader;
    MessageSink* sink = nullptr;
    std::size_t error_output_bytes = 0;
    std::size_t error_output_lines = 0;
    mutable std::mutex errors_mutex;
    std::string error_tail;  // guarded by errors_mutex; at most error_output_bytes

    void read_loop();
    // Reads what standard error holds now, keeping its tail; false once it is closed.
    bool drain_errors();
};

bool StdioTransport::State::drain_errors() {
    // Held throughout: the reader thread and a caller of error_output may both drain, never interleaved.
    std::lock_guard lock(errors_mutex);
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(errors.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        error_tail.append(chunk.data(), std::size_t(n));
        if (error_tail.size() > error_output_bytes) error_tail.erase(0, error_tail.size() - error_output_bytes);
    }
}

void StdioTransport::State::read_loop() {
    std::string buffer;
    std::array<char, 65536> chunk{};
    std::string reason = "Transport closed";
    bool errors_open = errors.valid();
    for (;;) {
        // A closed standard error is left out (a negative descriptor is skipped by poll).
        std::array<pollfd, 3> fds{pollfd{output.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0},
                                  pollfd{errors_open ? errors.get() : -1, POLLIN, 0}};
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            reason = "Transport closed: " + errno_text(errno);
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[2].revents != 0) errors_open = drain_errors();
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(output.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            reason = "Transport closed: " + errno_text(errno);
            break;
        }
        if (n == 0) break;
        buffer.append(chunk.data(), std::size_t(n));
        std::size_t start = 0;
        for (auto end = buffer.find('\n', start); end != std::string::npos; end = buffer.find('\n', start)) {
            std::string_view line(buffer.data() + start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            // A line that is not JSON (a server's stray print) is skipped, as the protocol's own clients do.
            if (auto message = core::json::parse_value(line)) sink->deliver(*message);
        }
        buffer.erase(0, start);
        if (buffer.size() > max_message_bytes) {
            reason = "Transport closed: a message passed the size limit";
            break;
        }
    }
    // What a child that just left wrote last is already in the pipe: taken before the session hears of the end.
    if (errors_open) drain_errors();
    if (!closing.load()) sink->closed(reason);
}

StdioTransport::StdioTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

StdioTransport::~StdioTransport() { close(); }

int StdioTransport::pid() const { return state_->pid; }

core::Result<std::unique_ptr<StdioTransport>> StdioTransport::spawn(const StdioSpec& spec) {
    if (spec.program.empty()) return core::fail(errno_text(ENOENT));
    int in_pair[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return core::fail(errno_text(errno));
    core::UniqueFd in_parent(in_pair[0]), in_child(in_pair[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return core::fail(errno_text(errno));
    core::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    int err_pipe[2] = {-1, -1};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return core::fail(errno_text(errno));
    core::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
    core::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid()) return core::fail(errno_text(errno));
    // The child only reads its end; we only write ours.
    ::shutdown(in_child.get(), SHUT_WR);
    ::shutdown(in_parent.get(), SHUT_RD);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_child.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    const auto spawned = core::spawn_in_own_group(spec.program, spec.arguments, spec.environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return core::fail(errno_text(spawned.error()));
    const pid_t pid = *spawned;
    in_child.close();
    out_write.close();
    err_write.close();

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->pidfd = core::UniqueFd(open_pidfd(pid));
    ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);
    state->input = std::move(in_parent);
    state->output = std::move(out_read);
    state->errors = std::move(err_read);
    state->error_output_bytes = spec.error_output_bytes;
    state->error_output_lines = spec.error_output_lines;
    state->wake = std::move(wake);
    state->max_message_bytes = spec.max_message_bytes;
    state->exit_grace = spec.exit_grace;
    return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(state)));
}

core::Result<void> StdioTransport::start(MessageSink& sink) {
    state_->sink = &sink;
    state_->reader = std::thread([state = state_.get()] { state->read_loop(); });
    return {};
}

core::Result<void> StdioTransport::send(const std::string& message, const core::CancellationToken& token,
                                        core::SteadyTime deadline) {
    std::lock_guard lock(state_->write_mutex);
    if (state_->closing.load() || !state_->input.valid()) return core::fail("Transport closed");
    std::string bytes = message;
    bytes += '\n';
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(state_->input.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return core::fail(errno_text(errno));
        // The child is not reading: wait in short slices so a cancel, a close or the deadline is seen.
        if (state_->closing.load()) return core::fail("Transport closed");
        if (token.is_cancelled()) return core::fail("Cancelled");
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return core::fail("timed out writing to the server");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fd{state_->input.get(), POLLOUT, 0};
        ::poll(&fd, 1, int(std::min<long long>(left + 1, 50)));
    }
    return {};
}

std::string StdioTransport::error_output() const {
    // What the child wrote just before a failure may still be in the pipe.
    if (state_->errors.valid()) state_->drain_errors();
    std::string tail;
    {
        std::lock_guard lock(state_->errors_mutex);
        tail = state_->error_tail;
    }
    // The kept bytes may start inside a character or a line: both partial pieces go.
    std::string text = core::repair_utf8(tail);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        const std::string_view raw = std::string_view(text).substr(start, end - start);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const auto u = static_cast<unsigned char>(raw[i]);
            if (u == 0x1B) {
                // A terminal escape (colours): "ESC [ … final byte" or ESC and one character.
                if (i + 1 < raw.size() && raw[i + 1] == '[') {
                    i += 2;
                    while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
                } else {
                    ++i;
                }
                continue;
            }
            if (u >= 0x20 && u != 0x7F) line += raw[i];  // no other control characters, carriage returns included
            else if (u == '\t') line += ' ';
        }
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
        start = end + 1;
    }
    if (tail.size() >= state_->error_output_bytes && !lines.empty()) lines.erase(lines.begin());
    if (lines.size() > state_->error_output_lines) lines.erase(lines.begin(), lines.end() - long(state_->error_output_lines));
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

void StdioTransport::close() {
    std::call_once(state_->close_once, [state = state_.get()] {
        state->closing.store(true);
        {
            std::lock_guard lock(state->write_mutex);
            state->input.close();  // end of input: a well-behaved server leaves by itself
        }
        if (state->pid > 0) {
            wait_for_exit(state->pidfd.get(), state->pid, state->exit_grace);
            // Whatever is left of the group (the server, or children it started) goes now.
            ::kill(-state->pid, SIGKILL);
            ::kill(state->pid, SIGKILL);
            int status = 0;
            while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        const std::uint64_t one = 1;
        (void)!::write(state->wake.get(), &one, sizeof one);
        if (state->reader.joinable()) {
            if (state->reader.get_id() == std::this_thread::get_id()) {
                state->reader.detach();
            } else {
                state->reader.join();
            }
        }
    });
}

}  // namespace lumora::mcp
