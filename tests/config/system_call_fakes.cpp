// Stand-ins for open, lstat and read, defined in the test program so the library under test calls them; each goes
// straight to the kernel unless a switch of system_call_fakes.h names the file.
#include "system_call_fakes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Set before the calls under test start and cleared after they end, so plain storage suffices for the paths.
std::atomic<bool> open_switch{false};
std::atomic<bool> read_switch{false};
std::atomic<bool> lstat_switch{false};
char open_path[4096];
char read_path[4096];
char lstat_path[4096];
int open_error = 0;
int lstat_error = 0;

void copy_path(char (&to)[4096], const std::filesystem::path& path) {
    std::strncpy(to, path.c_str(), sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

bool descriptor_is(int fd, const char* path) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    return std::strcmp(target, path) == 0;
}

int real_open(const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
    if (open_switch.load() && std::strcmp(path, open_path) == 0) {
        errno = open_error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

namespace config_fakes {

void fail_open(const std::filesystem::path& path, int error) {
    copy_path(open_path, path);
    open_error = error;
    open_switch = true;
}

void fail_read(const std::filesystem::path& path) {
    copy_path(read_path, path);
    read_switch = true;
}

void fail_lstat(const std::filesystem::path& path, int error) {
    copy_path(lstat_path, path);
    lstat_error = error;
    lstat_switch = true;
}

void clear() {
    open_switch = false;
    read_switch = false;
    lstat_switch = false;
}

}  // namespace config_fakes

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = real_open(path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = real_open(path, flags, args);
    va_end(args);
    return fd;
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (read_switch.load() && descriptor_is(fd, read_path)) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, size));
}

extern "C" int lstat(const char* path, struct stat* info) __THROW {
    if (lstat_switch.load() && std::strcmp(path, lstat_path) == 0) {
        errno = lstat_error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW));
}
