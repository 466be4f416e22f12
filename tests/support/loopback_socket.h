// A listening TCP socket on 127.0.0.1 with an ephemeral port, for the raw test peers that speak bytes themselves.
#pragma once

namespace testing_support {

struct LoopbackSocket {
    int fd = -1;
    int port = 0;
};

// Binds and listens on 127.0.0.1:0; throws std::runtime_error naming `who` when it cannot.
LoopbackSocket listen_on_loopback(const char* who);

}  // namespace testing_support
