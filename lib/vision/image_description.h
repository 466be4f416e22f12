// The Markdown description of one picture for the index, headed by the same `<!-- Lumora-data: … -->` comment
// that text extraction writes. The picture is decoded first (format taken from its extension; a file that
// cannot be opened and decoded is the only failure), then described by the engine its mode names: the cloud
// vision model, the local vision model, a MobileNet-style description or the basic description built from the
// picture's own properties. Every engine falls back to the basic description when it fails.
//
// Thread-safety: no state; calls for different files may run at once. The local engine blocks the calling thread
// for its whole run (model loading included), so call from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "files/image_codec.h"
#include "llm/chat_completions_api.h"
#include "log/folders.h"
#include "vision/vision_mode.h"

namespace lumora::vision {

// Decodes the picture at `path`, the decoder chosen by the extension (png, jpg/jpeg, gif, webp, bmp, ico,
// tiff/tif; any case); the content must be of that format. Error: "Failed to open image: {path}" with the decoder's error as cause.
core::Result<files::RgbaImage> open_image(const std::filesystem::path& path);

// "16:9", "4:3", "3:2", "1:1" or "9:16" when W÷H is within 0.01 of one, else the reduced ratio ("10:7").
// 0 × 0 gives "0:0".
std::string aspect_ratio_label(std::uint32_t width, std::uint32_t height);

// "1.5 MB" / "0.5 KB"; "desconocido" when absent.
std::string short_size_text(std::optional<std::uint64_t> bytes);
// "500 bytes" / "1.0 KB" / "1.0 MB"; "Desconocido" when absent.
std::string long_size_text(std::optional<std::uint64_t> bytes);

// Never fail. The file size is read from the file system at each call.
std::string basic_image_description(const files::RgbaImage& image, const std::filesystem::path& path);
std::string mobilenet_image_description(std::uint32_t width, std::uint32_t height, const std::filesystem::path& path);
std::string gpt4o_image_description(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                    std::string_view caption);
std::string phi3_description_text(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                  std::optional<std::uint64_t> size, std::string_view caption);

// Runs the local vision model (loaded from `models_dir` for this one picture) and wraps its answer.
core::Result<std::string> phi3_image_description(const std::filesystem::path& path,
                                                 const std::filesystem::path& models_dir, std::uint32_t width,
                                                 std::uint32_t height, std::optional<std::uint64_t> size);

struct CaptionInputs {
    VisionMode mode = VisionMode::Basic;
    // The synchronisation source's choice at set-up (MobileNet or Basic); read only in mode MobileNet.
    std::shared_ptr<const VisionMode> selected_mode = {};
    std::shared_ptr<const llm::ChatCompletionsApi> client = {};
    std::optional<std::string> model = {};
};

// The description of the picture at `path`, or "Failed to open image: {path}".
core::Result<std::string> generate_image_caption(const std::filesystem::path& path, const CaptionInputs& inputs,
                                                 const Folders& folders,
                                                 const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::vision
