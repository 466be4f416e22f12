#include "support/raw_http_request.h"

#include <unistd.h>

#include <initializer_list>

namespace testing_support {

std::string read_http_request(int fd) {
    std::string in;
    char buf[16384];
    std::size_t body_needed = std::string::npos;
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return in;
        in.append(buf, static_cast<std::size_t>(n));
        const auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (body_needed == std::string::npos) {
            body_needed = 0;
            for (const char* key : {"Content-Length: ", "content-length: "}) {
                const auto at = in.find(key);
                if (at != std::string::npos && at < end) body_needed = std::stoul(in.substr(at + 16));
            }
        }
        if (in.size() >= end + 4 + body_needed) return in;
    }
}

}  // namespace testing_support
