// HeadBoundServer: an httplib::Server that reads each request's head within bounds. The library reads a request
// line or a header line whole before it looks at its length, and takes any number of header lines: an endless line
// is held in memory as it grows, and an endless request line is never answered. Here each connection is read
// through a stream of our own that counts the head as the library takes it in: a request line longer than
// kMaxHeadLine is answered 414, a longer header line or a head longer than kMaxHead 431, a head not complete within
// its deadline 408, each at once and then the connection is closed (the unread rest discarded within bounds, see
// end_connection_after_answer). A connection that sends no request within the idle time-out is closed, and with
// a bound on connections a new one takes the place of the oldest that is not being answered, so connections that
// send nothing or trickle cannot keep a real request out. Everything else (routing, bodies, answers, keep-alive)
// is the library's own, through its `process_request`.
//
// Thread-safety: as httplib::Server; each connection is served on the thread the task queue gives it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace core::http {

// The library's own bound of a line (its request-target and header-line limits), the line ending included.
inline constexpr std::size_t kMaxHeadLine = 8192;
inline constexpr std::size_t kMaxHead = 64 * 1024;
// From the head's first byte to its end: a browser sends a head at once.
inline constexpr std::chrono::seconds kHeadDeadline{10};

struct HeadBounds {
    std::chrono::milliseconds head_deadline = kHeadDeadline;
    // The wait for a request's first byte; unset: the server's keep-alive time-out.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Connections served at once; 0: no bound. Beyond it, the oldest connection that is not being answered is
    // dropped for the new one (the newest is most likely the real client: a browser sends its head at once).
    std::size_t max_connections = 0;
};

// Called while a request is answered (from a handler or the logger, on the connection's thread): the connection
// ends once this answer is written, and nothing after it is read as a request. Its unread rest is read and thrown
// away, within bounds, before the socket closes, so the peer is not reset before it has read the answer.
void end_connection_after_answer();

class HeadBoundServer final : public httplib::Server {
public:
    explicit HeadBoundServer(HeadBounds bounds = {}) : bounds_(bounds) {}

    struct Connection {
        int fd;
        bool answering = false;  // a complete head is being answered: never dropped
        bool dropped = false;
    };

private:
    bool process_and_close_socket(socket_t sock) override;

    const HeadBounds bounds_;
    std::mutex mutex_;
    std::list<Connection> connections_;  // oldest first; an entry is removed before its socket closes
};

}  // namespace core::http
