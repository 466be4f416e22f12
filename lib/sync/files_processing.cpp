// Processing of the local-files provider: new and changed files to FileItems, several at a time.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <variant>

#include "core/concurrency/task_group.h"
#include "extract/extracted_document.h"
#include "log/logger.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view processing_log = "files_provider";

enum class FileReadError { Metadata };

struct Cancelled {};
using Outcome = std::variant<std::monostate, FileItem, Cancelled>;  // nothing, an item, or cancelled

}  // namespace

core::Result<FileItem> FilesProvider::process_local_file(const fs::path& path, const std::string& folder,
                                                         const core::CancellationToken& cancel) const {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    const auto size = ec ? 0 : fs::file_size(path, ec);
    if (ec || !fs::exists(status)) {
        const std::string reason = ec ? ec.message() : "No such file or directory";
        return core::fail(core::Error(FileReadError::Metadata, fmt::format("Failed to read metadata: {}", reason)));
    }
    FileItem item;
    item.path = path;
    item.name = extract::file_name_of(path, "unknown");
    item.ext = extension_text(path);
    item.size_bytes = size;
    item.mime = mime_type_of(path);
    item.folder = folder;

    if (processing_.pictures && is_picture_file(path)) {
        auto picture = describe_picture(*processing_.pictures, path, processing_.extraction.blocking_pool, cancel);
        if (!picture) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(processing_log, fmt::format("Failed to describe {}: {}", path_text(path), picture.error().message()));
            item.excerpt_method = "vision_error";
        } else {
            item.text_excerpt = std::move(picture->text);
            item.excerpt_method = std::move(picture->method);
        }
    } else if (auto content = extract_file_content(processing_.extraction, path, cancel); content) {
        item.text_excerpt = std::move(content->text);
        item.excerpt_method = std::move(content->method);
    } else if (content.error().is(FileExtractionError::Cancelled)) {
        return core::fail(sync_cancelled());
    } else {
        log::warn(processing_log, fmt::format("Failed to extract {}: {}", path_text(path), content.error().message()));
        item.excerpt_method = "error";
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
                auto built = process_local_file(path, folder, cancel);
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
