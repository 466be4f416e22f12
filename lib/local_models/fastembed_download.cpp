#include "local_models/fastembed_download.h"

#include <fmt/format.h>

#include "core/concurrency/async_mutex.h"
#include "embeddings/model_files.h"
#include "embeddings/model_manifest.h"
#include "embeddings/text_embedder.h"
#include "local_models/mobilenet_download.h"
#include "local_models/model_files.h"
#include "log/logger.h"

namespace lumora::local_models {

namespace {

constexpr std::string_view fastembed_log = "model_download";

// Held for the whole install, so two calls never write the same part files.
core::AsyncMutex& fastembed_cache_lock() {
    static core::AsyncMutex lock;
    return lock;
}

core::Result<void> load_model(const std::filesystem::path& folder) {
    auto embedder = embeddings::TextEmbedder::load(folder, 1);
    if (!embedder) return core::fail(embedder.error());
    return {};
}

// Files that are complete but do not load are of no use, and would read as an installed model.
void remove_model_files(const std::filesystem::path& cache, const embeddings::ModelManifest& manifest) {
    for (const auto& file : manifest.files) {
        std::error_code ec;
        std::filesystem::remove(cache / file.name, ec);
    }
}

}  // namespace

core::Result<DownloadStatus> download_fastembed(const Folders& folders, tasks::TaskManager& tasks,
                                                const FastembedDownloadSettings& settings) {
    log::info(fastembed_log, "Starting FastEmbed installation");
    auto guard = fastembed_cache_lock().acquire(core::CancellationToken::never());
    if (!guard) return core::fail(fmt::format("Installation failed: {}", guard.error().message()));
    if (embedding_model_installed(folders)) {
        log::info(fastembed_log, "FastEmbed already installed");
        auto data = folders.app_data_dir();
        return DownloadStatus{true, "Model already installed",
                              data ? std::optional(embeddings::fastembed_cache_dir(*data).string()) : std::nullopt};
    }
    embeddings::ModelManifest chosen = settings.default_files;
    if (!settings.manifest.empty()) {
        auto manifest = embeddings::parse_model_manifest(settings.manifest);
        if (!manifest) {
            log::error(fastembed_log, fmt::format("FastEmbed manifest refused: {}", manifest.error().message()));
            return core::fail(fmt::format("Installation failed: invalid model manifest: {}", manifest.error().message()));
        }
        chosen = std::move(*manifest);
    }
    const auto* manifest = &chosen;
    auto data = folders.app_data_dir();
    if (!data) return core::fail(fmt::format("Failed to get app data directory: {}", data.error().message()));
    const auto cache = embeddings::fastembed_cache_dir(*data);

    const std::string task_id =
        tasks.create_task(tasks::TaskType::DownloadFile, std::string("Downloading FastEmbed model"), true);
    log::info(fastembed_log, fmt::format("Downloading FastEmbed model from the model hub: {}", settings.download.hub_url));
    // Applied here, in order, so no report can land after the task's final status.
    auto report = [&tasks, &task_id](const embeddings::ModelDownloadProgress& p) {
        tasks.update_progress(task_id, embedding_task_progress(p.file_number, p.done, p.total, p.name));
    };
    const auto token = tasks.cancellation_token(task_id);
    auto fetched = embeddings::download_model_files(*manifest, cache, settings.download, report, token);
    if (!fetched) {
        const std::string chain = fetched.error().chain();
        if (token.is_cancelled()) {
            log::info(fastembed_log, "FastEmbed download cancelled");
            tasks.update_status(task_id, tasks::TaskStatus::Cancelled);
            return core::fail(fmt::format("Installation failed: {}", chain));
        }
        log::error(fastembed_log, fmt::format("Failed to download FastEmbed: {}", chain));
        tasks.fail_task(task_id, chain);
        return core::fail(fmt::format("Installation failed: {}", chain));
    }
    auto loaded = settings.verify_model ? settings.verify_model(*fetched) : load_model(*fetched);
    if (!loaded) {
        const std::string chain =
            core::Error("Failed to load the downloaded model").with_cause(std::move(loaded.error())).chain();
        log::error(fastembed_log, fmt::format("Failed to download FastEmbed: {}", chain));
        remove_model_files(cache, *manifest);
        tasks.fail_task(task_id, chain);
        return core::fail(fmt::format("Installation failed: {}", chain));
    }
    log::info(fastembed_log, "FastEmbed downloaded successfully");
    tasks.update_status(task_id, tasks::TaskStatus::Completed);
    if (settings.on_installed) settings.on_installed();
    return DownloadStatus{true, "FastEmbed model installed successfully (~464 MB)", fetched->string()};
}

}  // namespace lumora::local_models
