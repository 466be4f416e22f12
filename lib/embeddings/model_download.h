// Downloading the files of an embedding model from the model hub into the fastembed cache, one after the other,
// each checked before it is used: a file is fetched into "<name>.part" beside its destination, resumed with a byte
// range after a broken transfer (a server that ignores the range is read from the start again), given up when no
// byte arrives for the stall time, and renamed into place only when its length is the expected one and its
// SHA-256 is the expected one. A file already in place with the right length (and digest, when one is known
// beforehand) is not fetched again.
//
// Where the digest comes from: a deployment manifest pins a commit and every file's digest; without one, the
// model's own table (`default_model_manifest`: branch "main", lengths only) is used and each file's digest is
// taken from the hub's answer when it names one. Before each transfer the file's address is asked with HEAD
// (redirects not followed by the HTTP client): a 64-hex X-Linked-Etag (or ETag) is the file's SHA-256, as the hub
// gives it for large files; an X-Linked-Size other than the expected length fails at once; redirects on the
// hub's own origin are asked again, and the first one elsewhere (the hub's file store) is where the bytes are
// fetched from. A server that does not know HEAD (405, 501) is fetched from directly, checked by length alone.
// Each transfer goes through the shared download manager (downloads/download_manager.h).
//
// A redirect off the hub's origin gets the address check of the web tools (core/http/public_address.h: no loopback,
// private or link-local address, nor an IPv6 form that carries one; loopback only when the hub itself is on this
// machine), and the transfer connects to the addresses that were checked. Each file must be complete within a
// deadline scaled by its length (`file_time_floor` plus the length at `slowest_rate`). A file whose bytes are not
// the expected digest fails at once, without another attempt. The partial download is created anew, never
// written through a link planted under its name, and only a regular file is renamed into place.
//
// Errors: "Failed to create fastembed cache directory", "Failed to download {name}" wrapping the transfer's or the
// check's error ("size mismatch for {name}: expected {} bytes, got {}", "checksum mismatch for {name}",
// "HTTP error: 404 Not Found", "Failed to send download request", "Download failed after all retries",
// "Connection stalled: no data received for {}s", "Download did not finish in the time allowed", "redirect to {host} refused:
// address not allowed").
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
    std::string sha256;  // 64 lower-case hexadecimal digits; empty: taken from the hub's answer, if it names one
};

struct ModelManifest {
    std::string repository;  // "intfloat/multilingual-e5-small"
    std::string revision;    // a commit id, or "main" for the model's own table
    std::vector<ModelFileSpec> files;
};

// The model's five files with their lengths, from the branch "main", without digests.
ModelManifest default_model_manifest();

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
    // Each file's whole download must end within file_time_floor + size / slowest_rate (bytes per second).
    std::chrono::milliseconds file_time_floor = std::chrono::minutes(10);
    std::uint64_t slowest_rate = 64 * 1024;
    // The resolver of the redirect check (numeric text addresses of a host name); empty: the system's.
    std::function<std::vector<std::string>(const std::string& host)> resolver;
};

// Fetches the manifest's files into `cache` (created when missing); returns `cache`.
core::Result<std::filesystem::path> download_model_files(
    const ModelManifest& manifest, const std::filesystem::path& cache, const ModelDownloadOptions& options,
    const std::function<void(const ModelDownloadProgress&)>& progress, const core::CancellationToken& token);

// True when `path` holds exactly `spec`'s bytes (length, then SHA-256 when `spec` names one).
bool file_matches(const std::filesystem::path& path, const ModelFileSpec& spec);

}  // namespace lumora::embeddings
