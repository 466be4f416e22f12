// Deleting a downloaded local component to free disk space, chosen by its catalogue variant: the MobileNet model
// file, the whole embedding-model cache folder, or a PDF library file in the libraries folder. Nothing else is
// touched; models already loaded in memory keep running.
//
// Log modules "model_download" and "fastembed_downloader". Thread-safety: safe from any thread.
#pragma once

#include <string_view>

#include "core/error.h"
#include "local_models/download_status.h"
#include "log/folders.h"

namespace lumora::local_models {

// `variant` is "mobilenetv3_small", "multilingual_e5_small" or "pdfium", exactly. Errors (the message is the
// command's answer): "Failed to get models directory: {}", "Model file not found", "Failed to delete model: {}",
// "Failed to delete FastEmbed cache: {}", "Failed to get PDFium path: {}", "PDFium file not found",
// "Failed to delete PDFium: {}", "Unknown model variant: {}". A missing embedding cache is a success.
core::Result<DownloadStatus> delete_model(const Folders& folders, std::string_view variant);

}  // namespace lumora::local_models
