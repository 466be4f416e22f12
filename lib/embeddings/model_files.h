// Where the embedding model's files are. One resolver serves the model loader, the installed check and the
// download's skip test, so the three always agree: the five repository files are looked for flat in the cache
// folder (the layout the download writes), else in any snapshot of the model hub's cache layout
// (models--intfloat--multilingual-e5-small/snapshots/<revision>/). The model is there when all five are found in
// one of those places. Nothing is fetched at load time.
// Thread-safety: pure functions over the file system.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::embeddings {

inline constexpr std::string_view embedding_model_repository = "intfloat/multilingual-e5-small";
inline constexpr std::string_view embedding_model_hub_folder = "models--intfloat--multilingual-e5-small";
inline constexpr std::string_view fastembed_cache_name = "fastembed_cache";
inline constexpr std::size_t embedding_model_max_tokens = 512;

// The repository paths of the model's files, in download order.
inline constexpr std::array<std::string_view, 5> embedding_model_file_names = {
    "config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json", "onnx/model.onnx"};

// `data_dir`/fastembed_cache.
std::filesystem::path fastembed_cache_dir(const std::filesystem::path& data_dir);

// The folder that holds all five files under `cache`, or nothing.
std::optional<std::filesystem::path> embedding_model_files(const std::filesystem::path& cache);

// Nothing while the model is not in `cache`; else a text naming its folder and each file's length and change
// time, which changes whenever a file is replaced.
std::optional<std::string> embedding_model_fingerprint(const std::filesystem::path& cache);

}  // namespace lumora::embeddings
