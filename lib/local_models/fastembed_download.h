// The local text-embedding model's install command as a visible task ("downloadfile", "Downloading FastEmbed
// model"): when the model's five files are not found by the one layout resolver (embeddings/model_files.h), they
// are fetched one after the other into the data folder's `fastembed_cache` by their repository paths, each from
// the manifest's pinned commit and moved into place only when its length and SHA-256 are the manifest's
// (embeddings/model_download.h). Progress reaches the task as "[n/5] path", in order, before the final status;
// cancelling the task stops the transfer (what was fetched stays and is resumed by the next call).
//
// The manifest is deployment data (the `fastembed_manifest` endpoint setting, embeddings/model_manifest.h). Without
// a valid one nothing is requested and the answer is `no_verified_manifest_text`.
//
// Log module "model_download" (the transfers log as "fastembed_downloader"). Thread-safety: safe from any thread;
// concurrent calls wait for each other, and a second one then finds the model installed.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "embeddings/model_download.h"
#include "local_models/download_status.h"
#include "log/folders.h"
#include "tasks/task_manager.h"

namespace lumora::local_models {

// The answer when this installation has no usable manifest; the front end recognises it.
inline constexpr std::string_view no_verified_manifest_text =
    "Esta instalación de Lumora no tiene el manifiesto verificado del modelo de embeddings, así que no puede "
    "descargarlo.";

struct FastembedDownloadSettings {
    std::string manifest;  // JSON text; empty when the build names none
    embeddings::ModelDownloadOptions download = {};  // `hub_url`: the model hub's address
};

// Answers "Model already installed" (no task) or "FastEmbed model installed successfully (~464 MB)", with the cache
// folder as location. Errors: `no_verified_manifest_text`, "Failed to get app data directory: {}", "Installation
// failed: {chain}" (the task fails with the chain, or is cancelled).
core::Result<DownloadStatus> download_fastembed(const Folders& folders, tasks::TaskManager& tasks,
                                                const FastembedDownloadSettings& settings);

}  // namespace lumora::local_models
