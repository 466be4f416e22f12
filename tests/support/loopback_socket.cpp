#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace testing_support {

LoopbackSocket listen_on_loopback(const char* who) {
    LoopbackSocket result;
    result.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port stays 0, so the kernel picks the port at bind; getsockname then writes the chosen
    // one back into `address`, which is why it comes last.
    if (result.fd < 0 || ::bind(result.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(result.fd, 16) != 0 ||
        ::getsockname(result.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (result.fd >= 0) ::close(result.fd);
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    }
    result.port = ntohs(address.sin_port);
    return result;
}

int spare_loopback_port() {
    int ephemeral_low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral_low;
    const int low = 10000;
    // With 32768 the range is 10000 to 32767; an ephemeral range starting at 5000 gives 10000 to
    // 10999, so the interval is never empty.
    const int high = std::max(low + 1000, ephemeral_low) - 1;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port_of(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = port_of(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A successful bind shows the port is free; nothing reserves it after the close.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

}  // namespace testing_support
