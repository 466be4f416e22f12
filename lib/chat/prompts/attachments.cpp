#include "chat/prompts/attachments.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "chat/prompts/prompt_files.h"
#include "core/codec/base64.h"
#include "log/logger.h"

namespace lumora::chat {
namespace {

constexpr std::string_view ATTACHMENTS_LOG_MODULE = "chat_orvane::attachments";

std::string resolve_attachment_path(const std::string& path, std::string_view home) {
    if (home.empty()) return path;
    if (path == "~") return std::string(home);
    if (path.starts_with("~/")) return (std::filesystem::path(home) / path.substr(2)).string();
    return path;
}

// Reads at most `limit` + 1 bytes, so a file that grew past the limit since its size was read is caught.
core::Result<std::string> read_attachment_bytes(const std::string& path, std::uint64_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return core::fail(std::string(std::strerror(errno)));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        bytes.append(buffer, n);
        if (bytes.size() > limit || n < sizeof(buffer)) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int err = errno;
    std::fclose(file);
    if (failed) return core::fail(std::string(std::strerror(err != 0 ? err : EIO)));
    return bytes;
}

std::string attachment_problem(std::string_view path, std::string_view why) {
    return fmt::format("No se pudo adjuntar «{}»: {}", path, why);
}

}  // namespace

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
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::vector<std::string> document_attachment_paths(std::span<const std::string> paths) {
    std::vector<std::string> documents;
    for (const auto& path : paths)
        if (!image_mime_from_extension(path)) documents.push_back(path);
    return documents;
}

ImageAttachments load_image_attachments(std::span<const std::string> paths) {
    return load_image_attachments(paths, user_home_dir());
}

ImageAttachments load_image_attachments(std::span<const std::string> paths, std::string_view home) {
    ImageAttachments result;
    for (const auto& path : paths) {
        const std::string resolved = resolve_attachment_path(path, home);
        struct stat info {};
        if (::stat(resolved.c_str(), &info) != 0) {
            const int err = errno;
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: metadata error: {}", path, std::strerror(err)));
            result.problems.push_back(attachment_problem(
                path, err == ENOENT ? "el archivo no existe." : fmt::format("no se pudo abrir ({}).", std::strerror(err))));
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: not a regular file", path));
            result.problems.push_back(attachment_problem(path, "no es un archivo (¿es una carpeta?)."));
            continue;
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        auto too_large = [&](std::uint64_t bytes) {
            log::warn(ATTACHMENTS_LOG_MODULE, fmt::format("skip attachment {}: {} bytes exceeds limit {} bytes", path, bytes,
                                              MAX_ATTACHMENT_BYTES));
            result.problems.push_back(attachment_problem(
                path, fmt::format("pesa {} bytes y el límite para adjuntar es de 10 MiB.", bytes)));
        };
        if (size > MAX_ATTACHMENT_BYTES) {
            too_large(size);
            continue;
        }
        auto bytes = read_attachment_bytes(resolved, MAX_ATTACHMENT_BYTES);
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
        result.images.push_back(orvane::UserImage{
            orvane::Source{orvane::Base64Source{std::string(*by_content), core::base64_encode(*bytes)}}});
    }
    return result;
}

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
