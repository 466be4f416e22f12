/*
 * Answers where the local components lie and whether they can be used, for the download, catalogue
 * and deletion code. Readiness checks turn lookup errors into false, while the path functions pass
 * them on and create the folders they need.
 */
#include "local_models/model_files.h"

#include <fmt/format.h>

#include "core/fs/own_file.h"
#include "embeddings/model_files.h"
#include "log/logger.h"

namespace lumora::local_models {

bool mobilenet_model_ready(const Folders& folders) {
    auto dir = folders.get_models_dir();
    if (!dir) return false;
    const auto file = *dir / mobilenet_file_name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    const auto size = std::filesystem::file_size(file, ec);
    // Also reached when a folder has the model's name, as it has no file size; this case is not
    // logged.
    if (ec) return false;
    const double megabytes = static_cast<double>(size) / 1048576.0;
    // 9437184 bytes is exactly 9.0 and passes; 9000000 bytes is logged as 8.58MB and refused.
    if (megabytes >= 9.0) return true;
    log::error("vision", fmt::format("Model file {} exists but is too small: {:.2f}MB (expected ~{}MB). May be corrupted.",
                                     mobilenet_file_name, megabytes, 10));
    return false;
}

// The static is initialised once, on first use, so all callers in this process share one lock.
core::AsyncMutex& mobilenet_file_lock() {
    static core::AsyncMutex lock;
    return lock;
}

core::Result<std::filesystem::path> libs_dir(const Folders& folders) {
    auto config = folders.get_config_dir();
    if (!config) return core::fail(core::Error("Could not determine config directory").with_cause(config.error()));
    const auto dir = *config / "libs";
    TRY(core::make_own_folder(*config, dir));
    return dir;
}

// Gives the path only; the file need not exist.
core::Result<std::filesystem::path> pdfium_dll_path(const Folders& folders) {
    return TRY(libs_dir(folders)) / pdfium_file_name;
}

bool pdfium_is_usable() { return true; }

bool embedding_model_installed(const Folders& folders) {
    auto data = folders.app_data_dir();
    return data && embeddings::embedding_model_files(embeddings::fastembed_cache_dir(*data)).has_value();
}

}  // namespace lumora::local_models
