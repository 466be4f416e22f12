// Switches for the system-call stand-ins this test program links in place of the C library's (see the .cpp):
// they let a test make `write` stall or dribble and make the no-replace rename or hard links look unsupported.
// Off by default, so everything else in the program sees the real calls.
#pragma once

#include <atomic>

namespace fs_fakes {

// `write` on this descriptor returns 0 (no progress); calls are counted in `zero_writes`.
inline std::atomic<int> zero_write_fd{-1};
inline std::atomic<int> zero_writes{0};
// `write` on this descriptor writes at most one byte per call.
inline std::atomic<int> dribble_fd{-1};
// renameat2 answers EINVAL, as on file systems without RENAME_NOREPLACE.
inline std::atomic<bool> renameat2_unsupported{false};
// link answers EPERM, as on file systems without hard links.
inline std::atomic<bool> link_unsupported{false};

// Resets every switch when a test ends.
struct Reset {
    ~Reset() {
        zero_write_fd = -1;
        zero_writes = 0;
        dribble_fd = -1;
        renameat2_unsupported = false;
        link_unsupported = false;
    }
};

}  // namespace fs_fakes
