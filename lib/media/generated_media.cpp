/*
 * Checks the output format, decodes a base64 image and stores it under a fresh name in the images
 * folder, with each failure returned as text that names the step that failed.
 */
#include "media/generated_media.h"

#include <system_error>

#include <fmt/format.h>

#include "core/codec/base64.h"
#include "core/codec/random.h"
#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::media {

// The match is exact: "jpeg" gives "jpg", while "jpg" or "PNG" gives nullopt.
std::optional<std::string> image_extension(std::string_view output_format) {
    if (output_format == "png" || output_format == "webp") return std::string(output_format);
    if (output_format == "jpeg") return std::string("jpg");
    return std::nullopt;
}

core::Result<std::filesystem::path> save_generated_image(const std::filesystem::path& output_dir,
                                                         std::string_view base64, std::string_view output_format) {
    // Checked before the folder is made or anything is decoded, so a refused format leaves nothing
    // on disk.
    const auto extension = image_extension(output_format);
    if (!extension) return core::fail(fmt::format("Unsupported output format: {}", output_format));
    const auto folder = output_dir / kImagesFolder;
    if (auto made = core::make_own_folder(output_dir, folder); !made)
        return core::fail(fmt::format("Failed to create images dir: {}", made.error().message()));
    auto bytes = core::base64_decode(base64, core::Base64Variant::Standard);
    if (!bytes) return core::fail(fmt::format("Failed to decode base64: {}", bytes.error().message()));
    const auto path = folder / (core::uuid_v4() + "." + *extension);
    // This view borrows the decoded buffer, so `bytes` must stay alive and unchanged until the
    // write returns.
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = core::create_file_atomic(path, data, 0644); !written)
        return core::fail(fmt::format("Failed to write image: {}", written.error().message()));
    log::info("imagegen", fmt::format("Saved image: {} ({} bytes)", path_text(path), bytes->size()));
    return path;
}

// The result is for logs and messages; repairing may change bytes, so open the file through the
// path itself.
std::string path_text(const std::filesystem::path& path) { return core::repair_utf8(path.string()); }

}  // namespace lumora::media
