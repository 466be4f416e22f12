/*
 * Builds the list of local components with their install state. Each row starts from fixed texts
 * and sizes, and the three model rows begin as not installed, then are updated from checks on the
 * disk. The checks are independent, so one that fails leaves the other rows as they are.
 */
#include "local_models/model_catalogue.h"

#include <fmt/format.h>

#include "embeddings/model_files.h"
#include "local_models/model_files.h"
#include "log/logger.h"

namespace lumora::local_models {

namespace {

constexpr std::string_view catalogue_log = "model_download";

// Drops the error of a failed lookup, since a row can only show a path or nothing.
std::optional<std::string> path_text(const core::Result<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}

// One name that cannot be looked up makes the whole set count as absent. Sizes and contents are
// not examined, so a truncated file still passes.
bool phi3_files_present(const std::filesystem::path& models) {
    for (std::string_view name : phi3_vision_file_names) {
        std::error_code ec;
        (void)std::filesystem::status(models / name, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

std::vector<LocalModelInfo> get_available_models(const Folders& folders) {
    log::info(catalogue_log, "Fetching available models info");
    std::vector<LocalModelInfo> rows;

    LocalModelInfo mobilenet{"MobileNet V3", "mobilenetv3_small", 10, false, std::nullopt,
                             "Clasificación rápida de imágenes para uso offline", true};
    // This check logs an error when the file is too small, so merely listing the models can write
    // to the log.
    mobilenet.installed = mobilenet_model_ready(folders);
    if (mobilenet.installed) {
        auto dir = folders.get_models_dir();
        if (dir) mobilenet.location = (*dir / mobilenet_file_name).string();
    }
    rows.push_back(std::move(mobilenet));

    LocalModelInfo phi3{"Phi-3-Vision", "phi3_vision", 1200, false, std::nullopt,
                        "Captioning de imágenes y OCR de PDFs escaneados (3 modelos ONNX)", false};
    // The folder must be known before it is dereferenced; the order of the two conditions ensures
    // that.
    if (auto dir = folders.get_models_dir(); dir && phi3_files_present(*dir)) {
        phi3.installed = true;
        // The location is the folder, not a file, because this model consists of several files.
        phi3.location = path_text(folders.get_models_dir());
    }
    rows.push_back(std::move(phi3));

    LocalModelInfo embedding{"FastEmbed (E5-Small)", "multilingual_e5_small", 464, false, std::nullopt,
                             "Embeddings de texto para búsqueda semántica (RAG)", true};
    embedding.installed = embedding_model_installed(folders);
    if (embedding.installed) {
        auto data = folders.app_data_dir();
        // Points at the cache root, even when the files lie deeper inside it.
        if (data) embedding.location = embeddings::fastembed_cache_dir(*data).string();
    }
    rows.push_back(std::move(embedding));

    // The PDF library is part of the program: always installed, nowhere to point at, nothing to download.
    rows.push_back(LocalModelInfo{"PDFium", "pdfium", 7, pdfium_is_usable(), std::nullopt,
                                  "Librería nativa para renderizar PDFs (OCR y PDFs encriptados)", false});

    log::debug(catalogue_log, fmt::format("Returning {} models", rows.size()));
    return rows;
}

}  // namespace lumora::local_models
