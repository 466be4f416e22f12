/*
 * Writes files so that a reader of the final name finds either the old content or the whole new
 * one. Pasted pictures go through the core helper that creates a new file atomically, while copies
 * are streamed here from a descriptor that is already open, so large files never sit in memory.
 * Both entry points check their input before they create anything, and put the command's wording
 * before lower-level errors.
 */
#include "files/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/codec/random.h"
#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "core/json/json_value.h"
#include "log/logger.h"

namespace lumora::files {

namespace {

constexpr std::string_view kSavedFilesModule = "file_operations";

// Compares resolved paths component by component, so "/data/app2" does not lie within "/data/app",
// though the text begins the same. The folder itself counts as within.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto real_folder = std::filesystem::weakly_canonical(folder, ec);
    if (ec || real_folder.empty()) return false;
    const auto real_path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto f = real_folder.begin();
    auto p = real_path.begin();
    for (; f != real_folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == real_path.end() || *p != *f) return false;
    }
    return true;
}

// Streams `source` into a fresh temporary beside `destination`, then renames it into place.
core::Result<void> copy_atomically(const paths::OpenedFile& source, const std::filesystem::path& destination) {
    // Refuses early by the size noted at opening; the loop checks again because the file may grow
    // while it is copied.
    if (source.size > kMaxCopyBytes) return core::fail("the file is too large to copy");
    const auto temporary = core::temporary_sibling(destination);
    // O_EXCL makes the open fail if the temporary name is already taken, even by a link, so
    // existing data is never written over.
    core::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.valid()) return std::unexpected(core::os_error(errno));
    // Every failure between creating the temporary and renaming it goes through here, so no
    // partial copy stays behind. Callers build the error from errno before the call, so close and
    // unlink cannot change it.
    const auto fail_with = [&](core::Error error) -> core::Result<void> {
        out.close();
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };
    std::uint64_t copied = 0;
    char buffer[1 << 16];
    for (;;) {
        // Reads at an explicit offset, so the copy starts at byte 0 wherever the descriptor's own
        // position stands, and leaves that position alone. After EINTR the same offset is read
        // again.
        const ssize_t n = ::pread(source.fd.get(), buffer, sizeof buffer, static_cast<off_t>(copied));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(core::os_error(errno));
        }
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > kMaxCopyBytes) return fail_with(core::Error("the file is too large to copy"));
        if (auto written = core::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
            !written)
            return fail_with(written.error());
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // pointing at an incomplete file. close is checked too, since some file systems report write
    // errors only then.
    if (::fsync(out.get()) != 0) return fail_with(core::os_error(errno));
    if (out.close() != 0) return fail_with(core::os_error(errno));
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(core::os_error(error));
    }
    // Syncs the folder so that the rename itself lasts through a crash; a bare file name has no
    // parent and means the current folder.
    core::sync_folder(destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path());
    return {};
}

}  // namespace

std::optional<std::string> pasted_image_extension(std::string_view mime) {
    if (mime == "image/png") return "png";
    if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
    if (mime == "image/gif") return "gif";
    if (mime == "image/webp") return "webp";
    return std::nullopt;
}

core::Result<std::filesystem::path> save_pasted_image(const std::filesystem::path& app_data_dir,
                                                      std::string_view bytes, std::string_view mime) {
    // The type comes from the declared MIME text alone; the bytes are not inspected. Type and size
    // are settled before the folder is made, so a refused picture leaves nothing on disk.
    const auto extension = pasted_image_extension(mime);
    if (!extension) return core::fail(fmt::format("Tipo de imagen no soportado: {}", mime));
    if (bytes.size() > kMaxPastedImageBytes) return core::fail("La imagen pegada es demasiado grande (máximo 50MB)");
    const auto cache = app_data_dir / "chat_paste_cache";
    if (auto made = core::make_own_folder(app_data_dir, cache); !made)
        return core::fail(fmt::format("No se pudo crear chat_paste_cache: {}", made.error().message()));
    const std::string file_name = fmt::format("paste_{}.{}", core::uuid_v4(), *extension);
    const auto path = cache / file_name;
    // Mode 0600 limits the picture to the user's own account.
    if (auto written = core::create_file_atomic(path, bytes, 0600); !written)
        return core::fail(fmt::format("Error escribiendo imagen pegada: {}", written.error().message()));
    log::write("INFO", kSavedFilesModule, "Saved pasted image",
               core::Json{{"filename", file_name}, {"bytes", bytes.size()}, {"mime", mime}});
    return path;
}

core::Result<void> copy_file_to_path(const paths::OpenedFile& source, const std::filesystem::path& destination,
                                     const std::filesystem::path& own_folder) {
    // A path ending in a separator, such as "/tmp/", has an empty file name and is refused.
    if (destination.empty() || destination.filename().empty())
        return core::fail("Failed to copy file: the destination names no file");
    // Links are resolved for this check, so a destination reached through a link into the
    // program's folder is refused too. An empty own_folder turns the check off.
    if (!own_folder.empty() && lies_within(destination, own_folder))
        return core::fail("Failed to copy file: the program's own folder is not a destination");
    std::error_code ec;
    // The rename could not replace a folder anyway; asking first spares copying up to 4 GiB for
    // nothing. The status is that of the entry itself, so a link to a folder passes, and the
    // rename replaces the link, not the folder.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(destination, ec)))
        return core::fail(fmt::format("Failed to copy file: {}", core::os_error(EISDIR).message()));
    auto copied = copy_atomically(source, destination);
    if (!copied) return core::fail(fmt::format("Failed to copy file: {}", copied.error().message()));
    return {};
}

}  // namespace lumora::files
