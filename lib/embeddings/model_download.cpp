#include "embeddings/model_download.h"

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "core/codec/hex.h"
#include "core/codec/sha256.h"
#include "core/http/client.h"
#include "core/http/response_stream.h"
#include "log/logger.h"

namespace lumora::embeddings {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view download_log_module = "fastembed_downloader";

std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string digest_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    core::Sha256 hash;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    const auto digest = hash.finish();
    return core::hex_encode(digest);
}

// One attempt: appends to `part` from its current length (or from 0 when the server ignores the range).
core::Result<void> fetch_once(const core::http::Client& client, const std::string& url, const fs::path& part,
                              const ModelFileSpec& spec, const ModelDownloadOptions& options,
                              const std::function<void(std::uint64_t)>& on_bytes, const core::CancellationToken& token) {
    std::uint64_t have = size_of(part);
    if (have >= spec.size) {
        fs::remove(part);
        have = 0;
    }
    auto request = core::http::Request::get(url);
    if (have > 0) request.headers.add("Range", fmt::format("bytes={}-", have));
    auto stream = client.open(request, token);
    if (!stream) {
        if (stream.error().is(core::http::HttpErrorKind::Timeout)) {
            return core::fail(fmt::format("Connection stalled: no data received for {}s",
                                          std::chrono::duration_cast<std::chrono::seconds>(options.stall_timeout).count()));
        }
        return core::fail(core::Error(stream.error().message));
    }
    const int status = (*stream)->status();
    if (status == 200) {
        have = 0;  // the whole file again: the server did not take the range
    } else if (status != 206 || have == 0) {
        return core::fail(fmt::format("HTTP {} {}", status, (*stream)->reason()));
    }
    std::ofstream out(part, have == 0 ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    if (!out) return core::fail(fmt::format("cannot write {}", part.string()));
    on_bytes(have);
    while (true) {
        auto chunk = (*stream)->next(token);
        if (!chunk) {
            out.flush();
            const auto& error = chunk.error();
            if (error.is(core::http::HttpErrorKind::Timeout)) {
                return core::fail(fmt::format("Connection stalled: no data received for {}s",
                                              std::chrono::duration_cast<std::chrono::seconds>(options.stall_timeout).count()));
            }
            return core::fail(error);
        }
        if (!*chunk) break;
        have += (*chunk)->size();
        if (have > spec.size) {
            out.close();
            fs::remove(part);
            return core::fail(fmt::format("size mismatch for {}: expected {} bytes, got more", spec.name, spec.size));
        }
        out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
        if (!out) return core::fail(fmt::format("cannot write {}", part.string()));
        on_bytes(have);
    }
    out.close();
    return {};
}

}  // namespace

bool file_matches(const fs::path& path, const ModelFileSpec& spec) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || size_of(path) != spec.size) return false;
    return digest_of(path) == spec.sha256;
}

core::Result<fs::path> download_model_files(const ModelManifest& manifest, const fs::path& cache,
                                            const ModelDownloadOptions& options,
                                            const std::function<void(const ModelDownloadProgress&)>& progress,
                                            const core::CancellationToken& token) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return core::fail(core::Error("Failed to create fastembed cache directory").with_cause(core::Error(ec.message())));
    log::info(download_log_module, fmt::format("Downloading FastEmbed model: {} (rev: {})", manifest.repository, manifest.revision));
    core::http::Client client(core::http::ClientOptions()
                                  .with_connect_timeout(options.connect_timeout)
                                  .with_idle_timeout(options.stall_timeout)
                                  .with_user_agent(options.user_agent)
                                  .with_max_body_bytes(std::nullopt));
    const std::size_t count = manifest.files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& spec = manifest.files[i];
        const auto destination = cache / spec.name;
        auto report = [&](std::uint64_t done) {
            if (progress) progress(ModelDownloadProgress{i + 1, count, done, spec.size, spec.name});
        };
        log::debug(download_log_module, fmt::format("Downloading file {} of {}: {} ({} bytes)", i + 1, count, spec.name, spec.size));
        fs::create_directories(destination.parent_path(), ec);
        if (ec) {
            return core::fail(core::Error(fmt::format("Failed to create directory for {}", spec.name))
                                  .with_cause(core::Error(ec.message())));
        }
        if (file_matches(destination, spec)) {
            log::debug(download_log_module, fmt::format("File already exists and matches, skipping: {}", spec.name));
            report(spec.size);
            continue;
        }
        const std::string url =
            fmt::format("{}/{}/resolve/{}/{}", options.hub_url, manifest.repository, manifest.revision, spec.name);
        auto part = destination;
        part += ".part";
        std::uint64_t last_reported = 0;
        auto on_bytes = [&](std::uint64_t done) {
            if (done - last_reported >= options.progress_every || done == spec.size) {
                last_reported = done;
                report(done);
            }
        };
        core::Result<void> outcome = core::fail("Download failed after all retries");
        for (int attempt = 0; attempt < options.attempts; ++attempt) {
            if (token.is_cancelled()) return core::fail(core::Error(fmt::format("Failed to download {}", spec.name)).with_cause(core::Error("cancelled")));
            if (attempt > 0 && token.wait_for(options.retry_pause)) break;
            outcome = fetch_once(client, url, part, spec, options, on_bytes, token);
            if (!outcome) {
                log::warn(download_log_module, fmt::format("Attempt {} for {} failed: {}", attempt + 1, spec.name,
                                                  outcome.error().message()));
                continue;
            }
            if (size_of(part) != spec.size) {
                outcome = core::fail(fmt::format("size mismatch for {}: expected {} bytes, got {}", spec.name,
                                                 spec.size, size_of(part)));
                continue;  // a short body: the next attempt resumes
            }
            if (digest_of(part) != spec.sha256) {
                fs::remove(part, ec);
                outcome = core::fail(fmt::format("checksum mismatch for {}", spec.name));
                continue;  // wrong bytes: start over
            }
            break;
        }
        if (!outcome) {
            return core::fail(core::Error(fmt::format("Failed to download {}", spec.name)).with_cause(outcome.error()));
        }
        fs::rename(part, destination, ec);
        if (ec) {
            return core::fail(core::Error(fmt::format("Failed to download {}", spec.name)).with_cause(core::Error(ec.message())));
        }
        log::debug(download_log_module, fmt::format("Successfully downloaded: {}", spec.name));
    }
    log::info(download_log_module, "All FastEmbed model files downloaded successfully");
    return cache;
}

}  // namespace lumora::embeddings
