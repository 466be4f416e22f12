#include "core/fs/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace core {

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    // Linux releases the descriptor even when close reports EINTR: never retry it.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace core
