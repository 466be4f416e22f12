// Whether a configured folder is there to be compared with its stored rows. A folder whose root is missing (a
// disk not connected, a share not mounted, the folder deleted or moved away), or whose root is empty and on
// another device than the files stored from it (the bare mount point of a disk that is not mounted), is not
// available: nothing of it may be taken for deleted, so its rows stay (and are still found) until it is back or
// the user removes the folder. Every path that deletes rows of a folder because their files are gone asks here
// first: discovery's walks and queued changes, and the clean-up of missing files.
//
// Thread-safety: stateless functions over the pool.
#pragma once

#include <filesystem>
#include <string>

#include "store/db_pool.h"

namespace lumora::sync {

enum class RootPresence {
    Available,
    Unavailable,  // away: its rows are kept
    Unreadable,   // there but cannot be read (no permission): its rows are kept too
};

struct FolderRootCheck {
    RootPresence presence = RootPresence::Available;
    std::string reason;  // Spanish, for the page, when not available
    bool available() const { return presence == RootPresence::Available; }
};

// Why a root that is there cannot be read, in Spanish, for the error number the system gave ("no se puede leer la
// carpeta: no tiene permiso para abrirla; …").
std::string unreadable_folder_reason(int error_number);

// The check of the folder stored under `folder` (the `folder` column of its rows) whose root is `root`.
FolderRootCheck check_folder_root(store::DbPool& pool, const std::string& folder, const std::filesystem::path& root);
inline FolderRootCheck check_folder_root(store::DbPool& pool, const std::string& folder) {
    return check_folder_root(pool, folder, folder);
}

}  // namespace lumora::sync
