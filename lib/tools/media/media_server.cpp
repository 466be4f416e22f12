/*
 * Turns a video request into a finished tool answer and registers the image and video tools in
 * route tables. A video call passes through size check, duration rounding and generation, and ends
 * as either a success object or a tool error text; both come back as plain strings, so the route
 * sees no difference between them. The image routes bind straight to their operations object,
 * while the video route goes through the handler here.
 */
#include "tools/media/media_server.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "tools/bind_operation.h"
#include "tools/tool_error.h"

namespace lumora::tools {
namespace {

constexpr std::string_view kDefaultVideoSize = "1280x720";
constexpr std::array<std::string_view, 4> kValidVideoSizes = {"720x1280", "1280x720", "1024x1792", "1792x1024"};
// Keep this ascending: nearest_duration relies on the order to settle ties.
constexpr std::array<int, 3> kVideoDurations = {4, 8, 12};
constexpr int kDefaultVideoSeconds = 4;
constexpr const char* kVideoModel = "sora-2";
constexpr const char* kVideoSuccessMessage =
    "Video generado exitosamente. El sistema lo incrusta automáticamente, no incluyas HTML ni enlaces en tu "
    "respuesta.";

// The allowed duration nearest to `wanted`; on a tie the smaller one.
int nearest_duration(int wanted) {
    // The strict comparison below replaces the choice only when a candidate is closer. For 6, both
    // 4 and 8 are 2 away, so 4 stays; for 7, 8 is 1 away against 3 and wins; 0 gives 4 and 255
    // gives 12.
    int chosen = kVideoDurations[0];
    for (int candidate : kVideoDurations)
        if (std::abs(candidate - wanted) < std::abs(chosen - wanted)) chosen = candidate;
    return chosen;
}

std::string video_success(const std::vector<std::string>& paths) {
    core::Json result = core::Json::object();
    result["type"] = "video_generation";
    result["success"] = true;
    // The count is taken from the list itself, so an empty list still yields a success object,
    // with count 0.
    result["count"] = static_cast<std::uint64_t>(paths.size());
    result["video_paths"] = paths;
    result["message"] = kVideoSuccessMessage;
    return core::json::write_sorted(result, core::json::Style::Pretty);
}

}  // namespace

std::string handle_generate_video(VideoGeneration& generation, const GenerateVideoRequest& request,
                                  const core::CancellationToken& token, const ToolLog& log) {
    // Only the log line gets the shortened prompt; the generation receives it whole.
    log("INFO", "videogen", "Generating video: " + std::string(core::cut_at_bytes(request.prompt, 100)));

    // The default applies only when the size is absent. An empty string counts as given and fails
    // the check below.
    const std::string size = request.size ? *request.size : std::string(kDefaultVideoSize);
    bool valid = false;
    // The match is exact, so "1280X720" or a size with a stray space is refused.
    for (auto candidate : kValidVideoSizes) valid = valid || candidate == size;
    if (!valid) {
        std::string sizes;
        for (auto candidate : kValidVideoSizes) {
            if (!sizes.empty()) sizes += ", ";
            sizes += candidate;
        }
        // This returns before the generation is called, and lists the accepted sizes so the model
        // can correct its next call.
        return tool_error_json("Invalid video size '" + size + "'. Valid sizes: " + sizes);
    }

    // Unlike the size, an odd duration is never refused but moved to the nearest allowed one: 10
    // becomes 8, as it lies equally far from 8 and 12.
    const int seconds = nearest_duration(request.n_seconds ? *request.n_seconds : kDefaultVideoSeconds);
    VideoCreateBody body{kVideoModel, request.prompt, size, std::to_string(seconds)};
    auto outcome = generation.generate_video(body, token);
    // get_if gives null when the outcome holds the failure text, which makes the std::get below
    // pick the alternative that is present.
    if (auto* paths = std::get_if<std::vector<std::string>>(&outcome)) return video_success(*paths);
    const std::string message = "Video generation failed: " + std::get<std::string>(outcome);
    log("ERROR", "videogen", message);
    return tool_error_json(message);
}

// Both routes are given the same operations object, so it must cope with simultaneous calls to its
// two methods.
RouteTable imagegen_tool_schemas(std::shared_ptr<ImageGenOperations> ops) {
    RouteTable table;
    table.add_tool_route(bind_route(
        "generate_image",
        "Generate images from a text description using gpt-image-1. The generated image is embedded by the system "
        "automatically — do NOT output any markdown image syntax, HTML tags, image links, or file paths in your "
        "response. Simply confirm that the image was generated successfully.",
        ops, &ImageGenOperations::generate_image));
    table.add_tool_route(bind_route(
        "edit_image",
        "Edit an existing image based on text instructions using gpt-image-1. Provide the file path of the image to "
        "edit and describe the changes. The edited image is embedded by the system automatically — do NOT output any "
        "markdown image syntax, HTML tags, image links, or file paths in your response. Simply confirm that the "
        "image was edited successfully.",
        ops, &ImageGenOperations::edit_image));
    return table;
}

RouteTable videogen_tool_schemas(std::shared_ptr<VideoGeneration> generation, ToolLog log) {
    RouteTable table;
    table.add_tool_route(request_route<GenerateVideoRequest>(
        "generate_video",
        "Generate a short video (4, 8, or 12 seconds) from a text description using Sora 2. Video generation takes "
        "1-5 minutes. The video is embedded by the system automatically — do NOT output any HTML tags, video links, "
        "or file paths in your response. Simply confirm that the video was generated successfully.",
        [generation, log = std::move(log)](const GenerateVideoRequest& request, const core::CancellationToken& token) {
            // The lambda owns a share of the generation, so the reference passed here stays valid
            // for as long as the route exists.
            return handle_generate_video(*generation, request, token, log);
        }));
    return table;
}

}  // namespace lumora::tools
