/*
 * Fetches the MobileNet model as a task that can be followed and cancelled, and words the progress
 * texts for it and for the embedding model. download_mobilenet holds the file lock from its
 * readiness check until it returns, so the check and the write act as one step. It clears a
 * leftover partial file, creates the task and passes the transfer a callback that feeds reports
 * into it. The transfer's outcome decides both the task's final status and the returned result.
 */
#include "local_models/mobilenet_download.h"

#include <fmt/format.h>

#include "local_models/model_files.h"
#include "log/logger.h"

namespace lumora::local_models {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view mobilenet_log = "model_download";

// The folder is looked up again here; if that fails the answer is still a success, just without a
// path.
DownloadStatus already_installed(const Folders& folders) {
    auto dir = folders.get_models_dir();
    return DownloadStatus{true, "Model already installed",
                          dir ? std::optional((*dir / mobilenet_file_name).string()) : std::nullopt};
}

}  // namespace

// The percentage is taken from the report, not computed from the counts: 50 with 5242880 of
// 10485760 bytes gives "Downloading MobileNet V3 - 50.0%".
tasks::TaskProgress mobilenet_task_progress(const downloads::TransferProgress& report) {
    return tasks::TaskProgress::make(report.downloaded_bytes, report.total_bytes)
        .with_message(fmt::format("Downloading MobileNet V3 - {:.1f}%", report.percentage));
}

// file_number is printed as passed, so callers count from 1: file 2 with the label "tokenizer"
// gives "[2/5] tokenizer".
tasks::TaskProgress embedding_task_progress(std::size_t file_number, std::uint64_t downloaded, std::uint64_t total,
                                            std::string_view label) {
    return tasks::TaskProgress::make(downloaded, total).with_message(fmt::format("[{}/5] {}", file_number, label));
}

// Touches neither the disk nor the task list and has no failure path, hence the plain status
// instead of a Result.
DownloadStatus download_pdfium() {
    log::info(mobilenet_log, "Starting PDFium download");
    log::info(mobilenet_log, "PDFium already installed");
    return DownloadStatus{true, "Model already installed", std::nullopt};
}

core::Result<DownloadStatus> download_mobilenet(const Folders& folders, tasks::TaskManager& tasks,
                                                const MobilenetDownloadSettings& settings) {
    log::info(mobilenet_log, "Starting MobileNet download");
    // One writer at a time; a second call waits here and then finds the model installed.
    auto guard = mobilenet_file_lock().acquire(core::CancellationToken::never());
    if (!guard) return core::fail(fmt::format("Download failed: {}", guard.error().message()));
    if (mobilenet_model_ready(folders)) {
        log::info(mobilenet_log, "MobileNet already installed");
        return already_installed(folders);
    }
    auto dir = folders.get_models_dir();
    if (!dir) return core::fail(fmt::format("Failed to get models directory: {}", dir.error().message()));
    const fs::path destination = *dir / mobilenet_file_name;
    const fs::path stale = *dir / mobilenet_partial_file_name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone is still found, and
    // remove then deletes the link, not its target. Its error for a missing entry can be ignored,
    // because exists is then false.
    if (fs::exists(fs::symlink_status(stale, ec))) {
        log::info(mobilenet_log, fmt::format("Cleaning up partial download at: {}", stale.string()));
        fs::remove(stale, ec);
        if (ec) return core::fail(fmt::format("Failed to remove partial file: {}", ec.message()));
    }

    // Created only after the checks above, so their early returns leave no unfinished task behind.
    // Each return below must first give the task a final status.
    const std::string task_id =
        tasks.create_task(tasks::TaskType::DownloadFile, std::string("Downloading MobileNet V3"), true);
    auto manager = downloads::DownloadManager::create(settings.manager);
    if (!manager) {
        std::string message = fmt::format("Failed to create download manager: {}", manager.error().message());
        tasks.fail_task(task_id, message);
        return core::fail(std::move(message));
    }
    auto config = downloads::DownloadConfig::make(settings.url, destination);
    config.expected_size = mobilenet_expected_bytes;
    config.max_retries = 3;
    log::info(mobilenet_log, fmt::format("Downloading MobileNet from: {}", settings.url));

    // Applied here, in order: the task manager's update is an in-memory change.
    auto report = [&tasks, &task_id](const downloads::TransferProgress& progress) {
        tasks.update_progress(task_id, mobilenet_task_progress(progress));
    };
    // The callback refers to tasks and task_id by reference, so it must not be used after this
    // call has returned.
    auto result = manager->download(std::move(config), report, tasks.cancellation_token(task_id));
    if (!result) {
        const std::string chain = result.error().chain();
        // Cancelling is logged as information and marks the task cancelled rather than failed, yet
        // the caller still gets an error because no model was installed.
        if (result.error().is(downloads::DownloadError::Cancelled)) {
            log::info(mobilenet_log, "MobileNet download cancelled");
            tasks.update_status(task_id, tasks::TaskStatus::Cancelled);
            return core::fail(fmt::format("Download failed: {}", chain));
        }
        log::error(mobilenet_log, fmt::format("Failed to download MobileNet: {}", chain));
        // The task receives the bare chain, while the caller's copy is prefixed with "Download
        // failed: ".
        tasks.fail_task(task_id, chain);
        return core::fail(fmt::format("Download failed: {}", chain));
    }
    log::info(mobilenet_log, fmt::format("MobileNet downloaded successfully: {} bytes", result->size_bytes));
    tasks.update_status(task_id, tasks::TaskStatus::Completed);
    // The size shown is the one the transfer reported, in units of 1048576 bytes: 10485760 bytes
    // reads "10.00 MB".
    return DownloadStatus{true,
                          fmt::format("Model downloaded successfully ({:.2f} MB)",
                                      static_cast<double>(result->size_bytes) / 1048576.0),
                          destination.string()};
}

}  // namespace lumora::local_models
