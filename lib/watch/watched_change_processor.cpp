/*
 * Turns one coalesced event at a time into an entry in the shared pending-change queue, or drops
 * it. `run` takes an event from the channel and hands it to `handle`, which picks out paths under
 * `.git` and ignore files first, then filters creations and modifications through
 * `file_skip_reason`. What passes goes through `record`, the one place that writes to the queue,
 * calls the callback and emits the folder's count. Settings are loaded afresh for the filter and
 * again for the pause, so both follow the current configuration.
 */
#include "watch/watched_change_processor.h"

#include <thread>

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace fs = std::filesystem;

namespace lumora::watch {

namespace {

constexpr std::string_view kProcessorLog = "watcher_processor";

}  // namespace

// The values are matched to the struct's fields by position, so their order here must stay that of
// `FileFilterSettings`.
FileFilterSettings filter_settings_of(const config::AppConfig& config) {
    return FileFilterSettings{config.ignored_extensions, config.max_file_size_mb, config.include_hidden_files,
                              config.background_priority};
}

// The first rule that matches gives the reason. The size rule comes last, and it alone reads the
// disk; the others need just the path's text.
std::optional<std::string> file_skip_reason(const fs::path& path, const FileFilterSettings& settings) {
    // A name that is not valid UTF-8 becomes empty, which keeps its raw bytes out of the reason
    // text; the hidden-file rule then does not apply to it.
    const std::string name = path.has_filename() && core::is_valid_utf8(path.filename().native())
                                 ? path.filename().native()
                                 : std::string();
    if (!settings.include_hidden_files && name.starts_with('.')) return fmt::format("Hidden file: {}", name);
    // The last suffix without its dot: `a.tar.gz` gives `gz`, while `.env` has no extension and is
    // left to the whole-name rule below.
    const std::string extension = path.has_extension() ? path.extension().native().substr(1) : std::string();
    if (!extension.empty() && core::is_valid_utf8(extension)) {
        const std::string folded = core::ascii_lower(extension);
        for (const auto& entry : settings.ignored_extensions) {
            const std::string item = core::ascii_lower(entry);
            // Entries count with or without the dot and in either ASCII case: `.LOG` and `log`
            // both leave out `a.Log`.
            if (item == "." + folded || item == folded) return fmt::format("Ignored extension: {}", extension);
        }
    }
    const std::string folded_name = core::ascii_lower(name);
    for (const auto& entry : settings.ignored_extensions) {
        const std::string item = core::ascii_lower(entry);
        // `find_first_not_of` gives `npos` for an empty entry or one of dots alone; `std::min`
        // caps it at the size, as `substr` would throw beyond that.
        const std::string bare = item.substr(std::min(item.find_first_not_of('.'), item.size()));
        if (item == folded_name || bare == folded_name) return fmt::format("Ignored file: {}", name);
    }
    if (settings.max_file_size_mb != 0) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // On failure `file_size` returns the largest `uintmax_t`, which would pass for a huge file
        // if the error were not looked at first.
        if (!ec) {
            const double megabytes = static_cast<double>(size) / 1048576.0;
            // The limit itself is allowed: with 10 MB, 10485760 bytes pass and one byte more does
            // not.
            if (megabytes > static_cast<double>(settings.max_file_size_mb)) {
                return fmt::format("File too large: {:.2f} MB > {} MB limit", megabytes, settings.max_file_size_mb);
            }
        }
    }
    return std::nullopt;
}

WatchedChangeProcessor::WatchedChangeProcessor(std::string folder, std::shared_ptr<sync::PendingChangeQueue> queue,
                                               std::shared_ptr<core::EventSink> events, LoadFilterSettings load_settings,
                                               ProcessorPauses pauses, std::function<void()> on_recorded)
    : folder_(std::move(folder)),
      queue_(std::move(queue)),
      events_(std::move(events)),
      load_settings_(std::move(load_settings)),
      pauses_(pauses),
      on_recorded_(std::move(on_recorded)) {}

// The change is queued before the callback runs and before the count is read, so both see a queue
// that has already been given it. Without an event sink the callback still runs. A `Rescan` uses
// the folder alone and ignores `path`.
void WatchedChangeProcessor::record(PendingChangeKind kind, const std::string& path) {
    switch (kind) {
        case PendingChangeKind::Created: queue_->queue_created(folder_, path); break;
        case PendingChangeKind::Modified: queue_->queue_modified(folder_, path); break;
        case PendingChangeKind::Deleted: queue_->queue_deleted(folder_, path); break;
        case PendingChangeKind::Rescan: queue_->request_full_walk(folder_); break;
    }
    if (on_recorded_) on_recorded_();
    if (!events_) return;
    core::Json payload = core::Json::object();
    payload["folder"] = folder_;
    payload["count"] = static_cast<std::uint64_t>(queue_->count_for_folder(folder_));
    events_->emit("files-pending-changes", payload);
}

namespace {

// A path inside a `.git` folder below the watched one never belongs to the index (the walk does not enter one).
bool inside_git_folder(const fs::path& path, const fs::path& folder) {
    // Compares text without touching the disk, so it works for deleted paths too. Whole components
    // are compared: below `/a`, `/a/x/.git/HEAD` matches but `/a/.gitignore` does not.
    for (const auto& part : path.lexically_relative(folder)) {
        if (part == ".git") return true;
    }
    return false;
}

// An ignore file decides which files of its folder belong: when it changes, only a walk can tell what it changed.
bool is_ignore_file(const fs::path& path) {
    const auto name = path.filename();
    return name == ".gitignore" || name == ".ignore";
}

}  // namespace

void WatchedChangeProcessor::handle(const WatchEvent& event) {
    if (event.kind != PendingChangeKind::Rescan) {
        const fs::path path(event.path);
        if (inside_git_folder(path, folder_)) return;
        // Must come before the filter, which would drop these dot files as hidden when hidden
        // files are excluded. Deleting an ignore file also ends here, as a full walk.
        if (is_ignore_file(path)) {
            log::info(kProcessorLog, fmt::format("Ignore rules changed ({}): queueing a full walk of: {}", path_text(event.path), folder_));
            record(PendingChangeKind::Rescan, event.path);
            return;
        }
    }
    switch (event.kind) {
        case PendingChangeKind::Created:
        case PendingChangeKind::Modified: {
            const bool created = event.kind == PendingChangeKind::Created;
            // A file over the size limit is still queued: discovery records it with the reason, under its own
            // folder's limit (which may differ from the global one read here).
            auto settings = load_settings_();
            // Zero switches the size rule off in this copy of the settings.
            settings.max_file_size_mb = 0;
            if (auto reason = file_skip_reason(fs::path(event.path), settings)) {
                log::debug(kProcessorLog, fmt::format("{}: {} - {}", created ? "Skipping file creation" : "Skipping file modification",
                                                path_text(event.path), *reason));
                return;
            }
            log::info(kProcessorLog, fmt::format("{}: {}", created ? "Queueing file creation" : "Queueing file modification",
                                           path_text(event.path)));
            record(event.kind, event.path);
            return;
        }
        // Deletions bypass the filter, so a path the current settings exclude still has its
        // removal queued.
        case PendingChangeKind::Deleted:
            log::info(kProcessorLog, fmt::format("Queueing file deletion: {}", path_text(event.path)));
            record(event.kind, event.path);
            return;
        case PendingChangeKind::Rescan:
            log::info(kProcessorLog, fmt::format("Queueing a full walk of: {}", folder_));
            record(event.kind, event.path);
            return;
    }
}

void WatchedChangeProcessor::run(core::Receiver<WatchEvent>& input, const core::CancellationToken& stop) {
    while (true) {
        auto event = input.recv(stop);
        if (!event) {
            // Cancellation ends the loop silently; other receive errors lead to the closing log
            // line.
            if (event.error().is(core::ConcurrencyError::Cancelled)) return;
            break;
        }
        handle(*event);
        std::chrono::milliseconds pause = pauses_.normal;
        switch (load_settings_().background_priority) {
            case config::BackgroundPriority::Low: pause = pauses_.low; break;
            case config::BackgroundPriority::Normal: pause = pauses_.normal; break;
            case config::BackgroundPriority::High: pause = pauses_.high; break;
        }
        // Dropped events are followed by the pause as well. A zero pause skips the wait, and
        // cancellation is then noticed by the next `recv`.
        if (pause.count() > 0 && stop.wait_for(pause)) return;
    }
    log::info("file_watcher", fmt::format("Event processor stopped for: {}", folder_));
}

}  // namespace lumora::watch
