// Whether a configured folder is there to be compared with its stored rows. A folder whose root is missing (a
// disk not connected, a share not mounted, the folder deleted or moved away), or whose root is empty and on
// another device than the files stored from it (the bare mount point of a disk that is not mounted), is not
// available: nothing of it may be taken for deleted, so its rows stay (and are still found) until it is back or
// the user removes the folder. Every path that deletes rows of a folder because their files are gone asks here
// first: discovery's walks and queued changes, and the clean-up of missing files.
//
// A sub-folder on another device than the folder around it is not always a disk: a btrfs sub-volume has a device
// of its own and is mounted nowhere. What the walks saw of such sub-folders (`note_inner_devices`, by the mount
// table) is kept for the process, so a deleted sub-volume's files go as any deleted folder's do.
//
// Thread-safety: functions over the pool; the devices noted are guarded by a lock of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// A disk mounted inside a configured folder is kept as a root is. For a stored file of the folder stored under
// `folder` whose root is `root`, that is no longer there: the mount point below the root it lay under, when its
// disk is not mounted now. The deepest folder between the file and the root that is there is on another device
// than the one its stamp `stored_hash` names, and either it is empty (the bare mount point the disk left) or the
// folders below it are gone too (a mount point removed with its disk, named by the first of them) while the
// folder's other stored files lie on that folder's device. Such a file is away, not gone: its row stays until the
// disk is back. Nothing for a file without a stamp, or one whose disk is there.
std::optional<std::filesystem::path> away_mount_point(store::DbPool& pool, const std::string& folder,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& file,
                                                      const std::optional<std::string>& stored_hash);
// A walk of the folder stored under `folder` met files on `devices` (each with one file met on it), other than
// its root's device. One that is the device of a mount point below the root (`mount_points`, read from the mount
// table before this call) is a disk mounted inside the folder; one that no mount point has while its file is still
// on it is a sub-volume, whose stored files that are gone are never taken for a disk away. A device never noted
// is judged by the stored rows alone.
void note_inner_devices(const std::string& folder, const std::map<std::uint64_t, std::filesystem::path>& devices,
                        const std::vector<std::filesystem::path>& mount_points);
// Every such mount point of the folder, by its stored files that are not there, ascending: a program started while
// the disk was not mounted never saw it mounted, and only the stored rows tell where it was.
std::vector<std::filesystem::path> away_mount_points(store::DbPool& pool, const std::string& folder,
                                                     const std::filesystem::path& root);

// Why a root that is there cannot be read, in Spanish, for the error number the system gave ("no se puede leer la
// carpeta: no tiene permiso para abrirla; …").
std::string unreadable_folder_reason(int error_number);

// The check of the folder stored under `folder` (the `folder` column of its rows) whose root is `root`.
FolderRootCheck check_folder_root(store::DbPool& pool, const std::string& folder, const std::filesystem::path& root);
inline FolderRootCheck check_folder_root(store::DbPool& pool, const std::string& folder) {
    return check_folder_root(pool, folder, folder);
}

}  // namespace lumora::sync
