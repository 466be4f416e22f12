// Shared helpers of the vision tests: picture files in the layouts the decoders report, and a models folder
// assembled from the generated stand-in models.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vision_test {

inline std::filesystem::path generated_models() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "vision-models";
}

// A PNG of `width` × `height` in the libpng simplified `format` (PNG_FORMAT_RGB, _GRAY, _GA, _RGBA, with
// PNG_FORMAT_FLAG_LINEAR for 16-bit), every sample `value`.
inline std::string png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint8_t value = 128) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    const std::size_t size = PNG_IMAGE_SIZE(image);
    std::vector<std::uint8_t> samples(size, value);
    png_alloc_size_t bytes = 0;
    png_image_write_to_memory(&image, nullptr, &bytes, 0, samples.data(), 0, nullptr);
    std::string out(bytes, '\0');
    png_image_write_to_memory(&image, out.data(), &bytes, 0, samples.data(), 0, nullptr);
    out.resize(bytes);
    return out;
}

inline std::filesystem::path write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t format = PNG_FORMAT_RGB, std::uint8_t value = 128) {
    testing_support::write_file(path, png_bytes(width, height, format, value));
    return path;
}

// A models folder holding the four files of the engine: `generation` and `tokenizer` name generated files.
inline void assemble_models(const std::filesystem::path& folder, std::string_view generation = "gen_script.onnx",
                            std::string_view tokenizer = "tokenizer.json", std::string_view vision = "vision.onnx") {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto from = generated_models();
    const auto opts = fs::copy_options::overwrite_existing;
    fs::copy_file(from / vision, folder / "phi-3-v-128k-instruct-vision.onnx", opts);
    fs::copy_file(from / "text_embedding.onnx", folder / "phi-3-v-128k-instruct-text-embedding.onnx", opts);
    fs::copy_file(from / generation, folder / "phi-3-v-128k-instruct-text.onnx", opts);
    fs::copy_file(from / tokenizer, folder / "tokenizer.json", opts);
}

}  // namespace vision_test
