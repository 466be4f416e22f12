#include "core/fs/own_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.h"

namespace core {

namespace {

// The kind of entry `path` names itself: 0 when there is none, else its st_mode; -1 with errno on failure.
int entry_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return static_cast<int>(info.st_mode);
    return errno == ENOENT ? 0 : -1;
}

int not_regular_errno(int mode) { return S_ISLNK(mode) ? ELOOP : EINVAL; }

}  // namespace

Result<UniqueFd> create_fresh_file(const std::filesystem::path& path, unsigned mode) {
    const int existing = entry_mode(path);
    if (existing < 0) return fail(os_error(errno));
    if (existing != 0) {
        if (S_ISDIR(existing)) return fail(os_error(EISDIR));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(os_error(errno));
    return fd;
}

Result<UniqueFd> open_own_file_for_append(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(os_error(EINVAL));
    // O_NONBLOCK only kept a planted FIFO from blocking the open; a regular file ignores it, but clear it anyway.
    (void)::fcntl(fd.get(), F_SETFL, O_APPEND);
    return fd;
}

bool is_own_regular_file(const std::filesystem::path& path) {
    const int mode = entry_mode(path);
    return mode > 0 && S_ISREG(mode);
}

Result<void> rename_own_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int mode = entry_mode(from);
    if (mode < 0) return fail(os_error(errno));
    if (mode == 0) return fail(os_error(ENOENT));
    if (!S_ISREG(mode)) return fail(os_error(not_regular_errno(mode)));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace core
