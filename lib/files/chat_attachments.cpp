#include "files/chat_attachments.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/codec/base64.h"
#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "extract/extract_text.h"
#include "files/file_reading.h"
#include "files/file_types.h"
#include "files/image_codec.h"
#include "log/logger.h"
#include "paths/opened_copy.h"

namespace lumora::files {

namespace {

constexpr std::string_view kChatAttachmentsModule = "file_operations";
constexpr std::string_view kTooLarge100 = "El archivo es demasiado grande (máximo 100MB)";

// The MIME type of a picture's extension for an inline data URL (a valid type, never "image/JPG" or "image/svg").
std::string picture_mime(const std::string& extension) {
    const std::string lowered = core::to_lower(extension);
    if (lowered == "jpg" || lowered == "jpeg") return "image/jpeg";
    if (lowered == "svg") return "image/svg+xml";
    if (lowered == "ico") return "image/x-icon";
    if (lowered == "tif" || lowered == "tiff") return "image/tiff";
    return "image/" + lowered;
}

std::string data_url_mime(const std::string& extension) {
    static const std::array<std::pair<std::string_view, std::string_view>, 20> table = {{
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"txt", "text/plain"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"json", "application/json"},
    }};
    const std::string lowered = core::to_lower(extension);
    if (lowered == "xml") return "application/xml";
    for (const auto& [key, mime] : table)
        if (key == lowered) return std::string(mime);
    return "application/octet-stream";
}

std::optional<std::string> chat_thumbnail(const paths::OpenedFile& file) {
    auto bytes = read_whole_file(file, kMaxImageFileBytes, "the image file is too large");
    if (!bytes) return std::nullopt;
    auto image = decode_image(*bytes, kChatThumbnailEdge);
    if (!image) return std::nullopt;
    auto png = encode_png(shrink_to_fit(*image, kChatThumbnailEdge, kChatThumbnailEdge));
    if (!png) return std::nullopt;
    return png_data_url(*png);
}

}  // namespace

core::Result<core::Json> file_attachment_info(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    const auto types = mime_guess_from_path(path);
    return core::Json{{"name", file_name_or(path, "unknown")},
                      {"path", path.native()},
                      {"size", file.size},
                      {"mime_type", types.empty() ? std::string("text/plain") : types.front()},
                      {"is_text", is_text_file_extension(extension_as_written(path))}};
}

core::Result<core::Json> file_metadata_for_chat(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    const std::string ext = core::to_lower(extension_as_written(path));
    core::Json thumbnail = nullptr;
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp") {
        if (auto url = chat_thumbnail(file)) thumbnail = std::move(*url);
    }
    return core::Json{{"name", file_name_or(path, "archivo")}, {"size", file.size}, {"thumbnail", std::move(thumbnail)}};
}

core::Result<std::string> read_file_content(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    const std::string ext = extension_as_written(path);
    const std::string name = file_name_or(path, "unknown");
    if (is_text_file_extension(ext)) {
        constexpr std::string_view too_large = "El archivo de texto es demasiado grande (máximo 10MB)";
        if (file.size > kMaxTextContentBytes) return core::fail(std::string(too_large));
        auto text = read_whole_file(file, kMaxTextContentBytes, too_large);
        if (text && core::is_valid_utf8(*text)) return std::move(*text);
        if (!text && text.error().message() == too_large) return std::unexpected(text.error());
        return fmt::format("[Archivo binario: {} ({} bytes) - No se pudo leer como texto]", name, file.size);
    }
    constexpr std::string_view too_large = "El archivo es demasiado grande (máximo 50MB)";
    if (file.size > kMaxOtherContentBytes) return core::fail(std::string(too_large));
    if (is_image_extension(ext)) {
        auto bytes = read_whole_file(file, kMaxOtherContentBytes, too_large);
        if (!bytes) return std::unexpected(bytes.error());
        return fmt::format("data:{};base64,{}", picture_mime(ext), core::base64_encode(*bytes));
    }
    if (is_office_document_extension(ext)) {
        auto copy = paths::PrivateCopy::of(file, extraction_copy_limit(ext));
        auto document = copy ? extract::extract_text(copy->path(), extract::ExtractionOptions::standard().max_tokens)
                             : core::Result<extract::ExtractedDocument>(std::unexpected(copy.error()));
        if (document) return std::move(document->content);
        return fmt::format("[Documento {}: {} ({} KB) - Error al extraer contenido: {}]", core::to_upper(ext), name,
                           file.size / 1024, document.error().message());
    }
    return fmt::format("[Archivo binario: {} ({} bytes)]", name, file.size);
}

core::Result<std::string> read_file_bytes_base64(const paths::OpenedFile& file) {
    auto bytes = read_whole_file(file, kMaxRawBytes, kTooLarge100);
    if (!bytes) {
        if (bytes.error().message() == kTooLarge100) return std::unexpected(bytes.error());
        return core::fail(fmt::format("Error al leer archivo: {}", bytes.error().message()));
    }
    return core::base64_encode(*bytes);
}

core::Result<std::string> file_data_url(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    log::write("DEBUG", kChatAttachmentsModule, "Reading file as base64", core::Json{{"path", path.native()}});
    auto bytes = read_whole_file(file, kMaxRawBytes, kTooLarge100);
    if (!bytes) {
        if (bytes.error().message() == kTooLarge100) return std::unexpected(bytes.error());
        return core::fail(fmt::format("Failed to read file: {}", bytes.error().message()));
    }
    return fmt::format("data:{};base64,{}", data_url_mime(extension_as_written(path)), core::base64_encode(*bytes));
}

core::Result<std::string> pdf_data_url(const paths::OpenedFile& file) {
    log::write("DEBUG", kChatAttachmentsModule, "Reading PDF as base64", core::Json{{"path", file.path.native()}});
    auto bytes = read_whole_file(file, kMaxRawBytes, kTooLarge100);
    if (!bytes) {
        if (bytes.error().message() == kTooLarge100) return std::unexpected(bytes.error());
        return core::fail(fmt::format("Failed to read file: {}", bytes.error().message()));
    }
    return "data:application/pdf;base64," + core::base64_encode(*bytes);
}

}  // namespace lumora::files
