// The local text-embedding model's install command as a visible task ("downloadfile", "Downloading FastEmbed
// model"): when the model's five files are not found by the one layout resolver (embeddings/model_files.h), they
// are fetched one after the other into the data folder's `fastembed_cache` by their repository paths, each moved
// into place only when complete and checked (embeddings/model_download.h). Progress reaches the task as
// "[n/5] path", in order, before the final status; cancelling the task stops the transfer (what was fetched stays
// and is resumed by the next call).
//
// Which files: a deployment manifest (the `fastembed_manifest` endpoint setting, embeddings/model_manifest.h) pins
// a commit and every digest; without one the model's own table is fetched from "main", each file checked by its
// length and by the digest the hub names. A manifest that is set but unreadable fails the install.
//
// The model counts as installed only once it loads: after the transfers the ONNX session and tokenizer are loaded
// once (`verify_model`); files that do not load are removed again, so the resolver never reports them installed.
// After a fresh install `on_installed` runs (the program starts indexing with it).
//
// Log module "model_download" (the transfers log as "fastembed_downloader"). Thread-safety: safe from any thread;
// concurrent calls wait for each other, and a second one then finds the model installed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "embeddings/model_download.h"
#include "local_models/download_status.h"
#include "log/folders.h"
#include "tasks/task_manager.h"

namespace lumora::local_models {

struct FastembedDownloadSettings {
    std::string manifest;  // JSON text; empty when the deployment names none
    embeddings::ModelManifest default_files = embeddings::default_model_manifest();  // used without a manifest
    embeddings::ModelDownloadOptions download = {};  // `hub_url`: the model hub's address
    // Loads the model from the folder holding its files; empty: the program's own loader.
    std::function<core::Result<void>(const std::filesystem::path&)> verify_model = {};
    std::function<void()> on_installed = {};
};

// Answers "Model already installed" (no task) or "FastEmbed model installed successfully (~464 MB)", with the cache
// folder as location. Errors: "Installation failed: invalid model manifest: {why}", "Failed to get app data
// directory: {}", "Installation failed: {chain}" (the task fails with the chain, or is cancelled).
core::Result<DownloadStatus> download_fastembed(const Folders& folders, tasks::TaskManager& tasks,
                                                const FastembedDownloadSettings& settings);

}  // namespace lumora::local_models
