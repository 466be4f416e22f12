#include "core/fs/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "core/codec/hex.h"
#include "core/codec/random.h"
#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace core {

namespace {

// The errno values that mean "this file system or kernel does not offer the call", as opposed to a real failure.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

Result<void> rename_after_check(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return fail(os_error(EEXIST));
    if (errno != ENOENT) return fail(os_error(errno));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    return path.parent_path() /
           fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), hex_encode(random_bytes(6)));
}

namespace {

// The process id in a name of temporary_sibling's form (".<name>.tmp-<pid>-<12 hex digits>"), or 0.
pid_t temporary_owner(std::string_view name) {
    constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t random_digits = 12;
    if (!name.starts_with('.')) return 0;
    const auto at = name.rfind(marker);
    if (at == std::string_view::npos || at < 2) return 0;
    std::string_view rest = name.substr(at + marker.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != random_digits) return 0;
    for (char c : rest.substr(dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return 0;
    pid_t pid = 0;
    const auto digits = rest.substr(0, dash);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                                     std::chrono::seconds max_age) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = temporary_owner(name);
        if (owner == 0) continue;
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
        const auto written = it->last_write_time(entry_error);
        if (entry_error) continue;
        if (process_runs(owner) && now - written < max_age) continue;
        if (std::filesystem::remove(it->path(), entry_error)) ++removed;
    }
    return removed;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return fail(Error(OsError{EIO}, "failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (!unsupported(errno)) return fail(os_error(errno));
    // A hard link is as atomic as the rename: it fails with EEXIST when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    const int link_error = errno;
    if (link_error == EPERM || link_error == EMLINK || unsupported(link_error)) return rename_after_check(from, to);
    return fail(os_error(link_error));
}

void sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

namespace {

// Writes `bytes` to a fresh temporary sibling of `path` and flushes it to disk; returns its name. On failure
// nothing is left behind.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path, std::string_view bytes,
                                              unsigned mode) {
    std::filesystem::path temporary = temporary_sibling(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!fd.valid()) return fail(os_error(errno));
    Result<void> outcome = write_all(fd.get(), bytes);
    if (outcome && ::fsync(fd.get()) != 0) outcome = fail(os_error(errno));
    if (const int closed = fd.close(); outcome && closed != 0) outcome = fail(os_error(closed));
    if (!outcome) {
        ::unlink(temporary.c_str());
        return fail(std::move(outcome.error()));
    }
    return temporary;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    const std::filesystem::path temporary = TRY(write_temporary(path, bytes, mode));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(os_error(error));
    }
    sync_folder(path.parent_path());
    return {};
}

Result<void> create_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    const std::filesystem::path temporary = TRY(write_temporary(path, bytes, mode));
    if (auto published = rename_no_replace(temporary, path); !published) {
        ::unlink(temporary.c_str());
        return published;
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace core
