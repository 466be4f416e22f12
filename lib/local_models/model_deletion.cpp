/*
 * Removes one local component from disk, picked by its variant name. delete_model only dispatches;
 * a helper per component finds the path, removes the entry and words the answer. The two
 * single-file helpers treat a missing file as an error, while the cache helper accepts a missing
 * folder.
 */
#include "local_models/model_deletion.h"

#include <fmt/format.h>

#include "embeddings/model_files.h"
#include "local_models/model_files.h"
#include "log/logger.h"

namespace lumora::local_models {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view deletion_log = "model_download";

// Does not follow links, so a link with a missing target counts as present and can still be
// deleted.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Removes one file; a folder in its place is refused rather than emptied.
std::error_code remove_file(const fs::path& path) {
    std::error_code ec;
    // A link to a folder is not itself a folder here, so it passes this test and only the link is
    // removed.
    if (fs::is_directory(fs::symlink_status(path, ec))) return std::make_error_code(std::errc::is_a_directory);
    // Overwrites any error left by the status lookup. Removing an entry that has vanished in the
    // meantime is no error, so the caller sees success.
    fs::remove(path, ec);
    return ec;
}

core::Result<DownloadStatus> delete_mobilenet(const Folders& folders) {
    auto dir = folders.get_models_dir();
    if (!dir) return core::fail(fmt::format("Failed to get models directory: {}", dir.error().message()));
    const fs::path file = *dir / mobilenet_file_name;
    // Tested before the lock is requested, so a missing file is answered without waiting for a
    // running download.
    if (!entry_exists(file)) return core::fail("Model file not found");
    // Not while a download writes the file.
    auto guard = mobilenet_file_lock().acquire(core::CancellationToken::never());
    if (auto ec = remove_file(file)) return core::fail(fmt::format("Failed to delete model: {}", ec.message()));
    log::info(deletion_log, fmt::format("Deleted MobileNet model at: {}", file.string()));
    return DownloadStatus{true, "Model deleted successfully", std::nullopt};
}

core::Result<DownloadStatus> delete_embedding_cache(const Folders& folders) {
    auto data = folders.app_data_dir();
    if (!data) return core::fail("Failed to delete FastEmbed cache: Failed to get app data directory");
    const fs::path cache = embeddings::fastembed_cache_dir(*data);
    // An absent cache skips the removal and its log line but still ends in the success answer
    // below.
    if (entry_exists(cache)) {
        std::error_code ec;
        // remove_all does not follow symbolic links: a link in the cache is removed, not its target.
        fs::remove_all(cache, ec);
        if (ec) return core::fail("Failed to delete FastEmbed cache: Failed to delete fastembed cache");
        log::info("fastembed_downloader", fmt::format("Deleted FastEmbed cache at: {}", cache.string()));
    }
    log::info(deletion_log, "Deleted FastEmbed cache");
    return DownloadStatus{true, "Model cache deleted successfully", std::nullopt};
}

// Looking up the path creates the libraries folder if needed, so on a fresh installation this
// leaves an empty folder and answers "PDFium file not found". The catalogue row stays installed
// after a deletion, because pdfium_is_usable does not look at this file.
core::Result<DownloadStatus> delete_pdf_library(const Folders& folders) {
    auto path = pdfium_dll_path(folders);
    if (!path) return core::fail(fmt::format("Failed to get PDFium path: {}", path.error().message()));
    if (!entry_exists(*path)) return core::fail("PDFium file not found");
    if (auto ec = remove_file(*path)) return core::fail(fmt::format("Failed to delete PDFium: {}", ec.message()));
    log::info(deletion_log, fmt::format("Deleted PDFium at: {}", path->string()));
    return DownloadStatus{true, "PDFium deleted successfully", std::nullopt};
}

}  // namespace

// Names are compared exactly, including case. The catalogue also lists "phi3_vision", which has no
// branch here and ends in "Unknown model variant: phi3_vision".
core::Result<DownloadStatus> delete_model(const Folders& folders, std::string_view variant) {
    log::info(deletion_log, fmt::format("Deleting model: {}", variant));
    if (variant == "mobilenetv3_small") return delete_mobilenet(folders);
    if (variant == "multilingual_e5_small") return delete_embedding_cache(folders);
    if (variant == "pdfium") return delete_pdf_library(folders);
    return core::fail(fmt::format("Unknown model variant: {}", variant));
}

}  // namespace lumora::local_models
