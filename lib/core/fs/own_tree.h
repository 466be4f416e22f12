// Listing and removing inside the program's own folders under the data folder. Like the openings of own_file.h,
// the folder is reached from the data folder one name at a time without following a link, so a link planted at a
// folder of the program's own (`logs`, `plugins`, a cache) never leads a listing or a deletion outside; inside the
// folder a link is listed and removed as the link itself, never followed.
//
// Errors are operating-system errors (os_error.h): ELOOP for a link where a folder was expected on the way,
// ENOTDIR for something other than a folder there, EINVAL for a path that is not below the data folder.
//
// Thread-safety: free functions without shared state; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs/unique_fd.h"

namespace core {

enum class OwnEntryType { File, Folder, Link, Other };

struct OwnFolderEntry {
    std::string name;
    OwnEntryType type;
};

// Opens the existing folder `folder` (the data folder `root` itself, or below it) without following a link below
// `root` (ENOENT when a name on the way is missing).
Result<UniqueFd> open_own_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// The entries of the folder `folder`, reached as open_own_folder does, each with what it is itself (a link is a
// `Link`, whatever it points to). A missing folder lists nothing.
Result<std::vector<OwnFolderEntry>> list_own_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& folder);

// Checks that the existing folder `folder` below `root` holds only files and folders at every depth, so a component
// that fills it by name (the web engine's site data) writes nowhere else: ELOOP for a link found inside it (a
// dangling one included) or deeper than `max_depth` folders, EINVAL for a FIFO, socket or device. A missing folder
// is fine (the component makes it). Reached as open_own_folder does.
Result<void> check_own_tree(const std::filesystem::path& root, const std::filesystem::path& folder,
                            int max_depth = 32);

// Removes the entry `path` below `root`: a file or a link (as the link itself), or a folder with everything in it,
// never following a link on the way to it or inside it. Nothing to do when no entry has the name. The data folder
// itself is never removed (EINVAL).
Result<void> remove_own_entry(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes the entry `name` of the folder open at `folder` as remove_own_entry does.
Result<void> remove_own_entry_at(const UniqueFd& folder, const std::string& name);

}  // namespace core
