// DownloadManager: fetches one remote file over HTTP or HTTPS into a local path. It resumes a partial file with a
// Range request, retries failed attempts with exponential back-off (1 s, 2 s, 4 s, … by default), ends an attempt
// whose connection delivers no data for the stall limit (120 s), reports progress once per step of received data
// (10 MiB) and once when the body ends, and checks the finished file against an optional expected size (±5 %) and
// an optional SHA-256 digest.
//
// It fails closed: a digest that does not match, or that cannot be computed, deletes the file and fails the attempt;
// a server that answers a Range request with the whole file (200) has the file truncated and counted from 0, never
// appended. The manager writes straight to the destination it is given, never through a link: a new file is
// created anew in place of whatever had the name, and a partial file is continued only when it is a regular file
// (core/fs/own_file.h). A caller that wants the final name to appear only when the file is complete passes a
// temporary name and renames the file after success.
//
// Cancellation: cancelling the token ends the download at once ("Download cancelled by user", never retried); a
// partial file is kept when the cancellation came during a transfer, deleted when it came before an attempt.
//
// Log module "download_manager". Errors carry DownloadError codes; the text of an error is its outermost message.
//
// Thread-safety: a DownloadManager holds only immutable settings and may run any number of downloads at once from
// any threads. The progress callback runs on the downloading thread, never twice at the same time for one download,
// and must return quickly. Two downloads to the same destination at the same time are not coordinated.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/http/client.h"

namespace lumora::downloads {

enum class DownloadError {
    SendFailed,         // "Failed to send download request"
    RangeRejected,      // "HTTP error: 416 Range Not Satisfiable (partial file deleted, will retry from start)"
    DeletePartial,      // "Failed to delete corrupted partial file"
    HttpStatus,         // "HTTP error: 404 Not Found"
    OpenForAppend,      // "Failed to open file for appending"
    CreateDirectories,  // "Failed to create parent directories"
    CreateFile,         // "Failed to create download file"
    Stalled,            // "Connection stalled: no data received for 120s"
    ReadChunk,          // "Failed to read chunk"
    WriteFile,          // "Failed to write to file"
    Flush,              // "Failed to flush file"
    Cancelled,          // "Download cancelled by user"
    ChecksumMismatch,   // "Checksum verification failed"
    SizeOutOfRange,     // "Downloaded file size outside acceptable range (±5% of expected)"
    RetriesExhausted,   // "Download failed after all retries"
    Metadata,           // the partial file's metadata could not be read
    DeadlineExceeded,   // "Download did not finish in the time allowed"
};

// One download job. Fields are public; change them after `make`.
struct DownloadConfig {
    std::string url;
    std::filesystem::path destination;
    // When present, the finished size must lie within ±5 % of it (ends included).
    std::optional<std::uint64_t> expected_size;
    // Expected SHA-256 in hexadecimal, either letter case.
    std::optional<std::string> expected_sha256;
    // Retries after the first attempt.
    std::uint32_t max_retries = 3;
    // Continue an existing file at `destination` instead of starting afresh.
    bool resume = true;
    // When the whole download (every attempt and back-off wait) must have ended; none when absent. It is looked at
    // before each attempt and after each chunk, so a server that drips bytes is given up within one stall limit of
    // it. The partial file stays (a later download continues it); the error is not retried.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // A digest that does not match ends the download instead of only the attempt: for a source that serves fixed
    // bytes (a model hub's file), fetching it again would bring the same wrong bytes.
    bool wrong_digest_is_final = false;
    // Numeric addresses to connect to instead of resolving the URL's host (see core::http::Request): a caller that
    // checked where the host points pins the connection to what it checked.
    std::vector<std::string> connect_addresses;
    // The data folder `destination` lies in, when it does: the folders from it down to the destination are made
    // and checked one name at a time (core::make_own_folder), so a link planted at any of them is refused instead
    // of written through. The data folder itself is taken as it is.
    std::optional<std::filesystem::path> own_root;

    static DownloadConfig make(std::string url, std::filesystem::path destination);
    DownloadConfig with_checksum(std::string sha256) &&;
};

struct DownloadResult {
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;    // resume offset plus the bytes of the successful attempt
    double duration_secs = 0;        // from the first chunk of the successful attempt to its end
    double average_speed = 0;        // bytes per second
    bool checksum_verified = false;  // an expected digest was given and matched
};

struct TransferProgress {
    std::uint64_t downloaded_bytes = 0;  // bytes in the destination so far, resumed part included
    std::uint64_t total_bytes = 0;       // expected final size; 0 when unknown
    float percentage = 0;                // 0 when the total is unknown
    double speed_bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_seconds;
};

using ProgressCallback = std::function<void(const TransferProgress&)>;

struct DownloadManagerOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // No byte for this long ends the attempt ("Connection stalled").
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(120)};
    // The wait before retry n is retry_base_delay × 2^(n−1), capped at retry_max_delay.
    std::chrono::milliseconds retry_base_delay{1000};
    std::chrono::milliseconds retry_max_delay{std::chrono::hours(1)};
    // Bytes between two progress reports.
    std::uint64_t progress_step = 10ull << 20;
    std::string user_agent = "Lumora-DownloadManager/0.1";
    // How the finished file's digest is checked; empty means `verify_checksum`. Tests replace it to simulate a
    // file that cannot be read back.
    std::function<core::Result<bool>(const std::filesystem::path&, std::string_view)> verify = {};
};

class DownloadManager {
public:
    // Fallible for its callers' sake, though building the client cannot fail here.
    static core::Result<DownloadManager> create(DownloadManagerOptions options = {});

    // Runs the download with retries; see the file comment. `progress` may be empty.
    core::Result<DownloadResult> download(DownloadConfig config, const ProgressCallback& progress,
                                          const core::CancellationToken& cancel = core::CancellationToken::never()) const;
    // The same without a cancellation token.
    core::Result<DownloadResult> download_with_progress(DownloadConfig config, const ProgressCallback& progress) const;

    const DownloadManagerOptions& options() const { return options_; }

private:
    explicit DownloadManager(DownloadManagerOptions options);

    core::Result<DownloadResult> attempt(const DownloadConfig& config, const ProgressCallback& progress,
                                         const core::CancellationToken& cancel) const;

    DownloadManagerOptions options_;
    core::http::Client client_;
};

}  // namespace lumora::downloads
