/*
 * Creates, opens, reads and renames files without following a symbolic link in the last name, and
 * builds folders below a root. The functions that open an existing file check the open descriptor
 * with fstat, not the name, so the file checked is the one handed back. Folders are made and
 * entered one name at a time, each relative to the descriptor of the one before. Failures leave as
 * an errno wrapped by os_error, so errno has to be read before another call can change it.
 */
#include "core/fs/own_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fs/os_error.h"

namespace core {

namespace {

// The kind of entry `path` names itself: 0 when there is none, else its st_mode; -1 with errno on failure.
int entry_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return static_cast<int>(info.st_mode);
    // Only ENOENT counts as absence: a path that runs through a regular file gives ENOTDIR, hence
    // -1. A real mode is not 0, as it carries the type bits.
    return errno == ENOENT ? 0 : -1;
}

int not_regular_errno(int mode) { return S_ISLNK(mode) ? ELOOP : EINVAL; }

}  // namespace

Result<UniqueFd> create_fresh_file(const std::filesystem::path& path, unsigned mode) {
    const int existing = entry_mode(path);
    if (existing < 0) return fail(os_error(errno));
    if (existing != 0) {
        if (S_ISDIR(existing)) return fail(os_error(EISDIR));
        // ENOENT is fine here: something else removed the entry first, and the name is free either
        // way.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    }
    // O_EXCL turns an entry that reappeared after the unlink into EEXIST, so an existing file is
    // never opened or truncated here.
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

Result<UniqueFd> open_or_create_own_file_for_append(const std::filesystem::path& path, unsigned mode) {
    // Without O_EXCL an existing file is continued, and `mode` counts only for a new one. O_NOCTTY
    // keeps a terminal device under this name from becoming the controlling terminal.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    // A FIFO that does have a reader opens and is turned down by the S_ISREG check below, so both
    // cases end as EINVAL.
    if (!fd.valid()) return fail(os_error(errno == ENXIO ? EINVAL : errno));  // ENXIO: a FIFO with no reader
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(os_error(EINVAL));
    (void)::fcntl(fd.get(), F_SETFL, O_APPEND);
    return fd;
}

Result<UniqueFd> open_own_file_for_reading(const std::filesystem::path& path) {
    // Opening a FIFO for reading with O_NONBLOCK succeeds at once, even without a writer, so it is
    // the fstat check that rejects it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(os_error(EINVAL));
    (void)::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd = TRY(open_own_file_for_reading(path));
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return text;
        // Tested before appending, so the text never grows past the bound: with `max_bytes` 100, a
        // file of exactly 100 bytes is returned and one of 101 fails.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail(os_error(EFBIG));
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<UniqueFd> make_own_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                                 unsigned mode) {
    const std::filesystem::path base = root.lexically_normal();
    // Purely lexical: for root "/data", "/data/logs/x" gives "logs/x" and "/data" gives ".", while
    // "/other" gives "../other" and is refused below. An absolute path against a relative one
    // gives an empty result.
    const std::filesystem::path below = folder.lexically_normal().lexically_relative(base);
    if (below.empty()) return fail(os_error(EINVAL));
    for (const auto& name : below)
        if (name == "..") return fail(os_error(EINVAL));

    UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() && errno == ENOENT) {
        std::error_code ec;
        // The error code is not looked at, because the second open tells through errno whether the
        // folder is there now.
        std::filesystem::create_directories(base, ec);
        dir = UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir.valid()) return fail(os_error(errno));
    for (const auto& name : below) {
        if (name == "." || name.empty()) continue;
        // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below
        // decides whether it is a folder.
        if (::mkdirat(dir.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return fail(os_error(errno));
        UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Saved because fstatat can overwrite errno. The entry is looked at because opening a
            // link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, where callers expect ELOOP.
            const int error = errno;
            struct stat info {};
            if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                return fail(os_error(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR));
            return fail(os_error(error));
        }
        dir = std::move(next);
    }
    return dir;
}

Result<UniqueFd> make_own_folder_for(const std::filesystem::path& root, const std::filesystem::path& file,
                                     unsigned mode) {
    // Normalised before the last name is cut off: "/data/logs/../cache/x.bin" asks for
    // "/data/cache", and "logs" is not created.
    return make_own_folder(root, file.lexically_normal().parent_path(), mode);
}

bool is_own_regular_file(const std::filesystem::path& path) {
    const int mode = entry_mode(path);
    // A missing entry (0) and a failed look (-1) both count as no.
    return mode > 0 && S_ISREG(mode);
}

Result<void> rename_own_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int mode = entry_mode(from);
    if (mode < 0) return fail(os_error(errno));
    if (mode == 0) return fail(os_error(ENOENT));
    if (!S_ISREG(mode)) return fail(os_error(not_regular_errno(mode)));
    // Works within one file system only: across two, rename fails with EXDEV and `from` stays
    // where it was.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace core
