#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    if (result.fd < 0 || ::bind(result.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(result.fd, 16) != 0 ||
        ::getsockname(result.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (result.fd >= 0) ::close(result.fd);
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    }
    result.port = ntohs(address.sin_port);
    return result;
}

}  // namespace testing_support
