// Reading one HTTP/1.1 request from a connected socket, for the raw test peers and benchmark peers that answer
// with bytes of their own: the head up to the blank line and then the body its Content-Length announces.
//
// Thread-safety: works on the socket it is given; callers own the socket.
#pragma once

#include <string>

namespace testing_support {

// The request's bytes (head and body) as read; shorter when the peer closed or the read failed first.
std::string read_http_request(int fd);

}  // namespace testing_support
