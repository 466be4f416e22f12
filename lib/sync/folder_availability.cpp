#include "sync/folder_availability.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "sync/file_times.h"

namespace lumora::sync {

namespace {

constexpr std::string_view kMissing =
    "no disponible: la carpeta no está (¿su disco no está conectado?); sus archivos siguen en el índice";
constexpr std::string_view kBareMountPoint =
    "no disponible: la carpeta está vacía y en otro disco que sus archivos indexados (¿su disco no está montado?); "
    "sus archivos siguen en el índice";

// True when the folder holds no entry at all; false also when it cannot be read.
bool is_empty_folder(const std::filesystem::path& root, int& error) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        error = errno;
        return false;
    }
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

// Whether some stamped row of the folder lies on `device`; also true when no row says where it lay.
core::Result<bool> rows_on_device(store::DbPool& pool, const std::string& folder, std::uint64_t device) {
    auto connection = TRY(pool.acquire());
    const std::string prefix = fmt::format("stat1:{}:", device);
    const auto on_device = TRY(connection->fetch_optional(
        "SELECT 1 AS found FROM files WHERE folder = ? AND substr(hash, 1, ?) = ? LIMIT 1",
        {folder, static_cast<std::int64_t>(prefix.size()), prefix}));
    if (on_device) return true;
    const auto stamped = TRY(connection->fetch_optional(
        "SELECT 1 AS found FROM files WHERE folder = ? AND substr(hash, 1, 6) = 'stat1:' LIMIT 1", {folder}));
    return !stamped.has_value();
}

// The deepest folder between a file (excluded) and the root (included) that is there, with its status, and the
// first folder below it on the way to the file that is not (empty when the file's own folder is there).
struct DeepestPresent {
    std::filesystem::path place;
    struct stat info {};
    std::filesystem::path first_missing;
};

std::optional<DeepestPresent> deepest_present(const std::filesystem::path& top, const std::filesystem::path& file) {
    DeepestPresent found;
    for (auto place = file.lexically_normal().parent_path(); place.has_relative_path(); place = place.parent_path()) {
        if (::stat(place.c_str(), &found.info) == 0) {
            found.place = place;
            return found;
        }
        if (place == top) break;
        found.first_missing = place;  // gone with its disk, or never there: look higher
    }
    return std::nullopt;
}

// The devices of the sub-volumes the walks met inside each folder, by the folder's normalised path.
struct SubVolumes {
    std::mutex mutex;
    std::map<std::string, std::set<std::uint64_t>> by_folder;
};

SubVolumes& sub_volumes() {
    static SubVolumes known;
    return known;
}

std::string folder_key(const std::string& folder) {
    auto normal = std::filesystem::path(folder).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}

bool is_sub_volume(const std::string& folder, std::uint64_t device) {
    auto& known = sub_volumes();
    std::lock_guard lock(known.mutex);
    const auto found = known.by_folder.find(folder_key(folder));
    return found != known.by_folder.end() && found->second.contains(device);
}

bool lies_under(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto inside = file.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> away_mount_point(store::DbPool& pool, const std::string& folder,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& file,
                                                      const std::optional<std::string>& stored_hash) {
    const auto stamp = stored_hash ? parse_stamp(*stored_hash) : std::nullopt;
    if (!stamp || is_sub_volume(folder, stamp->device)) return std::nullopt;
    const auto top = root.lexically_normal();
    if (!lies_under(file.lexically_normal(), top)) return std::nullopt;
    const auto present = deepest_present(top, file);
    if (!present || !S_ISDIR(present->info.st_mode)) return std::nullopt;
    // The file's disk is there: the file is gone.
    if (static_cast<std::uint64_t>(present->info.st_dev) == stamp->device) return std::nullopt;
    if (present->place != top) {
        // The bare mount point the disk left, still there and empty.
        int error = 0;
        if (is_empty_folder(present->place, error)) return present->place;
    }
    // A folder of the file's disk that is not there at all (a mount point removed with its disk): away when the
    // folder's other stored files show that the place it hangs from is on the device found there now, so the
    // missing folder lay on another one. A folder whose own disk came back under another device number shows no
    // stored file on it yet, and is not taken for one.
    if (present->first_missing.empty()) return std::nullopt;
    // Stored rows that cannot be read now tell nothing: the file is not taken for gone on that.
    const auto here = rows_on_device(pool, folder, static_cast<std::uint64_t>(present->info.st_dev));
    if (here && !*here) return std::nullopt;
    return present->first_missing;
}

void note_inner_devices(const std::string& folder, const std::map<std::uint64_t, std::filesystem::path>& devices,
                        const std::vector<std::filesystem::path>& mount_points) {
    if (devices.empty()) return;
    std::set<std::uint64_t> disks;
    for (const auto& place : mount_points) {
        struct stat info {};
        if (::stat(place.c_str(), &info) == 0) disks.insert(static_cast<std::uint64_t>(info.st_dev));
    }
    std::set<std::uint64_t> present;
    for (const auto& [device, file] : devices) {
        // Looked at after the table was read: a disk unmounted meanwhile is neither listed nor there, and is not
        // taken for a sub-volume.
        struct stat info {};
        if (!disks.contains(device) && ::lstat(file.c_str(), &info) == 0 &&
            static_cast<std::uint64_t>(info.st_dev) == device) {
            present.insert(device);
        }
    }
    auto& known = sub_volumes();
    std::lock_guard lock(known.mutex);
    auto& seen = known.by_folder[folder_key(folder)];
    // A device number freed by a sub-volume may come back as a disk's, and the other way round.
    for (const auto& [device, file] : devices) {
        if (disks.contains(device)) seen.erase(device);
        if (present.contains(device)) seen.insert(device);
    }
}

std::vector<std::filesystem::path> away_mount_points(store::DbPool& pool, const std::string& folder,
                                                     const std::filesystem::path& root) {
    struct stat top {};
    if (::stat(root.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return {};
    // Only the rows stamped on another device than the root's can lie on a disk mounted inside it.
    const std::string own = fmt::format("stat1:{}:", static_cast<std::uint64_t>(top.st_dev));
    std::vector<std::pair<std::string, std::string>> rows;  // path, stamp
    {
        auto connection = pool.acquire();
        if (!connection) return {};
        const store::Param params[] = {folder, static_cast<std::int64_t>(own.size()), own};
        auto read = (*connection)->for_each(
            "SELECT path, hash FROM files WHERE folder = ? AND substr(hash, 1, 6) = 'stat1:' AND substr(hash, 1, ?) <> ?",
            params, [&](const store::RowView& row) {
                auto path = row.value(0);
                auto hash = row.value(1);
                auto* p = std::get_if<std::string>(&path);
                auto* h = std::get_if<std::string>(&hash);
                if (p && h) rows.emplace_back(std::move(*p), std::move(*h));
                return true;
            });
        if (!read) return {};
    }
    std::vector<std::filesystem::path> away;
    // A folder where one stored file is there holds its disk: its other rows are not looked at one by one.
    std::set<std::filesystem::path> there;
    for (const auto& [path, hash] : rows) {
        const std::filesystem::path file(path);
        auto parent = file.parent_path();
        if (there.contains(parent)) continue;
        if (std::ranges::any_of(away, [&](const auto& place) { return lies_under(file, place); })) continue;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0) {
            there.insert(std::move(parent));
            continue;
        }
        if (auto place = away_mount_point(pool, folder, root, file, hash)) away.push_back(std::move(*place));
    }
    std::ranges::sort(away);
    away.erase(std::unique(away.begin(), away.end()), away.end());
    return away;
}

std::string unreadable_folder_reason(int error_number) {
    std::string why;
    switch (error_number) {
        case EACCES:
        case EPERM: why = "no tiene permiso para abrirla"; break;
        case EIO: why = "el disco da un error de lectura"; break;
        case ELOOP: why = "su ruta tiene demasiados enlaces"; break;
        case ENAMETOOLONG: why = "su ruta es demasiado larga"; break;
        case ENOMEM:
        case ENFILE:
        case EMFILE: why = "el sistema no tiene recursos libres ahora"; break;
        case ESTALE:
        case ENOTCONN:
        case EHOSTDOWN:
        case ETIMEDOUT: why = "la unidad de red no responde"; break;
        default: why = fmt::format("error del sistema {}", error_number); break;
    }
    return fmt::format("no se puede leer la carpeta: {}; sus archivos siguen en el índice", why);
}

FolderRootCheck check_folder_root(store::DbPool& pool, const std::string& folder, const std::filesystem::path& root) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {RootPresence::Unavailable, std::string(kMissing)};
        return {RootPresence::Unreadable, unreadable_folder_reason(error)};
    }
    if (!S_ISDIR(info.st_mode)) return {RootPresence::Unavailable, std::string(kMissing)};
    int error = 0;
    if (!is_empty_folder(root, error)) {
        if (error != 0) {
            return {RootPresence::Unreadable, unreadable_folder_reason(error)};
        }
        return {};
    }
    // An empty root on another device than the files stored from it is a mount point whose disk is not mounted.
    const auto same_device = rows_on_device(pool, folder, static_cast<std::uint64_t>(info.st_dev));
    if (!same_device) return {RootPresence::Unreadable, fmt::format("no se pueden leer sus archivos indexados: {}", same_device.error().message())};
    if (!*same_device) return {RootPresence::Unavailable, std::string(kBareMountPoint)};
    return {};
}

}  // namespace lumora::sync
