#include "setup/mobilenet_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "downloads/download_manager.h"
#include "local_models/model_files.h"
#include "log/error_context.h"
#include "log/logger.h"
#include "setup/install_progress.h"
#include "setup/setup_error.h"

namespace lumora::setup {

namespace {

constexpr std::string_view log_module = "initialize";

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The installer's own wording of the download manager's failures, as the first-run screen has always shown them.
core::Error install_error(core::Error error) {
    using downloads::DownloadError;
    if (error.is(DownloadError::SendFailed) && error.cause() != nullptr) {
        core::Error cause = *error.cause();
        return core::Error(fmt::format("Network error downloading model: {}", cause.message())).with_cause(std::move(cause));
    }
    if (error.is(DownloadError::HttpStatus)) {
        // "HTTP error: 404 Not Found" → "HTTP 404 Not Found - Not Found".
        std::string_view status = error.message();
        status.remove_prefix(std::min(status.size(), std::string_view("HTTP error: ").size()));
        const auto space = status.find(' ');
        std::string_view phrase = space == std::string_view::npos ? std::string_view() : status.substr(space + 1);
        if (phrase.starts_with('<')) {
            status = status.substr(0, space);
            phrase = {};
        }
        return core::Error(fmt::format("Failed to download model: HTTP {} - {}", status,
                                       phrase.empty() ? std::string_view("Unknown error") : phrase));
    }
    if (error.is(DownloadError::ReadChunk) || error.is(DownloadError::Stalled)) {
        return core::Error("Failed to read chunk from stream").with_cause(std::move(error));
    }
    if (error.is(DownloadError::WriteFile)) return core::Error("Failed to write chunk to file").with_cause(std::move(error));
    if (error.is(DownloadError::CreateFile)) return core::Error("Failed to create model file").with_cause(std::move(error));
    return error;
}

// Flushes the finished download to disk and renames it to `target`, replacing whatever is there.
core::Result<void> commit(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // Never through a link planted under the temporary name nor blocking on a FIFO there, and only a regular file is
    // moved into place.
    auto opened = core::open_own_file_for_append(temporary);
    if (!opened) return core::fail(std::move(opened.error()));
    core::UniqueFd fd = std::move(*opened);
    if (::fsync(fd.get()) != 0) return core::fail(os_error(std::error_code(errno, std::system_category())));
    if (int rc = fd.close(); rc != 0) return core::fail(os_error(std::error_code(rc, std::system_category())));
    TRY(core::rename_own_file(temporary, target));
    core::sync_folder(target.parent_path());
    return {};
}

core::Result<std::uint64_t> download_model(const std::string& url, const std::filesystem::path& target,
                                           const core::CancellationToken& token,
                                           const MobilenetInstallOptions& options) {
    downloads::DownloadManagerOptions manager_options;
    manager_options.connect_timeout = options.connect_timeout;
    manager_options.stall_timeout = options.idle_timeout;
    const auto manager = TRY(downloads::DownloadManager::create(manager_options));

    log::info(log_module, fmt::format("Downloading MobileNet model from {}", url));
    // Unique per process and call; renamed into place only when complete, removed otherwise.
    const std::filesystem::path temporary = core::temporary_sibling(target);
    auto config = downloads::DownloadConfig::make(url, temporary);
    config.resume = false;
    config.max_retries = 0;
    auto fetched = manager.download(std::move(config), {}, token);
    auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    };
    if (!fetched) {
        discard();
        return core::fail(install_error(std::move(fetched.error())));
    }
    const std::uint64_t total = fetched->size_bytes;
    if (total < mobilenet_min_usable_bytes) {
        discard();
        return core::fail(fmt::format("Download incomplete: received {:.2f}MB, expected ~10MB", megabytes(total)));
    }
    if (auto moved = commit(temporary, target); !moved) {
        discard();
        return core::fail(core::Error("Failed to move the downloaded model into place").with_cause(std::move(moved.error())));
    }
    return total;
}

core::Error mobilenet_install_failed(core::Error reason) {
    std::string text = "Failed to install mobilenet model: " + reason.message();
    return core::Error(SetupError::MobilenetInstallFailed, std::move(text)).with_cause(std::move(reason));
}


}  // namespace

bool mobilenet_model_usable(const Folders& folders) { return local_models::mobilenet_model_ready(folders); }

core::Result<std::uint64_t> ensure_mobilenet_model_file(const Folders& folders, const config::Endpoints& endpoints,
                                                        const core::CancellationToken& token,
                                                        const MobilenetInstallOptions& options) {
    const std::filesystem::path target = TRY(folders.get_models_dir()) / mobilenet_model_file_name;
    // The one lock of every writer of the model file: a second install waits, then finds the model in place.
    auto guard = TRY(local_models::mobilenet_file_lock().acquire(token));
    if (local_models::mobilenet_model_ready(folders)) {
        log::info(log_module, "MobileNet model already installed");
        return 0;
    }
    const std::uint64_t downloaded = TRY(download_model(endpoints.mobilenet_model_url, target, token, options));
    log::info(log_module, fmt::format("MobileNet model installed ({:.2f}MB)", megabytes(downloaded)));
    return downloaded;
}

core::Result<core::Json> install_mobilenet_model(const Folders& folders, core::EventSink& events,
                                                 const config::Endpoints& endpoints,
                                                 const core::CancellationToken& token,
                                                 const MobilenetInstallOptions& options) {
    detail::emit_install_progress(events, "mobilenet", 50);
    auto installed = ensure_mobilenet_model_file(folders, endpoints, token, options);
    if (!installed) {
        core::Error failure = mobilenet_install_failed(std::move(installed.error()));
        log::error(log_module, failure.chain());
        return core::fail(std::move(failure));
    }
    detail::emit_install_progress(events, "mobilenet", 100);
    return core::Json(nullptr);
}

}  // namespace lumora::setup
