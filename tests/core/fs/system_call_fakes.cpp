// Stand-ins for write, renameat2 and link, defined in the test program so the library under test calls them; each
// goes straight to the kernel unless a switch of system_call_fakes.h says otherwise.
#include "system_call_fakes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    if (fd == fs_fakes::zero_write_fd.load()) {
        // Give up after a while, so a caller that loops on "no progress" ends with an error the test can see.
        if (++fs_fakes::zero_writes > 100) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    if (fd == fs_fakes::dribble_fd.load() && size > 1) size = 1;
    return static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, size));
}

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) __THROW {
    if (fs_fakes::renameat2_unsupported.load()) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" int link(const char* from, const char* to) __THROW {
    if (fs_fakes::link_unsupported.load()) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}
