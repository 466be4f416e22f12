// The last stage of a watched folder: it leaves out created and modified files that the user's indexing settings
// exclude (hidden and ignored files; one over the size limit is recorded, as discovery keeps a row saying why it
// is not indexed), records every other change in the process's pending-change queue under the watched folder, and tells
// the page how many changes wait for that folder ("files-pending-changes" with {folder, count}), then calls
// `on_recorded` (the program's debounced start of the folder's indexing). A `Rescan` event, and a change of an
// ignore file (`.gitignore`, `.ignore`), marks the folder for a full walk at its next synchronisation; changes inside
// a `.git` folder are dropped. Discovery applies the folder's whole rule to what is queued. After each event it pauses according to the
// background-priority setting, read at every event so a changed setting applies at once.
//
// Thread-safety: a processor belongs to the thread that runs it; the queue, the event sink and the settings
// reader are shared and guard themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/channel.h"
#include "core/event_sink.h"
#include "sync/pending_change_queue.h"
#include "watch/watch_event.h"

namespace lumora::watch {

// The indexing settings the processor follows, copied from the configuration at each use.
struct FileFilterSettings {
    std::vector<std::string> ignored_extensions;
    std::uint32_t max_file_size_mb = 0;  // 0: no limit
    bool include_hidden_files = false;
    config::BackgroundPriority background_priority = config::BackgroundPriority::Normal;
};

using LoadFilterSettings = std::function<FileFilterSettings()>;

// The settings' fields of a configuration.
FileFilterSettings filter_settings_of(const config::AppConfig& config);

// Why a created or modified file stays out ("Hidden file: {}", "Ignored extension: {}", "Ignored file: {}",
// "File too large: {:.2} MB > {} MB limit"), or nullopt when it passes. A file whose size cannot be read is not
// left out for its size.
std::optional<std::string> file_skip_reason(const std::filesystem::path& path, const FileFilterSettings& settings);

struct ProcessorPauses {
    std::chrono::milliseconds low{100};
    std::chrono::milliseconds normal{10};
    std::chrono::milliseconds high{0};
};

class WatchedChangeProcessor {
public:
    WatchedChangeProcessor(std::string folder, std::shared_ptr<sync::PendingChangeQueue> queue,
                           std::shared_ptr<core::EventSink> events, LoadFilterSettings load_settings,
                           ProcessorPauses pauses = {}, std::function<void()> on_recorded = {});

    // Filters and records one event, then emits the folder's count.
    void handle(const WatchEvent& event);
    // Handles events until `input` closes (then logs "Event processor stopped for: {}") or `stop` is cancelled;
    // pauses after each event.
    void run(core::Receiver<WatchEvent>& input, const core::CancellationToken& stop);

private:
    void record(PendingChangeKind kind, const std::string& path);

    std::string folder_;
    std::shared_ptr<sync::PendingChangeQueue> queue_;
    std::shared_ptr<core::EventSink> events_;
    LoadFilterSettings load_settings_;
    ProcessorPauses pauses_;
    std::function<void()> on_recorded_;
};

}  // namespace lumora::watch
