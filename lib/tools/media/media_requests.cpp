/*
 * Ties the JSON field names of the image and video arguments to struct members, together with the
 * text that describes each field to the model. Each json_record overload is chosen by its Tag
 * argument and builds its table on first use, then returns the same object, so callers may keep
 * the reference.
 */
#include "tools/media/media_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

namespace {
// Shared by image generation and editing, so both tools describe these options in the same words.
constexpr const char* kQuality = "Quality: 'low', 'medium', 'high'. Default: 'high'";
constexpr const char* kOutputFormat = "Output format: 'png', 'jpeg'. Default: 'png'";
}  // namespace

const Record<GenerateImageRequest>& json_record(Tag<GenerateImageRequest>) {
    using T = GenerateImageRequest;
    // Every field but the prompt is optional in the struct, which lets the operation tell an
    // omitted option from a given one. The ranges and defaults named here are only descriptive
    // text; this table attaches no check to them.
    static const Record<T> record(
        "GenerateImageRequest", field("prompt", &T::prompt).describe("Detailed description of the image to generate"),
        field("size", &T::size)
            .describe("Image size: '1024x1024' (square), '1024x1536' (portrait), '1536x1024' (landscape), 'auto'. "
                      "Default: 'auto'"),
        field("quality", &T::quality).describe(kQuality),
        field("n", &T::n).describe("Number of images (1-4). Default: 1"),
        field("background", &T::background).describe("Background: 'transparent', 'opaque', 'auto'. Default: 'auto'"),
        field("output_format", &T::output_format).describe(kOutputFormat));
    return record;
}

const Record<EditImageRequest>& json_record(Tag<EditImageRequest>) {
    using T = EditImageRequest;
    // Editing differs from generation on purpose of its fields: it needs a source path, lists no
    // 'auto' size, and has neither an image count nor a background.
    static const Record<T> record(
        "EditImageRequest", field("prompt", &T::prompt).describe("Instructions describing how to edit the image"),
        field("image_path", &T::image_path).describe("Absolute file path of the image to edit"),
        field("size", &T::size).describe("Image size: '1024x1024', '1024x1536', '1536x1024'. Default: '1024x1024'"),
        field("quality", &T::quality).describe(kQuality),
        field("output_format", &T::output_format).describe(kOutputFormat));
    return record;
}

const Record<GenerateVideoRequest>& json_record(Tag<GenerateVideoRequest>) {
    using T = GenerateVideoRequest;
    // The sizes, durations and defaults repeat the constants that handle_generate_video works
    // with, so change both together.
    static const Record<T> record(
        "GenerateVideoRequest", field("prompt", &T::prompt).describe("Detailed description of the video to generate"),
        field("size", &T::size)
            .describe("Video resolution: '1280x720' (landscape), '720x1280' (portrait), '1792x1024' (wide), "
                      "'1024x1792' (tall). Default: '1280x720'"),
        field("n_seconds", &T::n_seconds).describe("Video duration in seconds: 4, 8, or 12. Default: 4"));
    return record;
}

}  // namespace lumora::tools
