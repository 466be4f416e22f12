// The MobileNet image model's download as a visible task ("downloadfile", "Downloading MobileNet V3"), and the
// progress reports that turn the download manager's reports into task progress. Reports are applied on the
// downloading thread, in order, before the task's final status, so none can land after "completed" or "failed".
// Cancelling the task stops the transfer (the partial file stays and is resumed by the next call).
//
// The file goes straight to `mobilenet_v3_small.onnx` in the models folder (an earlier partial file is resumed)
// with an expected size of 10 MiB ±5 % and three retries, under the MobileNet file lock.
//
// Log module "model_download". Thread-safety: safe from any thread; concurrent calls wait for each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "downloads/download_manager.h"
#include "local_models/download_status.h"
#include "log/folders.h"
#include "tasks/task_manager.h"

namespace lumora::local_models {

struct MobilenetDownloadSettings {
    std::string url;  // the model hub's address followed by the model's path
    downloads::DownloadManagerOptions manager = {};
};

// Errors (the message is the command's answer): "Failed to get models directory: {}", "Failed to remove partial
// file: {}", "Download failed: {chain}" (the task fails with the chain).
core::Result<DownloadStatus> download_mobilenet(const Folders& folders, tasks::TaskManager& tasks,
                                                const MobilenetDownloadSettings& settings);

// The task progress of one MobileNet report: the counts, the single-precision percentage and
// "Downloading MobileNet V3 - {:.1}%".
tasks::TaskProgress mobilenet_task_progress(const downloads::TransferProgress& report);

// The task progress of the embedding model's download for one of its five files: "[{n}/5] {label}".
tasks::TaskProgress embedding_task_progress(std::size_t file_number, std::uint64_t downloaded, std::uint64_t total,
                                            std::string_view label);

// The answer of the PDF library's install command: the library is built in, so there is nothing to download.
DownloadStatus download_pdfium();

}  // namespace lumora::local_models
