// Where the embedding model's files are. One resolver serves the model loader, the installed check and the
// download's skip test, so the three always agree: the five repository files are looked for flat in the cache
// folder (the layout the download writes), else in any snapshot of the model hub's cache layout
// (models--intfloat--multilingual-e5-small/snapshots/<revision>/). The model is there when all five are found in
// one of those places. Nothing is fetched at load time.
//
// The files are the program's own: each is opened without blocking (a FIFO or device is refused) and must be a
// regular file. In the flat layout no link is followed; in a hub snapshot, whose entries are links to the blobs
// beside it, a link is followed only while it stays inside the model's hub folder. The resolver, the fingerprint
// and the loader all go through `open_embedding_model_file`.
// Thread-safety: pure functions over the file system.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fs/unique_fd.h"

namespace lumora::embeddings {

inline constexpr std::string_view embedding_model_repository = "intfloat/multilingual-e5-small";
inline constexpr std::string_view embedding_model_hub_folder = "models--intfloat--multilingual-e5-small";
inline constexpr std::string_view fastembed_cache_name = "fastembed_cache";
inline constexpr std::size_t embedding_model_max_tokens = 512;

// The repository paths of the model's files, in download order.
inline constexpr std::array<std::string_view, 5> embedding_model_file_names = {
    "config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json", "onnx/model.onnx"};

// tokenizer.json holds the whole vocabulary (about 17 MB for the model in use); a larger file is refused.
inline constexpr std::size_t embedding_tokenizer_max_bytes = std::size_t{64} << 20;

// Opens the model file `name` (one of embedding_model_file_names) of the model folder `folder` for reading, as
// described above. Errors are operating-system errors (core/fs/own_file.h).
core::Result<core::UniqueFd> open_embedding_model_file(const std::filesystem::path& folder, std::string_view name);

// `data_dir`/fastembed_cache.
std::filesystem::path fastembed_cache_dir(const std::filesystem::path& data_dir);

// The folder that holds all five files under `cache`, or nothing.
std::optional<std::filesystem::path> embedding_model_files(const std::filesystem::path& cache);

// Nothing while the model is not in `cache`; else a text naming its folder and each file's length and change
// time, which changes whenever a file is replaced.
std::optional<std::string> embedding_model_fingerprint(const std::filesystem::path& cache);

}  // namespace lumora::embeddings
