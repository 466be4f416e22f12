// Downloading the files of an embedding model from the model hub into the fastembed cache, one after the other,
// each checked before it is used: a file is fetched into "<name>.part", resumed with a byte range after a broken
// transfer (a server that ignores the range is read from the start again), given up when no byte arrives for the
// stall time, and moved into place only when its length and SHA-256 are the manifest's. A file already in place
// with the right length and digest is not fetched again. Files come from a pinned revision, never a branch.
// Each transfer goes through the shared download manager (downloads/download_manager.h).
//
// Errors: "Failed to create fastembed cache directory", "Failed to download {name}" wrapping the transfer's or the
// check's error ("size mismatch for {name}: expected {} bytes, got {}", "checksum mismatch for {name}",
// "Download failed after all retries", "Connection stalled: no data received for {}s").
//
// Thread-safety: one download per cache folder at a time; the progress callback runs on the calling thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace lumora::embeddings {

struct ModelFileSpec {
    std::string name;    // path in the repository, e.g. "onnx/model.onnx"
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct ModelManifest {
    std::string repository;  // "intfloat/multilingual-e5-small"
    std::string revision;    // a commit id
    std::vector<ModelFileSpec> files;
};

struct ModelDownloadProgress {
    std::size_t file_number = 0;  // 1-based
    std::size_t file_count = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string name;
};

struct ModelDownloadOptions {
    std::string hub_url;  // the model hub's address, without a trailing "/"
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    int attempts = 4;  // the first try and three retries
    std::chrono::milliseconds retry_pause = std::chrono::seconds(1);  // the first back-off wait, doubled per retry
    std::uint64_t progress_every = 10ULL << 20;  // bytes between two progress calls
    std::string user_agent = "Lumora-DownloadManager/0.1";
};

// Fetches the manifest's files into `cache` (created when missing); returns `cache`.
core::Result<std::filesystem::path> download_model_files(
    const ModelManifest& manifest, const std::filesystem::path& cache, const ModelDownloadOptions& options,
    const std::function<void(const ModelDownloadProgress&)>& progress, const core::CancellationToken& token);

// True when `path` holds exactly `spec`'s bytes (length, then SHA-256).
bool file_matches(const std::filesystem::path& path, const ModelFileSpec& spec);

}  // namespace lumora::embeddings
