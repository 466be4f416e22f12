#include "files/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace lumora::files {

core::Result<std::uint64_t> file_size_or_error(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(core::os_error(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

core::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                          std::string_view too_large) {
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(core::os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(core::os_error(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(core::os_error(EISDIR));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return core::fail(std::string(too_large));
    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::os_error(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return core::fail(std::string(too_large));
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace lumora::files
