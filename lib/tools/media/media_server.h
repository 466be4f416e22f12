// The image and video tool servers' side in the hub: image generation and editing (declared here, built with the
// media tools), the video generation they provide, the video tool's own handler, and the route tables of the
// three media tools.
//
// The image operations return the tool's result text (the tool error object on failure). `edit_image` checks the
// image path it is given before reading it. The video generation creates, waits for, downloads and saves a video
// and answers the saved files' paths or a failure text; it reports its stages through its own progress sink.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "tools/media/media_requests.h"
#include "tools/route_table.h"
#include "tools/tool_log.h"

namespace lumora::tools {

class ImageGenOperations {
public:
    virtual ~ImageGenOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string generate_image(const GenerateImageRequest&, const Token&) = 0;
    virtual std::string edit_image(const EditImageRequest&, const Token&) = 0;
};

// The creation request of a video.
struct VideoCreateBody {
    std::string model;
    std::string prompt;
    std::string size;
    std::string seconds;  // decimal text: "4", "8" or "12"
    bool operator==(const VideoCreateBody&) const = default;
};

// The saved videos' paths, or a failure text.
using VideoGenerationOutcome = std::variant<std::vector<std::string>, std::string>;

class VideoGeneration {
public:
    virtual ~VideoGeneration() = default;
    virtual VideoGenerationOutcome generate_video(const VideoCreateBody& body, const core::CancellationToken&) = 0;
};

// Settles size and duration, checks the size, runs the generation and builds the tool's result text. Logs under
// "videogen".
std::string handle_generate_video(VideoGeneration& generation, const GenerateVideoRequest& request,
                                  const core::CancellationToken& token, const ToolLog& log);

RouteTable imagegen_tool_schemas(std::shared_ptr<ImageGenOperations> operations);
RouteTable videogen_tool_schemas(std::shared_ptr<VideoGeneration> generation, ToolLog log);

}  // namespace lumora::tools
