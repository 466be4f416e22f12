// Switches for the stand-ins of `open`, `lstat` and `read` this test program links in place of the C library's (see the
// .cpp): they make one file fail to open or to read, as a full descriptor table or a failing disk would. Off by
// default, so everything else in the program sees the real calls.
#pragma once

#include <filesystem>

namespace config_fakes {

// `open` of exactly this path fails with `error` (EMFILE, EACCES, …) until cleared.
void fail_open(const std::filesystem::path& path, int error);
// `lstat` of exactly this path fails with `error` until cleared.
void fail_lstat(const std::filesystem::path& path, int error);
// `read` from a descriptor opened on exactly this path fails with EIO until cleared.
void fail_read(const std::filesystem::path& path);
void clear();

// Clears every switch when a test ends.
struct Reset {
    ~Reset() { clear(); }
};

}  // namespace config_fakes
