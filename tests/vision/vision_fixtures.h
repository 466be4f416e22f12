// Shared helpers of the vision tests: picture files in the layouts the decoders report, and a models folder
// assembled from the generated stand-in models.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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

// Little-endian integers appended to a byte string, for the hand-made picture files below.
inline void put_le(std::string& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct Rgba {
    std::uint8_t r, g, b, a;
};

// An uncompressed BMP, every pixel `colour`: 24-bit with the 40-byte header, or 32-bit with a V4 header whose
// alpha mask makes the alpha bytes count.
inline std::string bmp_bytes(std::uint32_t width, std::uint32_t height, bool with_alpha, Rgba colour) {
    const unsigned pixel_bytes = with_alpha ? 4 : 3;
    const std::uint32_t stride = (width * pixel_bytes + 3) / 4 * 4;
    const std::uint32_t header = with_alpha ? 108 : 40;
    const std::uint32_t offset = 14 + header;
    std::string out = "BM";
    put_le(out, offset + stride * height, 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, header, 4);
    put_le(out, width, 4);
    put_le(out, height, 4);  // positive: rows bottom-up
    put_le(out, 1, 2);
    put_le(out, pixel_bytes * 8, 2);
    put_le(out, with_alpha ? 3 : 0, 4);  // bit fields or plain RGB
    put_le(out, stride * height, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    if (with_alpha) {
        put_le(out, 0x00FF0000, 4);
        put_le(out, 0x0000FF00, 4);
        put_le(out, 0x000000FF, 4);
        put_le(out, 0xFF000000, 4);
        put_le(out, 0x73524742, 4);  // sRGB
        out.append(48, '\0');        // end points and gamma, unused with sRGB
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < width; ++x) {
            row.push_back(static_cast<char>(colour.b));
            row.push_back(static_cast<char>(colour.g));
            row.push_back(static_cast<char>(colour.r));
            if (with_alpha) row.push_back(static_cast<char>(colour.a));
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// An icon with one 32-bit picture of `size` × `size` (at most 256), every pixel `colour`, and an empty AND mask.
// An icon file holding `entries` (each its edge in pixels and its stored picture: a headerless BMP or a PNG).
inline std::string icon_file(const std::vector<std::pair<std::uint32_t, std::string>>& entries) {
    std::string out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);  // icon
    put_le(out, entries.size(), 2);
    std::size_t offset = 6 + 16 * entries.size();
    for (const auto& [size, image] : entries) {
        out.push_back(static_cast<char>(size % 256));
        out.push_back(static_cast<char>(size % 256));
        put_le(out, 0, 2);
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, image.size(), 4);
        put_le(out, offset, 4);
        offset += image.size();
    }
    for (const auto& entry : entries) out += entry.second;
    return out;
}

// The headerless 32-bit BMP of one icon entry, every pixel `colour`.
inline std::string icon_bmp_entry(std::uint32_t size, Rgba colour) {
    std::string image;
    put_le(image, 40, 4);
    put_le(image, size, 4);
    put_le(image, size * 2, 4);  // colour rows then mask rows
    put_le(image, 1, 2);
    put_le(image, 32, 2);
    put_le(image, 0, 4);
    put_le(image, 0, 4);
    image.append(16, '\0');
    for (std::uint32_t i = 0; i < size * size; ++i) {
        image.push_back(static_cast<char>(colour.b));
        image.push_back(static_cast<char>(colour.g));
        image.push_back(static_cast<char>(colour.r));
        image.push_back(static_cast<char>(colour.a));
    }
    image.append(static_cast<std::size_t>((size + 31) / 32 * 4) * size, '\0');
    return image;
}

inline std::string ico_bytes(std::uint32_t size, Rgba colour) { return icon_file({{size, icon_bmp_entry(size, colour)}}); }

inline std::string tiff_bytes(std::uint32_t width, std::uint32_t height, unsigned samples, unsigned bits,
                              unsigned photometric, std::uint8_t value = 128) {
    const std::uint32_t strip = width * height * samples * (bits / 8);
    const bool alpha = samples == (photometric == 2 ? 4u : 2u);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> entries = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, samples, 0}, {259, 3, 1, 1}, {262, 3, 1, photometric},
        {273, 4, 1, 0},     {277, 3, 1, samples}, {278, 4, 1, height}, {279, 4, 1, strip}, {284, 3, 1, 1},
    };
    if (alpha) entries.push_back({338, 3, 1, 2});
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    const std::uint32_t bits_at = 8 + ifd_size;              // the BitsPerSample values when they do not fit
    const std::uint32_t strip_at = bits_at + 2 * samples;
    for (auto& e : entries) {
        if (e.tag == 258) e.value = samples <= 2 ? (bits | (samples == 2 ? bits << 16 : 0)) : bits_at;
        if (e.tag == 273) e.value = strip_at;
    }
    std::string out = "II";
    put_le(out, 42, 2);
    put_le(out, 8, 4);
    put_le(out, entries.size(), 2);
    for (const auto& e : entries) {
        put_le(out, e.tag, 2);
        put_le(out, e.type, 2);
        put_le(out, e.count, 4);
        put_le(out, e.value, 4);
    }
    put_le(out, 0, 4);
    for (unsigned i = 0; i < samples; ++i) put_le(out, bits, 2);
    out.append(strip, static_cast<char>(value));
    return out;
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
