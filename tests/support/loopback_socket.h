// A listening TCP socket on 127.0.0.1 with an ephemeral port, for the raw test peers that speak bytes themselves.
#pragma once

namespace testing_support {

struct LoopbackSocket {
    int fd = -1;
    int port = 0;
};

// Binds and listens on 127.0.0.1:0; throws std::runtime_error naming `who` when it cannot.
LoopbackSocket listen_on_loopback(const char* who);

// A port of 127.0.0.1 that nothing listens on now, for a program the test starts that must be told its port in
// advance; 0 when none was found. It lies below the kernel's ephemeral range, so no socket another test binds to
// port 0 meanwhile (every peer here does) can take it before the program binds it; it is picked at random, so two
// tests picking at once rarely meet.
int spare_loopback_port();

}  // namespace testing_support
