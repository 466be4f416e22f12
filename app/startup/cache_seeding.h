// Seeding the embedding-model cache: the installation may carry a ready-made cache of the local text-embedding
// model (resources/.fastembed_cache); at start-up it is copied into the data folder's `fastembed_cache` (the one
// place the model loader and the installed check read, embeddings/model_files.h) when that holds no model yet.
// The copy goes into a temporary folder beside the cache and its entries are moved into place only when it is
// complete, so an interrupted copy never leaves a partial model that later starts would take as installed.
// Every failure ends the step quietly, and a step that copied nothing says nothing: start-up goes on.
// Thread-safety: runs once, on the start-up thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace lumora::app {

// Copies the folder tree `source` into `target` (created with its parents), files replacing files of the same
// name; the first I/O error is the result.
core::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Seeds `cache` (the data folder's fastembed_cache) from `resources`/.fastembed_cache (see above). Prints
// "Embeddings cache initialized from bundled resources" to `out` after a copy that left a complete model in the
// cache; prints nothing otherwise.
void seed_embedding_cache(const std::optional<std::filesystem::path>& resources,
                          const std::optional<std::filesystem::path>& cache, std::FILE* out);

}  // namespace lumora::app
