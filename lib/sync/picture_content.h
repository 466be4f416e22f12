// The picture road of the local-files source: a picture file gets a Markdown description (vision/
// image_description.h) as its text excerpt instead of extracted text. Which description, and the excerpt method
// tag, follow the configured captioning provider; the tag says what was asked for, not which engine answered.
//
// Thread-safety: the settings are immutable once built; any number of descriptions may run at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "llm/chat_completions_api.h"
#include "log/folders.h"
#include "vision/vision_mode.h"

namespace lumora::sync {

struct PictureSettings {
    // What `select_vision_mode` found when the source was built (MobileNet or Basic).
    std::shared_ptr<const vision::VisionMode> selected_mode;
    config::ImageCaptioningProvider provider = config::ImageCaptioningProvider::None;
    std::string model_name;                                  // sent only when not empty
    std::shared_ptr<const llm::ChatCompletionsApi> client;   // the cloud connection, when there is one
    Folders folders{Folders::Environment{}};                 // where the local model files are
};

// Builds a run's picture settings from the configuration of that moment; set by the program at start-up.
using PictureSetup = std::function<PictureSettings(const config::AppConfig& config)>;

// jpg, jpeg, png, gif, bmp, webp, svg, ico, tiff, heic, without regard to case.
bool is_picture_file(const std::filesystem::path& path);

struct PictureContent {
    std::optional<std::string> text;  // absent when the picture could not be opened
    std::string method;               // "vision_basic", "vision_mobilenet", "vision_gpt4o", "vision_phi3", "vision_error"
};

// Describes the picture on `blocking_pool` (inline when absent) and waits for it or for `cancel` ("cancelled").
// A picture that cannot be opened is not an error: it gives no text, the method "vision_error" and a WARN line.
core::Result<PictureContent> describe_picture(const PictureSettings& settings, const std::filesystem::path& path,
                                              core::Executor* blocking_pool, const core::CancellationToken& cancel);

}  // namespace lumora::sync
