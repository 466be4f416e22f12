// Writing a file of the program's own by name inside its own folders (downloads, unpacked archives, generated
// files) without ever writing through a link planted there: the file is created anew (whatever has the name is
// removed first, a symbolic link as the link itself, never its target), a file continued is opened without
// following a link and must be a regular file, and a finished file is checked to be a regular file (not a link)
// before it is renamed into place.
//
// Errors are operating-system errors (os_error.h): ELOOP for a link where a file was expected, EISDIR or EEXIST
// for something else in the way.
//
// Thread-safety: free functions without shared state; safe from any thread.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/fs/unique_fd.h"

namespace core {

// Removes whatever entry (not a folder) has the name `path`, then creates a new empty regular file there for writing
// with O_CREAT | O_EXCL | O_NOFOLLOW and `mode` (less the umask). Fails when a folder has the name, or when another
// entry appears under the name between the removal and the creation.
Result<UniqueFd> create_fresh_file(const std::filesystem::path& path, unsigned mode = 0644);

// Opens the existing regular file `path` for appending, not through a link (ELOOP) and not anything but a regular
// file (EINVAL).
Result<UniqueFd> open_own_file_for_append(const std::filesystem::path& path);

// Whether `path` itself (not what a link points to) is a regular file.
bool is_own_regular_file(const std::filesystem::path& path);

// Renames the regular file `from` onto `to` (an entry at `to`, a link included, is replaced, not followed). Fails
// with ELOOP when `from` is a link, EINVAL when it is anything else but a regular file.
Result<void> rename_own_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace core
