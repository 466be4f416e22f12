// For parsers that take a path rather than a descriptor: how they reach exactly the file that was opened and
// checked, never whatever its name leads to by the time they open it.
//
// Thread-safety: a PrivateCopy is owned by one caller; the functions may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "paths/path_policy.h"

namespace lumora::paths {

// The name under which code in this process reopens exactly the opened file ("/proc/self/fd/N"): the kernel
// resolves it to the descriptor's own file, not by the file's name. Only for parsers in this process that do not
// choose a reader by the name's extension.
std::filesystem::path descriptor_path(const OpenedFile& file);

// A copy of an opened file under its own file name in a fresh private folder (mode 0700 in $TMPDIR or /tmp), for
// parsers that choose a reader by the extension or run in a helper process. At most `max_bytes` + 1 bytes are
// copied, so that a parser's own size limit still refuses a larger file. The folder is removed with the copy.
class PrivateCopy {
public:
    static core::Result<PrivateCopy> of(const OpenedFile& file, std::uint64_t max_bytes);
    PrivateCopy(PrivateCopy&& other) noexcept;
    PrivateCopy& operator=(PrivateCopy&&) = delete;
    ~PrivateCopy();

    const std::filesystem::path& path() const { return path_; }

private:
    PrivateCopy(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace lumora::paths
