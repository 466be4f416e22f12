// Seeding the embedding-model cache: the installation carries a ready-made cache of the local text-embedding
// model (resources/.fastembed_cache); at start-up it is copied to the user's ~/.cache/fastembed when that folder
// is not there yet. The copy goes into a temporary folder beside the target and is renamed into place only when it
// is complete, so an interrupted copy never leaves a partial cache that later starts would take as done.
// Every failure ends the step quietly: start-up goes on.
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

// Seeds `home`/.cache/fastembed from `resources`/.fastembed_cache (see above). Prints "Embeddings cache
// initialized from bundled resources" to `out` after a copy, and also when there was nothing to copy; prints
// nothing when a step failed or either folder is unknown.
void seed_embedding_cache(const std::optional<std::filesystem::path>& resources,
                          const std::optional<std::filesystem::path>& home, std::FILE* out);

}  // namespace lumora::app
