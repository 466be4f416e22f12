#include "core/http/server/head_bound_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "core/http/server/lingering_close.h"

namespace core::http {

namespace {

// Set by end_connection_after_answer while a request of this thread's connection is being answered.
thread_local bool t_end_after_answer = false;

using Clock = std::chrono::steady_clock;

int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

int poll_one(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r;
}

void address_of(int fd, bool local, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)
                        : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (r != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// One connection's bytes, as the library's own socket stream serves them (a wait for each read and write, a
// connection whose peer has gone counts as not writable), with each request's head counted as it is handed over.
// The library takes a head one byte at a time, up to the blank line that ends it, and the body after it by its
// length: what is handed over while the head lasts is exactly the head. The buffer is kept from one request to
// the next, so bytes that arrived early belong to the next request.
class BoundedStream final : public httplib::Stream {
public:
    // `head_ended` is called when a head is complete, before it is answered.
    BoundedStream(int fd, int read_timeout_ms, int write_timeout_ms, std::chrono::milliseconds head_deadline,
                  const std::atomic<socket_t>& server_socket, std::function<void()> head_ended)
        : fd_(fd),
          read_timeout_ms_(read_timeout_ms),
          write_timeout_ms_(write_timeout_ms),
          head_deadline_(head_deadline),
          server_socket_(server_socket),
          head_ended_(std::move(head_ended)) {}

    // Waits, up to `timeout_ms`, for the next request's first byte; false when it does not come or the server
    // stops meanwhile.
    bool wait_for_request(int timeout_ms) {
        if (begin_ < end_) return true;
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (server_socket_ != INVALID_SOCKET) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            const int r = poll_one(fd_, POLLIN, static_cast<int>(std::min<long long>(left, 100)));
            if (r != 0) return r > 0;
        }
        return false;
    }

    // A new head starts here: its bounds and its deadline.
    void begin_head() {
        in_head_ = true;
        first_line_ = true;
        line_ = 0;
        head_ = 0;
        last_ = 0;
        deadline_ = Clock::now() + head_deadline_;
    }

    // The head broke a bound: answered, and nothing more is read or written.
    bool refused() const { return refused_; }

    bool is_readable() const override {
        return !refused_ && (begin_ < end_ || poll_one(fd_, POLLIN, read_timeout_ms_) > 0);
    }

    bool is_writable() const override {
        return !refused_ && poll_one(fd_, POLLOUT, write_timeout_ms_) > 0 && peer_alive();
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (refused_ || size == 0) return refused_ ? -1 : 0;
        if (begin_ == end_) {
            const ssize_t got = fill();
            if (got <= 0) return got;
        }
        const std::size_t n = hand_over(ptr, size);
        return n > 0 ? static_cast<ssize_t>(n) : -1;
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!is_writable()) return -1;
            // Never blocking: a peer that stops reading holds the connection no longer than the write time-out.
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // As the library judges it: a peer that has closed its side, or reset, is gone.
    bool peer_alive() const {
        const int r = poll_one(fd_, POLLIN, 0);
        if (r == 0) return true;
        if (r < 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    // Receives into the empty buffer, waiting at most the read time-out and, within a head, not past its deadline.
    ssize_t fill() {
        int waited_ms = 0;  // since this wait began
        for (;;) {
            int wait_ms = read_timeout_ms_ - waited_ms;
            if (wait_ms <= 0) return -1;  // the read time-out, as the library's
            if (in_head_) {
                // A head still coming in does not hold up the server's stop for longer than a moment.
                if (server_socket_ == INVALID_SOCKET) return -1;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
                if (left <= 0) {
                    refuse(408);
                    return -1;
                }
                wait_ms = static_cast<int>(std::min<long long>({wait_ms, left, 100}));
            }
            const int r = poll_one(fd_, POLLIN, wait_ms);
            if (r < 0) return -1;
            if (r == 0) {
                waited_ms += wait_ms;
                continue;
            }
            ssize_t n;
            do n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n < 0 ? -1 : 0;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
            return n;
        }
    }

    // Hands over buffered bytes; within a head, byte by byte up to its end, and none past a bound (then refused).
    std::size_t hand_over(char* ptr, std::size_t size) {
        std::size_t n = 0;
        while (n < size && begin_ < end_) {
            if (!in_head_) {
                const std::size_t take = std::min(size - n, end_ - begin_);
                std::memcpy(ptr + n, buffer_.data() + begin_, take);
                begin_ += take;
                return n + take;
            }
            if (line_ == kMaxHeadLine || head_ == kMaxHead) {
                refuse(first_line_ ? 414 : 431);
                break;
            }
            const char byte = buffer_[begin_++];
            ptr[n++] = byte;
            ++line_;
            ++head_;
            if (byte == '\n') {
                // The library ends a head at the first line that is only CRLF after the request line.
                if (!first_line_ && line_ == 2 && last_ == '\r') {
                    in_head_ = false;
                    if (head_ended_) head_ended_();
                }
                first_line_ = false;
                line_ = 0;
            }
            last_ = byte;
        }
        return n;
    }

    void refuse(int status) {
        const char* reason = status == 414   ? "URI Too Long"
                             : status == 431 ? "Request Header Fields Too Large"
                                             : "Request Timeout";
        const std::string answer =
            "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        (void)::send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        refused_ = true;
    }

    const int fd_;
    const int read_timeout_ms_;
    const int write_timeout_ms_;
    const std::chrono::milliseconds head_deadline_;
    const std::atomic<socket_t>& server_socket_;
    const std::function<void()> head_ended_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool refused_ = false;
    bool in_head_ = false;
    bool first_line_ = false;
    std::size_t line_ = 0;  // bytes of the current line so far
    std::size_t head_ = 0;
    char last_ = 0;
    Clock::time_point deadline_{};
};

}  // namespace

// The library's own connection loop (up to keep_alive_max_count requests, each awaited for the idle time-out),
// over the bounded stream; a refused head ends the connection.
bool HeadBoundServer::process_and_close_socket(socket_t sock) {
    std::list<Connection>::iterator self;
    {
        std::lock_guard lock(mutex_);
        if (bounds_.max_connections > 0) {
            std::size_t live = 0;
            auto oldest = connections_.end();
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if (it->dropped) continue;
                ++live;
                if (oldest == connections_.end() && !it->answering) oldest = it;
            }
            if (live >= bounds_.max_connections) {
                if (oldest == connections_.end()) {
                    // Every connection is being answered, which is soon over: this one is closed unread.
                    ::close(sock);
                    return false;
                }
                // Its thread wakes from its wait at once, finds the connection ended and closes it.
                ::shutdown(oldest->fd, SHUT_RDWR);
                oldest->dropped = true;
            }
        }
        self = connections_.insert(connections_.end(), Connection{sock});
    }
    auto set_answering = [this, self](bool answering) {
        std::lock_guard lock(mutex_);
        self->answering = answering;
    };
    const int idle_ms = bounds_.idle_timeout ? static_cast<int>(bounds_.idle_timeout->count())
                                             : to_ms(keep_alive_timeout_sec_, 0);
    BoundedStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                         to_ms(write_timeout_sec_, write_timeout_usec_), bounds_.head_deadline, svr_sock_,
                         [&] { set_answering(true); });
    bool ret = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.wait_for_request(idle_ms)) break;
        stream.begin_head();
        bool closed = false;
        t_end_after_answer = false;
        ret = process_request(stream, left == 1, closed, nullptr);
        set_answering(false);
        if (!ret || closed || stream.refused() || t_end_after_answer) break;
    }
    t_end_after_answer = false;
    // The peer may still be sending what was never read (a refused body, the rest of a refused head). Dropping
    // this connection meanwhile ends the wait.
    discard_after_answer(sock);
    {
        std::lock_guard lock(mutex_);
        connections_.erase(self);
    }
    ::close(sock);
    return ret;
}

void end_connection_after_answer() { t_end_after_answer = true; }

}  // namespace core::http
