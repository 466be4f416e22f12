/*
 * Gives parsers that only take a path a way to a file already opened: a /proc name for its
 * descriptor, or a bounded copy in a fresh private folder. Both read through the descriptor; the
 * file's stored path only supplies the copy's name.
 */
#include "paths/opened_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace lumora::paths {

// The name is good only while `file.fd` stays open; once closed, the number may come to mean
// another file.
std::filesystem::path descriptor_path(const OpenedFile& file) {
    return "/proc/self/fd/" + std::to_string(file.fd.get());
}


core::Result<PrivateCopy> PrivateCopy::of(const OpenedFile& file, std::uint64_t max_bytes) {
    const char* base = std::getenv("TMPDIR");
    std::string folder_template = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/lumora-read-XXXXXX";
    if (::mkdtemp(folder_template.data()) == nullptr) return std::unexpected(core::os_error(errno));
    std::filesystem::path name = file.path.filename();
    if (name.empty() || name == "." || name == "..") name = "file";
    // Built before any copying, so an error return below destroys it and removes the folder with
    // the partial file.
    PrivateCopy copy(folder_template, std::filesystem::path(folder_template) / name);

    core::UniqueFd out(::open(copy.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return std::unexpected(core::os_error(errno));
    // The extra byte tells a file that is too large from one that just fits: with max_bytes 10, a
    // 25-byte file gives an 11-byte copy.
    const std::uint64_t wanted = max_bytes + 1;
    std::uint64_t done = 0;
    char buffer[65536];
    while (done < wanted) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, wanted - done));
        // pread takes its own offset, so the copy starts at byte 0 wherever the descriptor's
        // position stands.
        const ssize_t n = ::pread(file.fd.get(), buffer, chunk, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::os_error(errno));
        }
        if (n == 0) break;
        if (auto written = core::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
            !written)
            return std::unexpected(written.error());
        done += static_cast<std::uint64_t>(n);
    }
    if (const int closed = out.close(); closed != 0) return std::unexpected(core::os_error(closed));
    return copy;
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
    // An empty folder_ tells the destructor of the moved-from object that the folder now belongs
    // to another.
    other.folder_.clear();
    other.path_.clear();
}

PrivateCopy::~PrivateCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace lumora::paths
