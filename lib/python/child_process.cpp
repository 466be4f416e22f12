/*
 * Starts a program in its own process group and later feeds it input, collects its output and
 * reaps it. RunningChild::start sets up the descriptors and spawns; finish runs one poll loop over
 * input, output, errors and process end until the child exits, the deadline passes or the token is
 * cancelled. Output goes through drain into a capped Sink, and finish_text trims the cut. The pid
 * stands for the duty to kill and reap: it moves from start to finish, or stays for the
 * destructor.
 */
#include "python/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/fs/os_error.h"
#include "core/fs/spawn_process.h"
#include "core/fs/unique_fd.h"

namespace lumora::python {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int code) { return std::strerror(code); }

// Gives -1 when the kernel cannot supply a pidfd; running and finish then use other means to
// notice the child's end.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Output of one stream: everything is read, only the first `cap` bytes are kept.
struct Sink {
    std::size_t cap = 0;
    std::string kept;
    bool overflowed = false;
    void take(const char* data, std::size_t size) {
        // With a cap of 10 and 8 bytes kept, a block of 5 has room for 2: those are appended and
        // overflowed is set. Filling the cap exactly does not count as overflow.
        const std::size_t room = kept.size() < cap ? cap - kept.size() : 0;
        if (size > room) overflowed = true;
        kept.append(data, std::min(size, room));
    }
};

// Reads what is there now; false at end of stream or on a read error.
bool drain(int fd, Sink& sink) {
    // The descriptor must be non-blocking: the loop ends with true only when read reports that
    // nothing is left for now.
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            sink.take(buffer.data(), std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// The kept bytes; a stream cut at its cap loses the partial character at the cut.
std::string finish_text(Sink& sink) {
    if (!sink.overflowed) return std::move(sink.kept);
    std::string& text = sink.kept;
    // Step back over a trailing character whose bytes the cap cut short.
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && text.size() - start < 3) --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(text[start - 1]);
        // The lead byte tells the character's length. A text cut after E2 82 has lead E2, so 3
        // bytes are needed and 2 are there: both are dropped. A complete last character stays.
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > 1 && text.size() - (start - 1) < need) text.resize(start - 1);
    }
    return std::move(text);
}

}  // namespace

core::Result<RunningChild> RunningChild::start(const ChildSpec& spec) {
    // Standard input is a socket so that writing to a child that stopped reading gives EPIPE instead of SIGPIPE.
    int in_pair[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (spec.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
        return core::fail(errno_text(errno));
    core::UniqueFd in_parent(in_pair[0]), in_child(in_pair[1]);
    // Every end is close-on-exec, so a process spawned meanwhile by another thread does not hold a
    // copy and delay end of file. The dup2 actions below give the child its standard streams
    // without that flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return core::fail(errno_text(errno));
    core::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return core::fail(errno_text(errno));
    core::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    // The channel carries input one way; the child cannot send anything back through its standard
    // input.
    if (spec.input) ::shutdown(in_child.get(), SHUT_WR);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input) {
        posix_spawn_file_actions_adddup2(&actions, in_child.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    const auto spawned = core::spawn_in_own_group(spec.program.string(), spec.arguments, spec.environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return core::fail(errno_text(spawned.error()));
    const pid_t pid = *spawned;
    // The parent must let go of the child's ends: while it held a write end itself, reading would
    // never reach end of file.
    in_child.close();
    out_write.close();
    err_write.close();

    // From here the object owns the process, and its destructor kills and reaps the child unless
    // finish has taken the pid.
    RunningChild child;
    child.pid_ = pid;
    child.pidfd_ = core::UniqueFd(open_pidfd(pid));
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
    if (in_parent.valid()) ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);
    child.in_ = std::move(in_parent);
    child.out_ = std::move(out_read);
    child.err_ = std::move(err_read);
    return child;
}

// The source is left with pid -1, so only one object ever kills and reaps the child.
RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

RunningChild::~RunningChild() {
    // This check must come before kill_group: a pid of -1 passed to kill addresses every process
    // the caller may signal.
    if (pid_ <= 0) return;
    kill_group(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool RunningChild::running() const {
    if (pid_ <= 0) return false;
    if (!pidfd_.valid()) {
        // WNOWAIT leaves an ended child unreaped, so the later waitpid still gets its status. With
        // WNOHANG, si_pid stays 0 while the child runs.
        siginfo_t info{};
        return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    pollfd fd{pidfd_.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
}

ChildOutcome RunningChild::finish(std::string_view input, std::chrono::milliseconds time_limit, std::size_t output_cap,
                                  std::size_t error_cap, const core::CancellationToken& token) {
    // Taking the pid and descriptors into locals makes running return false and leaves the
    // destructor nothing to do. A child can therefore be finished only once.
    const pid_t pid = std::exchange(pid_, -1);
    core::UniqueFd pidfd = std::move(pidfd_);
    core::UniqueFd in_parent = std::move(in_);
    core::UniqueFd out_read = std::move(out_);
    core::UniqueFd err_read = std::move(err_);
    ChildOutcome outcome;
    Sink out_sink, err_sink;
    out_sink.cap = output_cap;
    err_sink.cap = error_cap;
    std::string_view pending = input;
    if (in_parent.valid() && pending.empty()) in_parent.close();
    bool out_open = true, err_open = true, exited = false;
    // Counted from this call and not from the start, so a child that has long been waiting still
    // gets the full limit.
    const auto deadline = Clock::now() + time_limit;
    std::optional<ChildEnd> stopped;

    while (!exited) {
        if (token.is_cancelled()) { stopped = ChildEnd::Cancelled; break; }
        const auto now = Clock::now();
        if (now >= deadline) { stopped = ChildEnd::TimedOut; break; }
        // Short polls keep cancellation prompt without a wake-up channel.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast rounds down, so 1 is added: with 0.4 ms left the wait is 1 ms instead of a busy
        // loop of zero waits. With 3000 ms left it is 50.
        const int wait_ms = int(std::min<long long>(left + 1, 50));
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        // The poll set is rebuilt on each pass from what is still open; a slot of -1 means the
        // descriptor was not polled this time.
        int in_slot = -1, out_slot = -1, err_slot = -1, pid_slot = -1;
        if (in_parent.valid()) { in_slot = int(count); fds[count++] = {in_parent.get(), POLLOUT, 0}; }
        if (out_open) { out_slot = int(count); fds[count++] = {out_read.get(), POLLIN, 0}; }
        if (err_open) { err_slot = int(count); fds[count++] = {err_read.get(), POLLIN, 0}; }
        if (pidfd.valid()) { pid_slot = int(count); fds[count++] = {pidfd.get(), POLLIN, 0}; }
        const int ready = ::poll(fds.data(), count, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        // Any event leads to a read, since a pipe whose writers are gone may report only a
        // hang-up; drain then sees the end and the stream leaves the poll set.
        if (out_slot >= 0 && fds[out_slot].revents != 0) out_open = drain(out_read.get(), out_sink);
        if (err_slot >= 0 && fds[err_slot].revents != 0) err_open = drain(err_read.get(), err_sink);
        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            const ssize_t n = ::send(in_parent.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                // A send may take only a part: of 100000 bytes it may accept 65536, and the other
                // 34464 wait for a later pass.
                pending.remove_prefix(std::size_t(n));
                if (pending.empty()) in_parent.close();  // end of input
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                // A failed write ends only the input. The loop goes on collecting output until the
                // child ends or is stopped.
                outcome.input_error = errno_text(errno);
                in_parent.close();
            } else if (n == 0) {
                outcome.input_error = "write accepted no bytes";
                in_parent.close();
            }
        }
        if (pid_slot >= 0 && fds[pid_slot].revents != 0) exited = true;
        if (!pidfd.valid() && !out_open && !err_open) exited = true;  // no pidfd: end of output stands for the end
    }

    // Whatever is still running in the group goes now; then the child is reaped.
    kill_group(pid);
    // The group is killed before this wait because an unreaped child keeps its pid from being
    // reused, so the signal cannot reach an unrelated process. A child that had already exited
    // keeps its exit status.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Bytes written after the last pass are still in the pipes and are picked up here.
    if (out_open) drain(out_read.get(), out_sink);
    if (err_open) drain(err_read.get(), err_sink);
    // Tested before the wait status, which after our own kill would show only a signal and hide
    // the time-out or cancellation.
    if (stopped) {
        outcome.end = *stopped;
    } else if (WIFEXITED(status)) {
        outcome.end = ChildEnd::Exited;
        outcome.exit_code = WEXITSTATUS(status);
    } else {
        outcome.end = ChildEnd::Signalled;
        outcome.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    outcome.output_truncated = out_sink.overflowed;
    outcome.output = finish_text(out_sink);
    outcome.errors = finish_text(err_sink);
    return outcome;
}

core::Result<ChildOutcome> run_child(const ChildSpec& spec, const core::CancellationToken& token) {
    auto child = TRY(RunningChild::start(spec));
    // Without spec.input no socket was made, so the empty view is never sent.
    return child.finish(spec.input ? std::string_view(*spec.input) : std::string_view(), spec.time_limit,
                        spec.output_cap, spec.error_cap, token);
}

}  // namespace lumora::python
