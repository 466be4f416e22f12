#include "embeddings/model_download.h"

#include <fmt/format.h>

#include "downloads/checksum.h"
#include "downloads/download_manager.h"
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

}  // namespace

bool file_matches(const fs::path& path, const ModelFileSpec& spec) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || size_of(path) != spec.size) return false;
    auto digest = downloads::calculate_sha256(path);
    return digest && *digest == spec.sha256;
}

core::Result<fs::path> download_model_files(const ModelManifest& manifest, const fs::path& cache,
                                            const ModelDownloadOptions& options,
                                            const std::function<void(const ModelDownloadProgress&)>& progress,
                                            const core::CancellationToken& token) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return core::fail(core::Error("Failed to create fastembed cache directory").with_cause(core::Error(ec.message())));
    log::info(download_log_module, fmt::format("Downloading FastEmbed model: {} (rev: {})", manifest.repository, manifest.revision));
    downloads::DownloadManagerOptions manager_options;
    manager_options.connect_timeout = options.connect_timeout;
    manager_options.stall_timeout = options.stall_timeout;
    manager_options.retry_base_delay = options.retry_pause;
    manager_options.progress_step = options.progress_every;
    manager_options.user_agent = options.user_agent;
    const auto manager = TRY(downloads::DownloadManager::create(manager_options));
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
        // A part as long as the file or longer cannot be continued: it is wrong somewhere.
        if (size_of(part) >= spec.size) fs::remove(part, ec);
        // The manager fetches into the part (resuming it) and deletes it when its digest is not the manifest's.
        auto config = downloads::DownloadConfig::make(url, part).with_checksum(spec.sha256);
        config.max_retries = options.attempts > 0 ? static_cast<std::uint32_t>(options.attempts - 1) : 0;
        auto fetched = manager.download(
            std::move(config), [&](const downloads::TransferProgress& p) { report(p.downloaded_bytes); }, token);
        if (!fetched) {
            core::Error cause = std::move(fetched.error());
            if (cause.is(downloads::DownloadError::ChecksumMismatch)) {
                cause = core::Error(fmt::format("checksum mismatch for {}", spec.name)).with_cause(std::move(cause));
            }
            return core::fail(core::Error(fmt::format("Failed to download {}", spec.name)).with_cause(std::move(cause)));
        }
        if (fetched->size_bytes != spec.size) {
            fs::remove(part, ec);
            return core::fail(core::Error(fmt::format("Failed to download {}", spec.name))
                                  .with_cause(core::Error(fmt::format("size mismatch for {}: expected {} bytes, got {}",
                                                                      spec.name, spec.size, fetched->size_bytes))));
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
