/*
 * Fetches one URL into a file, retrying failed attempts and continuing a partial file where it
 * can. download() owns the loop: it waits before each retry, watches the deadline and decides
 * which errors are final. attempt() does a single transfer in a fixed order: look for a partial
 * file, send the request, judge the status, open the destination, copy the body, close, check the
 * digest, then the size. What passes from one attempt to the next is the file on disk, so a branch
 * that keeps or deletes it also decides whether the next attempt can resume or starts over.
 */
#include "downloads/download_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/deadline.h"
#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "core/http/http_error.h"
#include "core/http/response_stream.h"
#include "downloads/checksum.h"
#include "downloads/speed_tracker.h"
#include "log/logger.h"

namespace lumora::downloads {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view download_log = "download_manager";
constexpr std::string_view cancelled_text = "Download cancelled by user";

core::Error download_error(DownloadError code, std::string message) { return core::Error(code, std::move(message)); }

core::Error wrapped(DownloadError code, std::string message, core::Error cause) {
    return core::Error(code, std::move(message)).with_cause(std::move(cause));
}

// "404 Not Found", or "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status) {
    const std::string_view phrase = core::http::standard_reason_phrase(status);
    if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, phrase);
}

// Looks at the entry itself and not at a link's target, so a dangling link counts as present. If
// the entry cannot be examined the answer is false.
bool entry_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Used where an error or a cancellation is already being reported, which a failed removal must not
// replace. A link is removed itself, not its target.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::optional<std::uint64_t> content_length(const core::http::ResponseStream& response) {
    const auto value = response.headers().get("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *value) {
        // Digits only: "+5" or "12, 12" is treated as no length at all.
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so that n * 10 + 9 still fits in 64 bits whatever digit
        // follows.
        if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// A total of 0 means the size is unknown and gives 0 % and no remaining time. With 25 of 100 bytes
// at 30 bytes per second it reports 25 % and 75 / 30 = 2.5, cut to 2 seconds. The percentage can
// pass 100 when the total is only an expected size that the body exceeds.
TransferProgress make_progress(std::uint64_t downloaded, std::uint64_t total, double speed) {
    TransferProgress p;
    p.downloaded_bytes = downloaded;
    p.total_bytes = total;
    p.percentage = total == 0 ? 0.0f
                              : static_cast<float>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    p.speed_bytes_per_sec = speed;
    if (speed > 0 && total > downloaded) {
        const double eta = std::trunc(static_cast<double>(total - downloaded) / speed);
        // Converting a double of 2^64 or more to a 64-bit integer is undefined, hence the cap for
        // extremely slow transfers.
        p.eta_seconds = eta >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(eta);
    }
    return p;
}

// Accepted sizes for an expected size: ±5 %, both ends included, clamped to the 64-bit range.
std::pair<std::uint64_t, std::uint64_t> size_range(std::uint64_t expected) {
    // 1000 bytes give a tolerance of 50 and the range 950 to 1050. The fraction is cut off, so
    // below 20 bytes the tolerance is 0 and the size must match exactly.
    const double raw = static_cast<double>(expected) * 0.05;
    const std::uint64_t tolerance =
        raw >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(raw);
    const std::uint64_t low = expected > tolerance ? expected - tolerance : 0;
    const std::uint64_t high = std::numeric_limits<std::uint64_t>::max() - expected < tolerance
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : expected + tolerance;
    return {low, high};
}

// config.expected_size must be set. The file is deleted as well as reported, because a resuming
// attempt would otherwise continue from its wrong bytes.
core::Error size_mismatch(const DownloadConfig& config, std::uint64_t downloaded) {
    log::error(download_log,
               fmt::format("Size mismatch: expected {} (±5%), got {}", *config.expected_size, downloaded));
    remove_quietly(config.destination);
    return download_error(DownloadError::SizeOutOfRange,
                          "Downloaded file size outside acceptable range (±5% of expected)");
}

std::chrono::milliseconds backoff(std::chrono::milliseconds base, std::chrono::milliseconds cap, std::uint32_t attempt) {
    // attempt ≥ 1; doubling stops at the cap, so large retry counts cannot overflow.
    std::chrono::milliseconds delay = base;
    // With a base of 1 s and a cap of 10 s, attempts 1 to 5 wait 1, 2, 4, 8 and 10 s; the last
    // doubling reaches 16 and is cut back.
    for (std::uint32_t i = 1; i < attempt && delay < cap; ++i) delay *= 2;
    return std::min(delay, cap);
}

// The URL as the log shows it: no user name, password, query or fragment (signed download links carry secrets).
std::string loggable_url(std::string_view url) {
    // Cut first, so that a slash or an @ inside the query cannot be mistaken for part of the host
    // section.
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority_start = scheme_end + 3;
    const auto authority_end = std::min(url.find('/', authority_start), url.size());
    const auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

// A digest that was computed and is not the expected one: the bytes are wrong, not the transfer.
bool is_wrong_digest(const core::Error& error) {
    return error.is(DownloadError::ChecksumMismatch) && error.cause() == nullptr;
}

bool past(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

core::Error deadline_error() {
    return download_error(DownloadError::DeadlineExceeded, "Download did not finish in the time allowed");
}

bool is_cancellation(const core::Error& error) {
    // The message is searched as well, so an error worded with "cancelled" ends the retries
    // whatever its code.
    return error.is(DownloadError::Cancelled) || error.message().find("cancelled") != std::string::npos;
}

}  // namespace

DownloadConfig DownloadConfig::make(std::string url, std::filesystem::path destination) {
    DownloadConfig config;
    config.url = std::move(url);
    config.destination = std::move(destination);
    return config;
}

DownloadConfig DownloadConfig::with_checksum(std::string sha256) && {
    expected_sha256 = std::move(sha256);
    return std::move(*this);
}

// client_ is built from options_, so options_ has to be declared first in the class: members are
// initialised in declaration order and not in the order written here. The stall time-out becomes
// the client's idle time-out, which attempt() reports as Stalled.
DownloadManager::DownloadManager(DownloadManagerOptions options)
    : options_(std::move(options)),
      client_(core::http::ClientOptions()
                  .with_connect_timeout(options_.connect_timeout)
                  .with_idle_timeout(options_.stall_timeout)
                  .with_user_agent(options_.user_agent)
                  .with_max_body_bytes(std::nullopt)) {}

core::Result<DownloadManager> DownloadManager::create(DownloadManagerOptions options) {
    return DownloadManager(std::move(options));
}

core::Result<DownloadResult> DownloadManager::download_with_progress(DownloadConfig config,
                                                                     const ProgressCallback& progress) const {
    return download(std::move(config), progress, core::CancellationToken::never());
}

core::Result<DownloadResult> DownloadManager::download(DownloadConfig config, const ProgressCallback& progress,
                                                       const core::CancellationToken& cancel) const {
    const auto started = std::chrono::steady_clock::now();
    std::optional<core::Error> last_error;
    // `attempt` counts from 0, so max_retries = 3 allows four transfers.
    for (std::uint32_t attempt = 0;; ++attempt) {
        // Cancelling at this point removes the destination; a cancellation noticed inside
        // attempt() leaves the partial file in place.
        if (cancel.is_cancelled()) {
            log::info(download_log, "Download cancelled by user");
            if (entry_present(config.destination)) remove_quietly(config.destination);
            return core::fail(download_error(DownloadError::Cancelled, std::string(cancelled_text)));
        }
        if (attempt >= 1) {
            const auto delay = backoff(options_.retry_base_delay, options_.retry_max_delay, attempt);
            log::warn(download_log, fmt::format("Retry attempt {} after {}ms delay", attempt, delay.count()));
            // A cancellation during the wait is seen by the request at once.
            const auto until = core::deadline_in(delay);
            (void)cancel.wait_until(config.deadline ? std::min(until, *config.deadline) : until);
        }
        // Checked after the wait, which is itself cut short at the deadline, so that no request is
        // started once the time is up.
        if (past(config.deadline)) {
            auto error = deadline_error();
            log::error(download_log, error.message());
            return core::fail(std::move(error));
        }
        auto outcome = this->attempt(config, progress, cancel);
        if (outcome) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log::info(download_log, fmt::format("Download completed successfully in {:.2f}s", seconds));
            return outcome;
        }
        if (is_cancellation(outcome.error())) return outcome;
        log::error(download_log, fmt::format("Download attempt {} failed: {}", attempt + 1, outcome.error().message()));
        // These failures would only repeat, or have no time left to repeat in, so they skip the
        // remaining retries. A wrong digest is final only when the config says so; otherwise the
        // file has been deleted and is fetched anew.
        if ((config.wrong_digest_is_final && is_wrong_digest(outcome.error())) ||
            outcome.error().is(DownloadError::DeadlineExceeded) ||
            // A link or file planted where a folder belongs does not go away by trying again.
            (config.own_root && outcome.error().is(DownloadError::CreateDirectories)))
            return outcome;
        last_error = std::move(outcome.error());
        if (attempt >= config.max_retries) break;
    }
    if (last_error) return core::fail(std::move(*last_error));
    return core::fail(download_error(DownloadError::RetriesExhausted, "Download failed after all retries"));
}

core::Result<DownloadResult> DownloadManager::attempt(const DownloadConfig& config, const ProgressCallback& progress,
                                                      const core::CancellationToken& cancel) const {
    log::info(download_log, fmt::format("Starting download: {}", loggable_url(config.url)));

    // Done before anything looks at the destination. Without own_root the parent folder is made
    // further down, and only when a new file is needed.
    if (config.own_root) {
        if (auto made = core::make_own_folder_for(*config.own_root, config.destination); !made) {
            return core::fail(wrapped(DownloadError::CreateDirectories, "Failed to create parent directories",
                                      std::move(made.error())));
        }
    }

    std::uint64_t offset = 0;
    bool resuming = false;
    // A partial file is continued only when the name holds a regular file of ours; anything else there (a link
    // planted in our folder, a FIFO) is never written through: a fresh file replaces it below.
    if (config.resume && entry_present(config.destination) && !core::is_own_regular_file(config.destination)) {
        log::warn(download_log, "The partial file is not a regular file; starting afresh");
    } else if (config.resume && entry_present(config.destination)) {
        std::error_code ec;
        const auto size = fs::file_size(config.destination, ec);
        if (ec) return core::fail(core::Error(DownloadError::Metadata, ec.message()));
        // The size is also the index of the first missing byte: 500 bytes on disk are bytes 0 to
        // 499, and the request asks for "bytes=500-". An empty file counts as resuming but sends
        // no Range header, so a plain 200 reply is accepted for it.
        offset = size;
        resuming = true;
        log::info(download_log, fmt::format("Found partial file ({} bytes), attempting resume", offset));
    }

    auto request = core::http::Request::get(config.url);
    request.connect_addresses = config.connect_addresses;
    if (resuming && offset > 0) request.headers.add("Range", fmt::format("bytes={}-", offset));

    auto opened = client_.open(request, cancel);
    if (!opened) {
        core::Error cause = opened.error();
        if (opened.error().is(core::http::HttpErrorKind::Cancelled)) {
            return core::fail(wrapped(DownloadError::Cancelled, std::string(cancelled_text), std::move(cause)));
        }
        return core::fail(wrapped(DownloadError::SendFailed, "Failed to send download request", std::move(cause)));
    }
    core::http::ResponseStream& response = **opened;
    const int status = response.status();

    // The server cannot serve from this offset, for instance because the file is already as long
    // as the resource. With the file gone the next attempt starts at 0; left in place, it would
    // lead to the same reply again.
    if (status == 416) {
        log::warn(download_log,
                  "Server rejected resume request (416). Partial file may be corrupted. Deleting and starting fresh.");
        if (entry_present(config.destination)) {
            std::error_code ec;
            fs::remove(config.destination, ec);
            if (ec) {
                return core::fail(
                    wrapped(DownloadError::DeletePartial, "Failed to delete corrupted partial file", core::os_error(ec.value())));
            }
        }
        return core::fail(download_error(
            DownloadError::RangeRejected,
            fmt::format("HTTP error: {} (partial file deleted, will retry from start)", status_text(status))));
    }
    if (status < 200 || status > 299) {
        return core::fail(download_error(DownloadError::HttpStatus, fmt::format("HTTP error: {}", status_text(status))));
    }
    // A server that ignores the range sends the whole file: appending it would corrupt the partial file.
    if (resuming && offset > 0 && status != 206) {
        log::info(download_log, "Server ignored the resume request; downloading the whole file again");
        // Both are reset: `resuming` selects a new file over appending, and `offset` feeds the
        // total and the byte count.
        offset = 0;
        resuming = false;
    }

    const auto length = content_length(response);
    // For a resumed transfer the length covers just the rest: 1500 announced after 500 on disk
    // makes a total of 2000. Without a length the expected size stands in, and 0 means unknown.
    const std::uint64_t total = length ? *length + offset : config.expected_size.value_or(0);
    log::debug(download_log, fmt::format("Total size: {} bytes (resume from: {})", total, offset));

    // The destination is opened only after the status has been accepted, so a refused request,
    // apart from the 416 case above, leaves an existing partial file as it was.
    core::UniqueFd file;
    if (resuming) {
        auto opened_file = core::open_own_file_for_append(config.destination);
        if (!opened_file) {
            return core::fail(
                wrapped(DownloadError::OpenForAppend, "Failed to open file for appending", std::move(opened_file.error())));
        }
        file = std::move(*opened_file);
    } else {
        if (!config.own_root && config.destination.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(config.destination.parent_path(), ec);
            if (ec) {
                return core::fail(wrapped(DownloadError::CreateDirectories, "Failed to create parent directories",
                                          core::os_error(ec.value())));
            }
        }
        auto created = core::create_fresh_file(config.destination);
        if (!created) {
            return core::fail(wrapped(DownloadError::CreateFile, "Failed to create download file", std::move(created.error())));
        }
        file = std::move(*created);
    }

    std::uint64_t downloaded = offset;
    std::uint64_t last_report = offset;
    SpeedTracker tracker;
    // The upper end is tested while bytes still come in; the lower end can be judged only once the
    // body is complete.
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> accepted =
        config.expected_size ? std::optional(size_range(*config.expected_size)) : std::nullopt;
    auto report = [&] {
        if (progress) progress(make_progress(downloaded, total, tracker.speed()));
    };

    while (true) {
        auto chunk = response.next(cancel);
        // The token is tested even when a chunk has arrived, and that chunk is then dropped and
        // not written.
        if (cancel.is_cancelled() || (!chunk && chunk.error().is(core::ConcurrencyError::Cancelled))) {
            log::info(download_log, "Download cancelled during transfer");
            return core::fail(download_error(DownloadError::Cancelled, std::string(cancelled_text)));
        }
        if (!chunk) {
            if (chunk.error().is(core::http::HttpErrorKind::Timeout)) {
                // Whole seconds, rounded up so a short test limit does not read as 0.
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(options_.stall_timeout).count();
                return core::fail(wrapped(DownloadError::Stalled,
                                          fmt::format("Connection stalled: no data received for {}s", seconds),
                                          std::move(chunk.error())));
            }
            return core::fail(wrapped(DownloadError::ReadChunk, "Failed to read chunk", std::move(chunk.error())));
        }
        if (!chunk->has_value()) {
            // The last stretch may be shorter than progress_step, so the final count is reported
            // here regardless.
            report();
            log::info(download_log, fmt::format("Download finished: {} bytes written", downloaded));
            break;
        }
        const std::string& bytes = **chunk;
        if (auto written = core::write_all(file.get(), bytes); !written) {
            return core::fail(wrapped(DownloadError::WriteFile, "Failed to write to file", std::move(written.error())));
        }
        downloaded += bytes.size();
        tracker.add_sample(downloaded);
        // A body that runs past the accepted size cannot end well; stop before it fills the disk.
        if (accepted && downloaded > accepted->second) {
            file.close();
            return core::fail(size_mismatch(config, downloaded));
        }
        // The bytes written so far stay on disk, where a later call with resume set can continue
        // them. This test runs once per chunk; a silent connection is ended by the stall time-out.
        if (past(config.deadline)) return core::fail(deadline_error());
        // With a step of 1000 and chunks of 400 bytes, reports go out at 1200 and 2400.
        if (downloaded - last_report >= options_.progress_step) {
            report();
            last_report = downloaded;
        }
    }
    // Some write errors appear only on closing, and the digest below is taken from the file by its
    // path, so the close must succeed first.
    if (int rc = file.close(); rc != 0) {
        return core::fail(wrapped(DownloadError::Flush, "Failed to flush file", core::os_error(rc)));
    }

    bool verified = false;
    if (config.expected_sha256) {
        log::info(download_log, "Verifying checksum...");
        // The check is given the finished file, resumed part included, so damage in bytes left by
        // an earlier attempt shows up here.
        auto matches = options_.verify ? options_.verify(config.destination, *config.expected_sha256)
                                       : verify_checksum(config.destination, *config.expected_sha256);
        if (!matches) {
            // A digest that cannot be computed proves nothing: the file is not used.
            log::error(download_log, fmt::format("Checksum verification error: {}", matches.error().message()));
            remove_quietly(config.destination);
            return core::fail(wrapped(DownloadError::ChecksumMismatch, "Checksum verification failed",
                                      std::move(matches.error())));
        }
        // No cause is attached in this branch, which is what makes is_wrong_digest true; adding
        // one would let such a download be retried even with wrong_digest_is_final.
        if (!*matches) {
            remove_quietly(config.destination);
            return core::fail(download_error(DownloadError::ChecksumMismatch, "Checksum verification failed"));
        }
        verified = true;
    }
    if (accepted) {
        // The upper end is tested again for a file that was already too long when resumed and then
        // got an empty body, since the loop tests the size only after a chunk.
        if (downloaded < accepted->first || downloaded > accepted->second) return core::fail(size_mismatch(config, downloaded));
        if (downloaded != *config.expected_size) {
            log::debug(download_log, fmt::format("Size differs slightly from expected: {} vs {} (within tolerance)",
                                                 downloaded, *config.expected_size));
        }
    }

    // The tracker belongs to this attempt, so waits and failed attempts are left out of the
    // duration, while size_bytes includes the bytes resumed from disk.
    DownloadResult result;
    result.path = config.destination;
    result.size_bytes = downloaded;
    result.duration_secs = tracker.elapsed_secs();
    result.average_speed = tracker.speed();
    result.checksum_verified = verified;
    return result;
}

}  // namespace lumora::downloads
