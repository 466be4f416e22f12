// Processing of the local-files provider: new and changed files to FileItems, several at a time.
#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "config/extraction_methods.h"
#include "core/concurrency/task_group.h"
#include "extract/extracted_document.h"
#include "files/image_codec.h"
#include "log/logger.h"
#include "paths/opened_copy.h"
#include "paths/path_policy.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"
#include "sync/folder_fence.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view processing_log = "files_provider";

enum class FileReadError { Metadata };

struct Cancelled {};
using Outcome = std::variant<std::monostate, FileItem, Cancelled>;  // nothing, an item, or cancelled

// The real path as far as it exists; nothing when it cannot be worked out.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec || !real.is_absolute()) return std::nullopt;
    return real;
}

// Opens the file once for the index: inside `folder` (anywhere for a file indexed on its own), never below the
// program's own folders, and not a second name of one of its files.
core::Result<paths::OpenedFile> open_for_index(const FileProcessing& processing, const fs::path& path,
                                               const std::string& folder) {
    const std::string shown = path_text(path);
    const auto real = real_path(path);
    if (!real) return core::fail(paths::make_error(paths::PathError::NotFound, shown));
    std::optional<fs::path> root;
    if (!folder.empty()) {
        root = real_path(fs::path(folder));
        if (!root) return core::fail(paths::make_error(paths::PathError::OutsideRoots, shown));
    }
    std::vector<fs::path> exempt, protect;
    for (const auto& f : processing.exempt_folders)
        if (auto r = real_path(f)) exempt.push_back(std::move(*r));
    for (const auto& f : processing.protected_folders)
        if (auto r = real_path(f)) protect.push_back(std::move(*r));
    const auto is_own = [&](const fs::path& at) {
        const auto inside = [&](const fs::path& f) { return paths::is_inside(f, at); };
        return std::none_of(exempt.begin(), exempt.end(), inside) && std::any_of(protect.begin(), protect.end(), inside);
    };
    // Named as such (a configured folder may hold the program's folder), before it is even opened.
    if (is_own(*real)) return core::fail(paths::make_error(paths::PathError::ProgramData, shown));
    paths::ReadScope scope;
    scope.protected_folders = processing.protected_folders;
    scope.exempt_folders = processing.exempt_folders;
    scope.allows = [&](const fs::path& at) { return (!root || paths::is_inside(*root, at)) && !is_own(at); };
    return paths::open_checked(*real, scope, shown);
}

// Why a file was not read, for its excerpt method and the log.
std::string refusal_reason(const core::Error& error) {
    using paths::PathError;
    if (error.is(PathError::NotAFile)) return "refused: not a regular file";
    if (error.is(PathError::ProgramData)) return "refused: one of the program's own files";
    if (error.is(PathError::OutsideRoots)) return "refused: outside the configured folder";
    if (error.is(PathError::Changed)) return "refused: the path changed while it was opened";
    return "io error: " + (error.cause() ? error.cause()->message() : error.message());
}

// How much of a file its parser may be given: its own limit, so that a larger file is still refused by it.
std::uint64_t copy_limit(const FileProcessing& processing, const fs::path& path, bool picture) {
    if (picture) return files::kMaxImageFileBytes;
    const auto& limits = processing.extraction.settings.limits;
    const auto ext = extension_text(path).value_or("");
    if (ext == "pdf") return limits.max_pdf_bytes;
    if (ext == "docx" || ext == "pptx" || ext == "xlsx" || ext == "xls") return limits.max_package_bytes;
    return limits.max_text_bytes;
}

// `text` with the private copy's path put back to the file's own, for texts that are stored.
std::string with_own_path(std::string text, const fs::path& copy, const fs::path& path) {
    const std::string from = copy.string(), to = path.string();
    for (auto at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct ReadContent {
    std::optional<std::string> text;
    std::string method;
};

// The excerpt of an opened file. The parsers choose their reader by the name's extension and may run in the
// helper process, so they read a private copy made from the descriptor under the file's own name.
core::Result<ReadContent> read_content(const FileProcessing& processing, const paths::OpenedFile& file,
                                       const fs::path& path, const core::CancellationToken& cancel) {
    const bool picture = processing.pictures && is_picture_file(path);
    auto copy = paths::PrivateCopy::of(file, copy_limit(processing, path, picture));
    if (!copy) {
        log::warn(processing_log, fmt::format("Failed to copy {} for reading: {}", path_text(path), copy.error().message()));
        return ReadContent{std::nullopt, "error: io error: " + copy.error().message()};
    }
    if (picture) {
        auto described = describe_picture(*processing.pictures, copy->path(), processing.extraction.blocking_pool, cancel);
        if (!described) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(processing_log, fmt::format("Failed to describe {}: {}", path_text(path), described.error().message()));
            return ReadContent{std::nullopt, "vision_error"};
        }
        return ReadContent{std::move(described->text), std::move(described->method)};
    }
    auto content = extract_file_content(processing.extraction, copy->path(), cancel);
    if (content) return ReadContent{std::move(content->text), with_own_path(std::move(content->method), copy->path(), path)};
    if (content.error().is(FileExtractionError::Cancelled)) return core::fail(sync_cancelled());
    const std::string message = with_own_path(content.error().message(), copy->path(), path);
    log::warn(processing_log, fmt::format("Failed to extract {}: {}", path_text(path), message));
    return ReadContent{std::nullopt, "error"};
}

}  // namespace

core::Result<FileItem> FilesProvider::process_local_file(const fs::path& path, const std::string& folder,
                                                         const core::CancellationToken& cancel) const {
    return read_local_file(path, folder, 0, cancel);
}

core::Result<FileItem> FilesProvider::read_local_file(const fs::path& path, const std::string& folder,
                                                      std::uint32_t limit_mb, const core::CancellationToken& cancel) const {
    const auto started = std::chrono::steady_clock::now();
    FileItem item;
    item.path = path;
    item.name = extract::file_name_of(path, "unknown");
    item.ext = extension_text(path);
    item.mime = mime_type_of(path);
    item.folder = folder;

    auto opened = open_for_index(processing_, path, folder);
    // Stamped before reading: a change made while or after it is read shows in the stamp at the next walk.
    if (struct stat st {}; opened && ::fstat(opened->fd.get(), &st) == 0) {
        auto stamp = stamp_of(st);
        stamp.read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        item.hash = stamp_text(stamp);
    }
    if (!opened) {
        if (opened.error().is(paths::PathError::NotFound)) {
            return core::fail(
                core::Error(FileReadError::Metadata, "Failed to read metadata: No such file or directory"));
        }
        const std::string reason = refusal_reason(opened.error());
        log::warn(processing_log, fmt::format("Not reading {}: {}", path_text(path), reason));
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        item.size_bytes = ec ? 0 : size;
        item.excerpt_method = "error: " + reason;
    } else if (auto too_large = file_too_large_reason(opened->size, limit_mb)) {
        // Measured on what was opened, so a file that grew since discovery is not read either.
        log::info(processing_log, fmt::format("Not reading {}: {}", path_text(path), *too_large));
        item.size_bytes = opened->size;
        item.excerpt_method = std::string(extraction_method::skipped_prefix) + *too_large;
    } else {
        item.size_bytes = opened->size;
        auto content = read_content(processing_, *opened, path, cancel);
        if (!content) return core::fail(content.error());
        item.text_excerpt = std::move(content->text);
        item.excerpt_method = std::move(content->method);
    }

    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    auto& common = item.common_record;
    common.key = path_text(path);
    common.parent = folder;
    common.location = folder;
    common.created_at = file_created_time(path).value_or(now);
    common.modified_at = file_modified_time(path).value_or(now);
    common.source_type = store::SourceType::LocalFile;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    item.indexing_time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return item;
}

core::Result<WriteHoldPtr> FilesProvider::hold_writes() const {
    return hold_folder_writes(built_at());
}

core::Result<WriteHoldPtr> FilesProvider::hold_writes_since(std::uint64_t seen) const {
    return hold_folder_writes(seen);
}

core::Result<SyncItems> FilesProvider::process(std::span<const DiscoveredItem> items,
                                               std::shared_ptr<SyncProgress> progress,
                                               const core::CancellationToken& cancel) const {
    progress->set_total(items.size());
    struct Work {
        std::string path;
        std::string folder;
    };
    auto work = std::make_shared<std::vector<Work>>();
    work->reserve(items.size());
    for (const auto& item : items) work->push_back({item.key, item.parent_id});

    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> processed{0};
        std::mutex mutex;
        std::vector<Outcome> outcomes;  // completion order
    };
    auto shared = std::make_shared<Shared>();

    // One unit per file, taken in list order by whichever worker is free.
    auto worker = [this, work, shared, progress, cancel](const core::CancellationToken&) -> core::Result<void> {
        for (;;) {
            const std::size_t index = shared->next.fetch_add(1);
            if (index >= work->size()) return {};
            const auto& [path, folder] = (*work)[index];
            Outcome outcome = Cancelled{};
            if (!cancel.is_cancelled()) {
                sync_progress_update(*progress, "Extracting: " + extract::file_name_of(path, "unknown"));
                auto built = read_local_file(path, folder, size_limit_of(folder), cancel);
                if (built) {
                    outcome = std::move(*built);
                } else if (!built.error().is(SyncError::Cancelled) && !cancel.is_cancelled()) {
                    outcome = std::monostate{};  // unreadable now (deleted since discovery): left out silently
                }
                progress->set_processed(shared->processed.fetch_add(1) + 1);
            }
            std::lock_guard lock(shared->mutex);
            shared->outcomes.push_back(std::move(outcome));
        }
    };

    const std::size_t workers = std::min(std::max<std::size_t>(parallelism, 1), std::max<std::size_t>(items.size(), 1));
    if (processing_.task_pool && workers > 1) {
        core::TaskGroup group(*processing_.task_pool);
        std::vector<core::TaskHandle<void>> handles;
        for (std::size_t i = 1; i < workers; ++i) {
            auto handle = group.spawn(worker);
            if (handle) handles.push_back(std::move(*handle));
        }
        (void)worker(core::CancellationToken::never());  // the caller's thread works too
        for (auto& handle : handles) (void)handle.join();
    } else {
        (void)worker(core::CancellationToken::never());
    }

    SyncItems built;
    for (auto& outcome : shared->outcomes) {
        if (std::holds_alternative<Cancelled>(outcome)) return core::fail(sync_cancelled());
        if (auto* item = std::get_if<FileItem>(&outcome)) built.push_back(std::make_unique<FileItem>(std::move(*item)));
    }
    return built;
}

}  // namespace lumora::sync
