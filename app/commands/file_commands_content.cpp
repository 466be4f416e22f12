// A file's content and records for the page: thumbnails, attachment descriptions and previews, text, bytes and
// data URLs, stored records, hiding a file from the index, refreshing its excerpt, pasted pictures and copies.
#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "core/codec/base64.h"
#include "files/chat_attachments.h"
#include "files/file_records.h"
#include "files/saved_files.h"
#include "files/thumbnail.h"

namespace lumora::commands {

namespace {

using file_support::FilePathArgs;
using file_support::page_path;
using file_support::PathArgs;

struct ThumbnailArgs {
    std::string file_path;
    std::optional<std::uint32_t> max_size;
};
const core::json::Record<ThumbnailArgs>& json_record(core::json::Tag<ThumbnailArgs>) {
    static const core::json::Record<ThumbnailArgs> record(
        "ThumbnailArgs", core::json::field("filePath", &ThumbnailArgs::file_path),
        core::json::field("maxSize", &ThumbnailArgs::max_size));
    return record;
}

struct IdArgs {
    std::int64_t id = 0;
};
const core::json::Record<IdArgs>& json_record(core::json::Tag<IdArgs>) {
    static const core::json::Record<IdArgs> record("IdArgs", core::json::field("id", &IdArgs::id));
    return record;
}

struct CopyArgs {
    std::string source;
    std::string destination;
};
const core::json::Record<CopyArgs>& json_record(core::json::Tag<CopyArgs>) {
    static const core::json::Record<CopyArgs> record("CopyArgs", core::json::field("source", &CopyArgs::source),
                                                     core::json::field("destination", &CopyArgs::destination));
    return record;
}

struct PastedImageArgs {
    std::string mime;
};
const core::json::Record<PastedImageArgs>& json_record(core::json::Tag<PastedImageArgs>) {
    static const core::json::Record<PastedImageArgs> record("PastedImageArgs",
                                                            core::json::field("mime", &PastedImageArgs::mime));
    return record;
}

template <class T>
CommandResult answer(core::Result<T> result) {
    if (!result) return error_text(result.error());
    return core::Json(std::move(*result));
}

// The page's path through the path policy, or the command's error.
#define PAGE_PATH(var, context, text)                              \
    auto var##_checked = page_path(context, text);                 \
    if (!var##_checked) return std::unexpected(var##_checked.error()); \
    const std::filesystem::path& var = *var##_checked

// The file the page names, opened once (file_support::open_page_file); a failure answers `prefix` followed by
// the failure's text.
#define PAGE_FILE(var, context, text, prefix)                                                             \
    auto var##_opened = file_support::open_page_file(context, text);                                      \
    if (!var##_opened)                                                                                    \
        return std::unexpected(file_support::open_failure_text(var##_opened.error(), prefix));            \
    const paths::OpenedFile& var = *var##_opened

CommandResult thumbnail(CommandContext& context, const ThumbnailArgs& args) {
    const std::uint32_t edge = args.max_size.value_or(files::kDefaultThumbnailEdge);
    auto opened = file_support::open_page_file(context, args.file_path);
    if (opened) return answer(files::generate_preview_thumbnail(opened->path, &*opened, edge));
    if (opened.error().is(paths::PathError::NotFound))
        return std::unexpected(std::string("Thumbnail generation failed: No such file or directory"));
    // A folder gets the folder's icon; nothing of it is read.
    if (opened.error().is(paths::PathError::NotAFile)) {
        PAGE_PATH(path, context, args.file_path);
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
            return answer(files::generate_preview_thumbnail(path, nullptr, edge));
    }
    return std::unexpected(opened.error().message());
}

CommandResult attachment_info(CommandContext& context, const FilePathArgs& args) {
    PAGE_FILE(file, context, args.file_path, "");
    return answer(files::file_attachment_info(file));
}

CommandResult metadata_for_chat(CommandContext& context, const PathArgs& args) {
    auto opened = file_support::open_page_file(context, args.path);
    if (!opened && opened.error().is(paths::PathError::NotFound)) {
        PAGE_PATH(path, context, args.path);
        return std::unexpected(fmt::format("Archivo no encontrado: {}", path.native()));
    }
    if (!opened) return std::unexpected(opened.error().message());
    return answer(files::file_metadata_for_chat(*opened));
}

CommandResult file_content(CommandContext& context, const FilePathArgs& args) {
    PAGE_FILE(file, context, args.file_path, "");
    return answer(files::read_file_content(file));
}

// The bytes travel as base64 text: a JSON array of numbers would be four times the file.
CommandResult file_bytes(CommandContext& context, const FilePathArgs& args) {
    PAGE_FILE(file, context, args.file_path, "");
    return answer(files::read_file_bytes_base64(file));
}

CommandResult file_base64(CommandContext& context, const FilePathArgs& args) {
    PAGE_FILE(file, context, args.file_path, "Failed to read file: ");
    return answer(files::file_data_url(file));
}

CommandResult pdf_base64(CommandContext& context, const FilePathArgs& args) {
    PAGE_FILE(file, context, args.file_path, "Failed to read file: ");
    return answer(files::pdf_data_url(file));
}

CommandResult file_by_id(CommandContext& context, const IdArgs& args) {
    auto db = file_support::database(context, "get_file_by_id");
    if (!db) return std::unexpected(db.error());
    return answer(files::file_by_id(**db, args.id));
}

CommandResult file_by_path(CommandContext& context, const PathArgs& args) {
    auto db = file_support::database(context, "get_file_by_path");
    if (!db) return std::unexpected(db.error());
    return answer(files::file_by_path(**db, args.path));
}

CommandResult file_info(CommandContext& context, const FilePathArgs& args) {
    auto db = file_support::database(context, "get_file_info");
    if (!db) return std::unexpected(db.error());
    PAGE_PATH(path, context, args.file_path);
    return answer(files::file_info(**db, path));
}

CommandResult refresh_excerpt(CommandContext& context, const FilePathArgs& args) {
    auto db = file_support::database(context, "refresh_file_excerpt");
    if (!db) return std::unexpected(db.error());
    auto opened = file_support::open_page_file(context, args.file_path);
    // A file that is gone has no excerpt to refresh.
    if (!opened && opened.error().is(paths::PathError::NotFound)) return core::Json(nullptr);
    if (!opened) return std::unexpected(opened.error().message());
    if (auto refreshed = files::refresh_file_excerpt(**db, opened->path, *opened); !refreshed)
        return error_text(refreshed.error());
    return core::Json(nullptr);
}

CommandResult delete_file(CommandContext& context, const FilePathArgs& args) {
    auto db = file_support::database(context, "delete_file");
    if (!db) return std::unexpected(db.error());
    if (auto hidden = files::hide_file(**db, args.file_path); !hidden) return error_text(hidden.error());
    return core::Json(nullptr);
}

CommandResult copy_file(CommandContext& context, const CopyArgs& args) {
    auto source = file_support::open_page_file(context, args.source);
    if (!source)
        return std::unexpected(fmt::format("Failed to copy file: {}", file_support::open_failure_text(source.error())));
    auto destination = page_path(context, args.destination);
    if (!destination) return std::unexpected(fmt::format("Failed to copy file: {}", destination.error()));
    auto own = context.folders.app_data_dir();
    if (auto copied = files::copy_file_to_path(*source, *destination, own ? *own : std::filesystem::path());
        !copied)
        return error_text(copied.error());
    return core::Json(nullptr);
}

// `bytes` arrives as base64 text (what the page sends) or as an array of byte values.
std::expected<std::string, std::string> pasted_bytes(const core::Json& args) {
    const auto reason = [](std::string_view text) {
        return std::unexpected(invalid_args("bytes", "save_pasted_image", text));
    };
    if (!args.is_object() || !args.contains("bytes")) return reason("command save_pasted_image missing required key bytes");
    const core::Json& bytes = args.at("bytes");
    if (bytes.is_string()) {
        auto decoded = core::base64_decode(bytes.get<std::string>());
        if (!decoded) return reason("invalid base64 text");
        return std::string(decoded->begin(), decoded->end());
    }
    if (!bytes.is_array()) return reason("invalid type: expected base64 text or a sequence of bytes");
    std::string out;
    out.reserve(bytes.size());
    for (const auto& b : bytes) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return reason("invalid value: expected u8");
        out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
}

CommandResult save_pasted_image(CommandContext& context, const core::Json& args) {
    auto decoded = decode_args<PastedImageArgs>("save_pasted_image", args);
    if (!decoded) return std::unexpected(decoded.error());
    if (!files::pasted_image_extension(decoded->mime))
        return std::unexpected(fmt::format("Tipo de imagen no soportado: {}", decoded->mime));
    auto bytes = pasted_bytes(args);
    if (!bytes) return std::unexpected(bytes.error());
    auto dir = context.folders.app_data_dir();
    if (!dir) return std::unexpected(fmt::format("No se pudo resolver app_data_dir: {}", dir.error().message()));
    auto saved = files::save_pasted_image(*dir, *bytes, decoded->mime);
    if (!saved) return error_text(saved.error());
    return core::Json(saved->native());
}

}  // namespace

void register_file_content_commands(CommandTable& table) {
    table.add_with_args<ThumbnailArgs>("generate_preview_thumbnail", RunMode::Task, thumbnail);
    table.add_with_args<FilePathArgs>("get_file_attachment_info", RunMode::Task, attachment_info);
    table.add_with_args<PathArgs>("get_file_metadata_for_chat", RunMode::Task, metadata_for_chat);
    table.add_with_args<FilePathArgs>("read_file_content", RunMode::Task, file_content);
    table.add_with_args<FilePathArgs>("read_file_bytes", RunMode::Task, file_bytes);
    table.add("save_pasted_image", RunMode::Task, save_pasted_image);
    table.add_with_args<IdArgs>("get_file_by_id", RunMode::Task, file_by_id);
    table.add_with_args<PathArgs>("get_file_by_path", RunMode::Task, file_by_path);
    table.add_with_args<FilePathArgs>("get_file_info", RunMode::Task, file_info);
    table.add_with_args<FilePathArgs>("refresh_file_excerpt", RunMode::Task, refresh_excerpt);
    table.add_with_args<FilePathArgs>("delete_file", RunMode::Task, delete_file);
    table.add_with_args<FilePathArgs>("get_file_base64", RunMode::Task, file_base64);
    table.add_with_args<FilePathArgs>("get_pdf_base64", RunMode::Task, pdf_base64);
    table.add_with_args<CopyArgs>("copy_file_to_path", RunMode::Task, copy_file);
}

}  // namespace lumora::commands
