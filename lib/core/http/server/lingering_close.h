// close_after_answer: ends a server's connection once its answer is written, without losing that answer. Closing a
// socket whose peer is still sending (a body the server refused unread, the rest of an endless line) makes the
// kernel answer the next bytes with a reset, and a reset makes the client's kernel drop whatever of the answer its
// program had not read yet: on a busy machine the client then sees no answer at all. So writing is shut first (the
// answer goes out with its end), what the peer still sends is read and thrown away until it closes its side, or
// for at most `max_bytes` / `max_wait`, and only then the socket is closed.
//
// Thread-safety: call on the connection's own thread; close_after_answer takes over `fd` and closes it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace core::http {

struct LingerBounds {
    std::size_t max_bytes = std::size_t{1} << 20;
    std::chrono::milliseconds max_wait{2000};
};

// The same without the close, for a caller that must forget the socket before it closes.
inline void discard_after_answer(int fd, LingerBounds bounds = {}) {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + bounds.max_wait;
    std::size_t discarded = 0;
    char buffer[16384];
    while (discarded < bounds.max_bytes) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;  // the peer closed its side (or reset): nothing is left to lose
        discarded += static_cast<std::size_t>(n);
    }
}

inline void close_after_answer(int fd, LingerBounds bounds = {}) {
    discard_after_answer(fd, bounds);
    ::close(fd);
}

}  // namespace core::http
