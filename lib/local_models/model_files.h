// Where the local components lie on disk and whether they are usable: the MobileNet image model and the local
// vision-language model files in the models folder, the embedding model's cache, and the PDF library, which is
// built into this program (poppler) and never downloaded.
//
// Thread-safety: functions over the file system, safe from any thread. `mobilenet_file_lock` is the one lock
// that every writer of the MobileNet file holds while it writes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/concurrency/async_mutex.h"
#include "core/error.h"
#include "log/folders.h"

namespace lumora::local_models {

inline constexpr std::string_view mobilenet_file_name = "mobilenet_v3_small.onnx";
inline constexpr std::string_view mobilenet_partial_file_name = "mobilenet_v3_small.onnx.part";
// A complete file is about 10 MiB; anything under 9 MiB is the remains of an interrupted download.
inline constexpr std::uint64_t mobilenet_min_ready_bytes = 9ull * 1024 * 1024;
inline constexpr std::uint64_t mobilenet_expected_bytes = 10ull * 1024 * 1024;

// The local vision-language model's files, in the order they are checked.
inline constexpr std::array<std::string_view, 4> phi3_vision_file_names = {
    "phi-3-v-128k-instruct-vision.onnx", "phi-3-v-128k-instruct-text-embedding.onnx",
    "phi-3-v-128k-instruct-text.onnx", "tokenizer.json"};

inline constexpr std::string_view pdfium_file_name = "pdfium.dll";

// True when the models folder holds `mobilenet_v3_small.onnx` of at least 9 MiB. A smaller file logs an ERROR
// line ("Model file … exists but is too small: …MB (expected ~10MB). May be corrupted.", module "vision").
bool mobilenet_model_ready(const Folders& folders);

// Held by every routine that writes the MobileNet file, so two downloads never interleave; a second caller waits
// and then finds the model installed.
core::AsyncMutex& mobilenet_file_lock();

// The folder for native libraries, "libs" in the configuration folder, created when missing.
core::Result<std::filesystem::path> libs_dir(const Folders& folders);
// `libs_dir` joined with `pdfium.dll`.
core::Result<std::filesystem::path> pdfium_dll_path(const Folders& folders);

// Whether PDF pages can be rendered: always true, the PDF library is linked into the program.
bool pdfium_is_usable();

// True when the embedding model's five files are in the data folder's `fastembed_cache` (flat or in a hub
// snapshot); false when the data folder is unknown.
bool embedding_model_installed(const Folders& folders);

}  // namespace lumora::local_models
