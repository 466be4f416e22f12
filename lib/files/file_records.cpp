/*
 * Reads and updates single file records, filling in from the disk what the database lacks or holds
 * out of date. Lookups by id and by path with disk values go through row_with_flag, which replaces
 * the stored embedding flag with one computed from the chunk table. Excerpts are made from an
 * already opened file according to its extension and then written to the row with that path.
 * OneDrive addresses come from a table of their own.
 */
#include "files/file_records.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "extract/extract_text.h"
#include "files/file_reading.h"
#include "files/file_types.h"
#include "files/image_codec.h"
#include "log/logger.h"
#include "paths/opened_copy.h"
#include "store/file_queries.h"

namespace lumora::files {

namespace {

constexpr std::string_view kFileRecordsModule = "file_operations";
constexpr std::size_t kExcerptChars = 5000;

// DISTINCT reduces the chunks to one row per file before the join; without it, a file with three
// chunks would come back three times. LEFT JOIN keeps files that have none. The trailing space
// lets a WHERE clause follow directly.
constexpr std::string_view kWithComputedFlag =
    "SELECT f.*, CASE WHEN e.file_id IS NOT NULL THEN 1 ELSE 0 END as computed_has_embeddings FROM files f "
    "LEFT JOIN (SELECT DISTINCT local_id as file_id FROM unified_embeddings WHERE source_type = 'LocalFile') e "
    "ON f.id = e.file_id ";

// `where` is pasted into the statement, so it must be fixed text with a single "?"; the variable
// value goes into `key`. No matching row is an empty optional, not an error, which lets file_info
// fall back to the disk.
core::Result<std::optional<store::FileRow>> row_with_flag(store::DbPool& pool, std::string_view where,
                                                          store::Param key) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->fetch_optional(fmt::format("{}{}", kWithComputedFlag, where), {key}));
    if (!row) return std::optional<store::FileRow>{};
    auto file = TRY(store::file_row_from(*row));
    // Overrides the stored column, which may disagree with the chunks that are present.
    file.has_embeddings = TRY(row->get<std::int64_t>("computed_has_embeddings")) != 0;
    return std::optional<store::FileRow>(std::move(file));
}

// Modification and creation (birth, else status change) times in whole seconds.
struct DiskTimes {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    std::optional<std::int64_t> created;
};

// Empty when the file cannot be queried; the reason is dropped, so a caller that needs the
// system's text has to get it elsewhere. Links are followed.
std::optional<DiskTimes> disk_times(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    DiskTimes out;
    out.size = info.stx_size;
    // A time before 1970 is negative and is reported as unset.
    out.modified = info.stx_mtime.tv_sec >= 0 ? std::optional<std::int64_t>(info.stx_mtime.tv_sec) : std::nullopt;
    // statx can succeed on a file system that records no birth time; the mask tells whether that
    // field was filled.
    const auto& created = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    out.created = created.tv_sec >= 0 ? std::optional<std::int64_t>(created.tv_sec) : std::nullopt;
    return out;
}

std::string first_chars(std::string_view text, std::size_t n) { return std::string(core::first_chars(text, n)); }

}  // namespace

core::Result<core::Json> file_by_id(store::DbPool& pool, std::int64_t id) {
    auto file = TRY(row_with_flag(pool, "WHERE f.id = ?", static_cast<long long>(id)));
    if (!file) return core::fail("File not found");
    return core::json::record_to_json(*file);
}

// Returns the row as stored, so has_embeddings is the column's value here, not the computed flag
// that file_by_id gives.
core::Result<core::Json> file_by_path(store::DbPool& pool, std::string_view path) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->fetch_optional("SELECT * FROM files WHERE path = ?", {path}));
    if (!row) return core::fail("File not found");
    auto file = TRY(store::file_row_from(*row));
    return core::json::record_to_json(file);
}

// An indexed row wins, with size and times replaced by those on disk. If the disk cannot be
// queried the stored values stand, so an indexed file that has since been deleted still gets an
// answer.
core::Result<core::Json> file_info(store::DbPool& pool, const std::filesystem::path& path) {
    auto file = TRY(row_with_flag(pool, "WHERE f.path = ? LIMIT 1", std::string_view(path.native())));
    if (file) {
        if (auto disk = disk_times(path)) {
            file->size_bytes = static_cast<std::int64_t>(disk->size);
            file->modified_at = disk->modified;
            file->created_at = disk->created;
        }
        log::write("DEBUG", kFileRecordsModule, "get_file_info returning data",
                   core::Json{{"path", path.native()},
                              {"text_excerpt_length", file->text_excerpt ? file->text_excerpt->size() : 0},
                              {"has_embeddings", file->has_embeddings ? core::Json(*file->has_embeddings)
                                                                      : core::Json(nullptr)}});
        return core::json::record_to_json(*file);
    }
    // This call comes first because its error carries the system's text, which disk_times
    // discards.
    auto size = file_size_or_error(path);
    if (!size) return std::unexpected(size.error());
    const auto disk = disk_times(path);
    store::FileRow built;
    // No row stands behind this record, so it has no real id.
    built.id = 0;
    built.path = path.native();
    built.name = file_name_or(path, "unknown");
    const std::string ext = extension_as_written(path);
    if (!ext.empty()) built.ext = ext;
    built.size_bytes = static_cast<std::int64_t>(*size);
    if (auto types = mime_guess_from_path(path); !types.empty()) built.mime = types.front();
    const std::string parent = path.parent_path().native();
    // A bare file name has an empty parent, and a folder that is not valid UTF-8 is left unset.
    if (!parent.empty() && core::is_valid_utf8(parent)) built.folder = parent;
    if (disk) {
        built.modified_at = disk->modified;
        built.created_at = disk->created;
    }
    return core::json::record_to_json(built);
}

// A path that matches no row changes nothing and still counts as success.
core::Result<void> hide_file(store::DbPool& pool, std::string_view path) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE files SET ignored = 1 WHERE path = ?", {path}));
    return {};
}

// Names a common ratio when width / height lies within 0.01 of it, so near misses are accepted:
// 1366x768 is 1.779 and gives "16:9". Others are printed with two decimals: 3440x1440 gives
// "2.39:1". Zero height is answered first, before the division.
std::string aspect_label(std::uint32_t width, std::uint32_t height) {
    if (height == 0) return "0:0";
    const double r = static_cast<double>(width) / height;
    if (std::fabs(r - 16.0 / 9.0) < 0.01) return "16:9";
    if (std::fabs(r - 4.0 / 3.0) < 0.01) return "4:3";
    if (std::fabs(r - 1.0) < 0.01) return "1:1";
    if (std::fabs(r - 0.5625) < 0.01) return "9:16 (portrait)";
    return fmt::format("{:.2f}:1", r);
}

// The extension alone picks the branch, and the first matching kind decides. Failures give no
// excerpt, except that an image whose dimensions cannot be read still gets a shorter line.
std::optional<std::string> compute_excerpt(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    const std::string ext = extension_as_written(path);
    if (is_text_file_extension(ext)) {
        // A text over 64 MiB gets no excerpt at all, not a partial one, and the entire content has
        // to be valid UTF-8, not just the part that is kept.
        auto text = read_whole_file(file, 64ull * 1024 * 1024, "too large");
        if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
        return first_chars(*text, kExcerptChars);
    }
    if (is_office_document_extension(ext)) {
        // The extraction takes a path (and may run in the helper process): a private copy of the opened file.
        auto copy = paths::PrivateCopy::of(file, extraction_copy_limit(ext));
        if (!copy) return std::nullopt;
        auto document = extract::extract_text(copy->path(), extract::ExtractionOptions::standard().max_tokens);
        if (!document) return std::nullopt;
        return first_chars(document->content, kExcerptChars);
    }
    if (is_image_extension(ext)) {
        const std::string name = file_name_or(path, "");
        if (name.empty()) return std::nullopt;
        // The unit is 1024 x 1024 bytes: 2621440 bytes print as "2.50 MB".
        const double megabytes = static_cast<double>(file.size) / 1048576.0;
        const std::string format = core::to_upper(ext);
        auto bytes = read_whole_file(file, kMaxImageFileBytes, "too large");
        // A failed read is turned into failed dimensions, so both cases end at the line without
        // them, as does a width or height of zero.
        auto dims = bytes ? image_dimensions(*bytes) : core::Result<std::pair<std::uint32_t, std::uint32_t>>(
                                                           core::fail("unreadable"));
        if (dims && dims->first > 0 && dims->second > 0)
            return fmt::format("Imagen: {} | Dimensiones: {}x{} píxeles | Relación de aspecto: {} | Tamaño: {:.2f} MB "
                               "| Formato: {}",
                               name, dims->first, dims->second, aspect_label(dims->first, dims->second), megabytes,
                               format);
        return fmt::format("Imagen: {} | Tamaño: {:.2f} MB | Formato: {}", name, megabytes, format);
    }
    return std::nullopt;
}

core::Result<void> refresh_file_excerpt(store::DbPool& pool, const std::filesystem::path& path,
                                        const paths::OpenedFile& file) {
    std::printf("Refreshing text excerpt for: %s\n", path.c_str());
    auto excerpt = compute_excerpt(file);
    // Returning here leaves any stored excerpt as it was; it is not cleared.
    if (!excerpt) {
        std::printf("No text excerpt generated for this file type\n");
        std::fflush(stdout);
        return {};
    }
    {
        // The connection is taken only after the excerpt is ready, so the pool is not short of one
        // during a slow extraction, and the block gives it back before the final output.
        auto connection = TRY(pool.acquire());
        // The row's keyword entry changes with it (the triggers on `files`).
        TRY(connection->execute("UPDATE files SET text_excerpt = ? WHERE path = ?",
                                {*excerpt, std::string_view(path.native())}));
    }
    // Counts characters, which can be fewer than the bytes stored.
    std::printf("Updated text excerpt (%zu chars)\n", core::char_count(*excerpt));
    std::fflush(stdout);
    return {};
}

// Tries the exact path first, then the last path segment: "Docs/a/report.pdf" falls back to the
// name "report.pdf". A row without a web address counts as no match in either step, so an exact
// path with a NULL address still reaches the name lookup.
core::Result<std::string> onedrive_file_url(store::DbPool& pool, std::string_view remote_path) {
    auto connection = TRY(pool.acquire());
    auto exact = TRY(connection->fetch_optional(
        "SELECT web_url FROM onedrive_files WHERE remote_path = ? AND web_url IS NOT NULL", {remote_path}));
    if (exact) return TRY(exact->get<std::string>("web_url"));
    const auto slash = remote_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    // A name shared by several files would open another file's page; only a unique name stands in.
    auto by_name = TRY(connection->fetch_all(
        "SELECT web_url FROM onedrive_files WHERE name = ? AND web_url IS NOT NULL LIMIT 2", {name}));
    // The query stops at two rows, which is enough to tell a unique name from a shared one; zero
    // or two rows both end in the error.
    if (by_name.size() == 1) return TRY(by_name.front().get<std::string>("web_url"));
    return core::fail(fmt::format("No web URL found for OneDrive path: {}", remote_path));
}

}  // namespace lumora::files
