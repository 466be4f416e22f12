#include "sync/folder_availability.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
    const auto rows = TRY(connection->fetch_all(
        "SELECT DISTINCT hash FROM files WHERE folder = ? AND substr(hash, 1, 6) = 'stat1:'", {folder}));
    bool stamped = false;
    for (const auto& row : rows) {
        const auto text = row.get<std::string>("hash");
        if (!text) continue;
        const auto stamp = parse_stamp(*text);
        if (!stamp) continue;
        if (stamp->device == device) return true;
        stamped = true;
    }
    return !stamped;
}

}  // namespace

std::optional<std::filesystem::path> away_mount_point(const std::filesystem::path& root,
                                                      const std::filesystem::path& file,
                                                      const std::optional<std::string>& stored_hash) {
    const auto stamp = stored_hash ? parse_stamp(*stored_hash) : std::nullopt;
    if (!stamp) return std::nullopt;
    const auto top = root.lexically_normal();
    for (auto place = file.lexically_normal().parent_path(); place != top && place.has_relative_path();
         place = place.parent_path()) {
        struct stat info {};
        if (::stat(place.c_str(), &info) != 0) continue;  // gone with the disk, or never there: look higher
        if (!S_ISDIR(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) == stamp->device) return std::nullopt;
        int error = 0;
        return is_empty_folder(place, error) ? std::optional(place) : std::nullopt;
    }
    return std::nullopt;
}

std::string away_mount_point_reason() { return std::string(kBareMountPoint); }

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
