#include "setup/mobilenet_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.h"
#include "core/http/client.h"
#include "log/error_context.h"
#include "log/logger.h"
#include "setup/install_progress.h"
#include "setup/setup_error.h"

namespace lumora::setup {

namespace {

constexpr std::string_view log_module = "initialize";

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A temporary download file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::error_code create() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        return fd_ < 0 ? std::error_code(errno, std::system_category()) : std::error_code{};
    }

    core::Result<void> append(std::string_view bytes) { return core::write_all(fd_, bytes); }

    // Flushes the content to disk and renames the file to `target`, replacing whatever is there.
    std::error_code commit(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0) return {errno, std::system_category()};
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return {errno, std::system_category()};
        std::error_code ec;
        std::filesystem::rename(path_, target, ec);
        if (ec) return ec;
        kept_ = true;
        core::sync_folder(target.parent_path());
        return {};
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

core::Result<std::uint64_t> download_model(const std::string& url, const std::filesystem::path& target,
                                           const core::CancellationToken& token,
                                           const MobilenetInstallOptions& options) {
    core::http::ClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.idle_timeout = options.idle_timeout;
    core::http::Client client(client_options);

    log::info(log_module, fmt::format("Downloading MobileNet model from {}", url));
    auto opened = client.open(core::http::Request::get(url), token);
    if (!opened) {
        core::Error cause = opened.error();
        return core::fail(core::Error(fmt::format("Network error downloading model: {}", cause.message()))
                              .with_cause(std::move(cause)));
    }
    core::http::ResponseStream& response = **opened;
    if (!response.is_success()) {
        std::string_view phrase = core::http::standard_reason_phrase(response.status());
        std::string status = phrase.empty() ? std::to_string(response.status())
                                            : fmt::format("{} {}", response.status(), phrase);
        return core::fail(fmt::format("Failed to download model: HTTP {} - {}", status,
                                      phrase.empty() ? std::string_view("Unknown error") : phrase));
    }

    // Unique per process and call, so concurrent installs never write into each other's file.
    TemporaryFile file(core::temporary_sibling(target));
    TRY(io_result_context(file.create(), "Failed to create model file"));
    std::uint64_t total = 0;
    while (true) {
        auto chunk = response.next(token);
        if (!chunk) {
            return core::fail(core::Error("Failed to read chunk from stream").with_cause(std::move(chunk.error())));
        }
        if (!chunk->has_value()) break;
        TRY(io_result_context(file.append(**chunk), "Failed to write chunk to file"));
        total += (*chunk)->size();
    }
    if (total < mobilenet_min_usable_bytes) {
        return core::fail(fmt::format("Download incomplete: received {:.2f}MB, expected ~10MB", megabytes(total)));
    }
    TRY(io_result_context(file.commit(target), "Failed to move the downloaded model into place"));
    return total;
}

core::Error mobilenet_install_failed(core::Error reason) {
    std::string text = "Failed to install mobilenet model: " + reason.message();
    return core::Error(SetupError::MobilenetInstallFailed, std::move(text)).with_cause(std::move(reason));
}

bool file_usable(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    auto size = std::filesystem::file_size(file, ec);
    return !ec && size >= mobilenet_min_usable_bytes;
}

}  // namespace

bool mobilenet_model_usable(const Folders& folders) {
    auto dir = folders.get_models_dir();
    return dir && file_usable(*dir / mobilenet_model_file_name);
}

core::Result<std::uint64_t> ensure_mobilenet_model_file(const Folders& folders, const config::Endpoints& endpoints,
                                                        const core::CancellationToken& token,
                                                        const MobilenetInstallOptions& options) {
    const std::filesystem::path target = TRY(folders.get_models_dir()) / mobilenet_model_file_name;
    if (file_usable(target)) {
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
