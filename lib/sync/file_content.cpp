#include "sync/file_content.h"

#include <fmt/format.h>

#include <system_error>
#include <unordered_map>

#include "core/concurrency/one_shot.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_error.h"
#include "sync/file_item.h"
#include "sync/file_times.h"

namespace lumora::sync {

namespace {

core::Error extraction_error(FileExtractionError code, std::string message) { return {code, std::move(message)}; }

// Runs the extraction on the blocking pool; the caller waits for its result or for the token.
core::Result<extract::ExtractedDocument> extract_cancellable(const ExtractionContext& context,
                                                             const std::filesystem::path& path,
                                                             const core::CancellationToken& cancel) {
    auto [sender, receiver] = core::OneShot<core::Result<extract::ExtractedDocument>>::create();
    auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
    const auto options = extract::ExtractionOptions::standard();
    auto spawned = context.blocking_pool->spawn([shared_sender, path, options, settings = context.settings] {
        if (shared_sender->is_closed()) return;  // the waiter gave up before the job started
        core::Result<extract::ExtractedDocument> result;
        try {
            result = extract::extract_text(path, options.max_tokens, settings);
        } catch (const std::exception& e) {
            result = core::fail(extract::make_error(extract::ExtractError::TaskFailed,
                                                    std::string("task failed: ") + e.what()));
        }
        (void)shared_sender->send(std::move(result));
    });
    if (!spawned) {
        return core::fail(extract::make_error(extract::ExtractError::TaskFailed,
                                              "task failed: " + spawned.error().message()));
    }
    auto received = receiver.recv(cancel);
    if (!received) {
        if (cancel.is_cancelled()) return core::fail(extraction_error(FileExtractionError::Cancelled, "cancelled"));
        return core::fail(extract::make_error(extract::ExtractError::TaskFailed, "task failed: " + received.error().message()));
    }
    return std::move(*received);
}

}  // namespace

core::Result<ExtractedContent> extract_file_content(const ExtractionContext& context, const std::filesystem::path& path,
                                                    const core::CancellationToken& cancel) {
    const std::string shown = path_text(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        if (ec == std::errc::permission_denied) {
            return core::fail(extraction_error(FileExtractionError::PermissionDenied, "permission denied: " + shown));
        }
        return core::fail(extraction_error(FileExtractionError::FileNotFound, "file not found: " + shown));
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        if (ec == std::errc::permission_denied) {
            return core::fail(extraction_error(FileExtractionError::PermissionDenied, "permission denied: " + shown));
        }
        return core::fail(extraction_error(FileExtractionError::Io, "io error: " + ec.message()));
    }
    if (size == 0) return ExtractedContent{"empty-file", std::string()};

    auto document = extract_cancellable(context, path, cancel);
    if (!document) {
        if (document.error().is(FileExtractionError::Cancelled)) return core::fail(document.error());
        return ExtractedContent{"error: " + document.error().message(), std::nullopt};
    }
    ExtractedContent content{std::move(document->method), std::nullopt};
    if (!is_metadata_fallback_text(document->content) && !core::trim(document->content).empty()) {
        content.text = std::move(document->content);
    }
    return content;
}

std::optional<std::string> mime_type_of(const std::filesystem::path& path) {
    // The common registered types by extension (the first type each one lists).
    static const std::unordered_map<std::string, std::string_view> types = {
        {"7z", "application/x-7z-compressed"}, {"aac", "audio/aac"}, {"avi", "video/x-msvideo"},
        {"bmp", "image/bmp"}, {"c", "text/x-c"}, {"cpp", "text/x-c"}, {"css", "text/css"}, {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"eml", "message/rfc822"}, {"epub", "application/epub+zip"}, {"flac", "audio/x-flac"}, {"gif", "image/gif"},
        {"gz", "application/gzip"}, {"h", "text/x-c"}, {"heic", "image/heic"}, {"htm", "text/html"},
        {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"}, {"ics", "text/calendar"},
        {"java", "text/x-java-source"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
        {"js", "application/javascript"}, {"json", "application/json"}, {"log", "text/plain"},
        {"m4a", "audio/mp4"}, {"md", "text/markdown"}, {"markdown", "text/markdown"}, {"mjs", "application/javascript"},
        {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"},
        {"msg", "application/vnd.ms-outlook"}, {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"}, {"odt", "application/vnd.oasis.opendocument.text"},
        {"ogg", "audio/ogg"}, {"pdf", "application/pdf"}, {"png", "image/png"}, {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"py", "text/x-python"}, {"rar", "application/vnd.rar"}, {"rtf", "application/rtf"}, {"sh", "application/x-sh"},
        {"sql", "application/sql"}, {"svg", "image/svg+xml"}, {"tar", "application/x-tar"}, {"tif", "image/tiff"},
        {"tiff", "image/tiff"}, {"toml", "application/toml"}, {"ts", "video/mp2t"}, {"tsv", "text/tab-separated-values"},
        {"txt", "text/plain"}, {"wav", "audio/wav"}, {"webm", "video/webm"}, {"webp", "image/webp"},
        {"xhtml", "application/xhtml+xml"}, {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xml", "text/xml"},
        {"yaml", "application/yaml"}, {"yml", "application/yaml"}, {"zip", "application/zip"},
    };
    const auto ext = extension_text(path);
    if (!ext) return std::nullopt;
    const auto found = types.find(*ext);
    if (found == types.end()) return std::nullopt;
    return std::string(found->second);
}

}  // namespace lumora::sync
