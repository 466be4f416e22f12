// Files and folders of the program's own, by name inside its data folder (logs, traces, caches, downloads, config
// and state files, unpacked archives, generated files), never reached through a link planted there and never
// blocking on a FIFO or device planted there: a file created is created anew (whatever has the name is removed
// first, a symbolic link as the link itself, never its target), a file continued or read is opened without
// following a link and without blocking and must be a regular file, a finished file is checked to be a regular
// file (not a link) before it is renamed into place, and a folder written into is reached from the data folder one
// name at a time, none of them a link.
//
// Errors are operating-system errors (os_error.h): ELOOP for a link where a file or folder was expected, EINVAL
// for a FIFO, device or socket where a file was expected, ENOTDIR for something other than a folder where a folder
// was expected, EISDIR or EEXIST for something else in the way, EFBIG for a file larger than the reader's bound.
//
// Thread-safety: free functions without shared state; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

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

// Opens `path` for appending, creating it with `mode` (less the umask) when it is missing; never through a link (a
// dangling one included: ELOOP), never blocking on a FIFO, and only a regular file (EINVAL).
Result<UniqueFd> open_or_create_own_file_for_append(const std::filesystem::path& path, unsigned mode = 0600);

// Opens the existing regular file `path` for reading, not through a link (ELOOP) and never blocking on a FIFO or
// device (EINVAL).
Result<UniqueFd> open_own_file_for_reading(const std::filesystem::path& path);

// The whole content of the regular file `path` (opened as open_own_file_for_reading does); EFBIG when it holds
// more than `max_bytes`. A missing file is ENOENT.
Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t max_bytes);

// Makes sure `folder` is a folder of the program's own below `root` (the data folder, taken as it is: the user may
// have made it a link): each name from `root` down to `folder` is created with `mode` (less the umask) when
// missing, and each is opened without following a link, so a link anywhere below `root` (ELOOP) or a file, FIFO or
// anything else that is not a folder (ENOTDIR) is refused and nothing is created beyond it. `root` is created with
// its parents when missing. `folder` must be `root` or lie below it (EINVAL otherwise, or for a ".." in it).
// Returns the folder, opened.
Result<UniqueFd> make_own_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                                 unsigned mode = 0700);

// make_own_folder for the folder that holds `file`.
Result<UniqueFd> make_own_folder_for(const std::filesystem::path& root, const std::filesystem::path& file,
                                     unsigned mode = 0700);

// Whether `path` itself (not what a link points to) is a regular file.
bool is_own_regular_file(const std::filesystem::path& path);

// Renames the regular file `from` onto `to` (an entry at `to`, a link included, is replaced, not followed). Fails
// with ELOOP when `from` is a link, EINVAL when it is anything else but a regular file.
Result<void> rename_own_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace core
