#include "setup/whole_file_write.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumora::setup::detail {

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::system_category()};
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code failure(errno, std::system_category());
            ::close(fd);
            return failure;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace lumora::setup::detail
