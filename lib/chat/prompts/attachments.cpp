/*
 * Turns the paths attached to a chat message into base64 image blocks, and into Spanish problem
 * sentences for those that fail. Each path passes the same stages in order: home expansion,
 * opening, a regular-file test, a size test, a bounded read, and a look at the first bytes. The
 * media type sent comes from those bytes; the extension only separates a broken image, which is
 * reported, from a document, which is passed over with a debug line. Type, size and contents all
 * come from one open descriptor, so replacing the file at that name midway does not mix two files.
 */
#include "chat/prompts/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "chat/prompts/prompt_files.h"
#include "core/codec/base64.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/text/debug_quote.h"
#include "log/folders.h"
#include "log/logger.h"

namespace lumora::chat {
namespace {

constexpr std::string_view ATTACHMENTS_LOG_MODULE = "chat_orvane::attachments";

// Expands only a bare "~" or a leading "~/": with home "/home/u", "~/a.png" becomes
// "/home/u/a.png", while "~ana/a.png" stays as it is. An empty home leaves the path untouched.
std::string resolve_attachment_path(const std::string& path, std::string_view home) {
    if (home.empty()) return path;
    if (path == "~") return std::string(home);
    if (path.starts_with("~/")) return (std::filesystem::path(home) / path.substr(2)).string();
    return path;
}

// The data folder's pasted pictures are the program's own files: they are reached from the data folder without
// following a link. The user's own files are opened as named, links followed, as any program opens a chosen file.
constexpr std::string_view kPasteCacheName = "chat_paste_cache";

// Compares the names only and never asks the disk, so links are not resolved here. For folder
// "/d/c", the path "/d/c/../x" normalizes to "/d/x", whose relative form starts with ".." and is
// outside; the folder itself gives "." and does not count either.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const auto below = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !below.empty() && *below.begin() != ".." && below != ".";
}

// The attachment opened for reading, never blocking on a FIFO or device planted at its name (EINVAL).
core::Result<core::UniqueFd> open_attachment(const std::string& path, const std::optional<std::filesystem::path>& data_dir) {
    if (data_dir && !data_dir->empty() && inside(*data_dir / kPasteCacheName, path))
        return core::open_own_file_for_reading_beneath(*data_dir, path, core::LinksBelow::Refuse);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the flag is cleared
    // below, when the descriptor is known to be a regular file. O_NOCTTY keeps a terminal device
    // from becoming the controlling one.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return core::fail(core::os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return core::fail(core::os_error(errno));
    // load_image_attachments relies on these two codes to tell a folder or special file from a
    // failed open.
    if (!S_ISREG(info.st_mode)) return core::fail(core::os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    (void)::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

// Reads at most `limit` + 1 bytes, so a file that grew past the limit since its size was read is caught.
core::Result<std::string> read_attachment_bytes(const core::UniqueFd& fd, std::uint64_t limit) {
    std::string bytes;
    char buffer[65536];
    // The size is tested between reads, so the result can pass the limit by up to one buffer. With
    // a limit of 10485760, 160 full reads reach it exactly and one more is still made, giving at
    // most 10551296 bytes. Callers must therefore test for "greater than limit".
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that arrives before any data is not a failure; the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(std::string(std::strerror(errno)));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string attachment_problem(std::string_view path, std::string_view why) {
    return fmt::format("No se pudo adjuntar «{}»: {}", core::one_line(path), why);
}

}  // namespace

// Looks only at the last path component, so "a.png/notes" has no extension. A dot in first place
// marks a hidden file, not an extension: ".png" gives none, "x.tar.PNG" gives "image/png".
std::optional<std::string_view> image_mime_from_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return std::nullopt;
}

std::optional<std::string_view> detect_image_mime(std::string_view bytes) {
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats, so the tag at offset 8 decides; bytes 4 to 7
    // hold a length and are skipped. The size test comes first because substr throws when its
    // start lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

// Goes by extension alone, so the result can overlap with the loaded images: a PNG named "scan" is
// listed here and is also sent as an image by load_image_attachments.
std::vector<std::string> document_attachment_paths(std::span<const std::string> paths) {
    std::vector<std::string> documents;
    for (const auto& path : paths)
        if (!image_mime_from_extension(path)) documents.push_back(path);
    return documents;
}

ImageAttachments load_image_attachments(std::span<const std::string> paths) {
    return load_image_attachments(paths, user_home_dir());
}

// Without a data folder every path is opened as named, as the paste cache cannot be recognized.
ImageAttachments load_image_attachments(std::span<const std::string> paths, std::string_view home) {
    auto data_dir = Folders::from_environment().app_data_dir();
    return load_image_attachments(paths, home, data_dir ? std::optional(*data_dir) : std::nullopt);
}

ImageAttachments load_image_attachments(std::span<const std::string> paths, std::string_view home,
                                        const std::optional<std::filesystem::path>& data_dir) {
    ImageAttachments result;
    for (const auto& path : paths) {
        const std::string resolved = resolve_attachment_path(path, home);
        auto opened = open_attachment(resolved, data_dir);
        const int err = opened ? 0 : core::os_error_number(opened.error());
        // EISDIR and EINVAL pass on to the next block, which words them as a wrong kind of file
        // rather than as a failed open.
        if (!opened && err != EISDIR && err != EINVAL) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: metadata error: {}", path, std::strerror(err)));
            result.problems.push_back(attachment_problem(
                path, err == ENOENT ? "el archivo no existe." : fmt::format("no se pudo abrir ({}).", std::strerror(err))));
            continue;
        }
        struct stat info {};
        // The order matters: a failed open must short-circuit before the descriptor is used. In
        // that case info stays zeroed and the folder wording below depends on err alone.
        if (!opened || ::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: not a regular file", path));
            const bool folder = err == EISDIR || (opened && S_ISDIR(info.st_mode));
            result.problems.push_back(attachment_problem(
                path, folder ? "es una carpeta, no un archivo."
                             : "no es un archivo normal (es una tubería, un dispositivo u otro tipo de entrada)."));
            continue;
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        auto too_large = [&](std::uint64_t bytes) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: {} bytes exceeds limit {} bytes", path, bytes,
                                              MAX_ATTACHMENT_BYTES));
            result.problems.push_back(attachment_problem(
                path, fmt::format("pesa {} bytes y el límite para adjuntar es de 10 MiB.", bytes)));
        };
        // Refuses a large file before reading any of it. Exactly 10485760 bytes is accepted, one
        // more is not.
        if (size > MAX_ATTACHMENT_BYTES) {
            too_large(size);
            continue;
        }
        auto bytes = read_attachment_bytes(*opened, MAX_ATTACHMENT_BYTES);
        if (!bytes) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: read error: {}", path, bytes.error().message()));
            result.problems.push_back(attachment_problem(path, fmt::format("no se pudo leer ({}).", bytes.error().message())));
            continue;
        }
        if (bytes->size() > MAX_ATTACHMENT_BYTES) {
            too_large(bytes->size());
            continue;
        }
        const auto by_extension = image_mime_from_extension(path);
        const auto by_content = detect_image_mime(*bytes);
        // Content wins over the name: a JPEG called "a.png" is sent as image/jpeg, and PNG bytes
        // in "a.txt" are sent as image/png. Text in "a.png" becomes a problem, text in "a.txt"
        // just a debug line.
        if (!by_content) {
            if (by_extension) {
                log::warn(ATTACHMENTS_LOG_MODULE,
                          fmt::format("skip attachment {}: extension {} but magic bytes do not match a known image format",
                                      path, *by_extension));
                result.problems.push_back(
                    attachment_problem(path, "tiene extensión de imagen pero su contenido no es una imagen PNG, JPEG, GIF o WebP."));
            } else {
                log::debug(ATTACHMENTS_LOG_MODULE,
                           fmt::format("skip attachment {}: not an image (no recognized extension or magic bytes)", path));
            }
            continue;
        }
        // Reached only after every check, so one path adds an image or a problem, never both. A
        // path given twice is loaded twice.
        result.images.push_back(orvane::UserImage{
            orvane::Source{orvane::Base64Source{std::string(*by_content), core::base64_encode(*bytes)}}});
    }
    return result;
}

// Two one-line problems give four lines: the title, the instruction to tell the user, and two
// bullets, with no newline at the end.
std::string attachment_problems_note(std::span<const std::string> problems) {
    if (problems.empty()) return {};
    std::string text = "[Adjuntos que no se pudieron cargar]\nAvisa al usuario de estos problemas con sus adjuntos:";
    for (const auto& p : problems) {
        text += "\n- ";
        text += p;
    }
    return text;
}

}  // namespace lumora::chat
