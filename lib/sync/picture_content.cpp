#include "sync/picture_content.h"

#include <fmt/format.h>

#include <array>

#include "core/concurrency/one_shot.h"
#include "core/text/case_mapping.h"
#include "log/logger.h"
#include "sync/file_content.h"
#include "sync/file_item.h"
#include "vision/image_description.h"

namespace lumora::sync {

namespace {

struct PictureMode {
    vision::VisionMode mode;
    std::string_view tag;
};

PictureMode picture_mode(const PictureSettings& settings) {
    using P = config::ImageCaptioningProvider;
    switch (settings.provider) {
        case P::None: break;
        case P::Mobilenet:
            if (settings.selected_mode && *settings.selected_mode == vision::VisionMode::MobileNet)
                return {vision::VisionMode::MobileNet, "vision_mobilenet"};
            break;
        case P::Gpt4oVision: return {vision::VisionMode::GPT4oVision, "vision_gpt4o"};
        case P::Phi3Vision: return {vision::VisionMode::Phi3Vision, "vision_phi3"};
    }
    return {vision::VisionMode::Basic, "vision_basic"};
}

PictureContent describe_now(const PictureSettings& settings, const std::filesystem::path& path,
                            const core::CancellationToken& cancel) {
    const auto [mode, tag] = picture_mode(settings);
    vision::CaptionInputs inputs{.mode = mode, .selected_mode = settings.selected_mode, .client = settings.client};
    if (!settings.model_name.empty()) inputs.model = settings.model_name;
    auto described = vision::generate_image_caption(path, inputs, settings.folders, cancel);
    if (!described) {
        log::warn("files_provider",
                  fmt::format("Vision processing failed for {}: {}", path_text(path), described.error().message()));
        return {std::nullopt, "vision_error"};
    }
    return {std::move(*described), std::string(tag)};
}

}  // namespace

bool is_picture_file(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 10> kPictures = {"jpg", "jpeg", "png", "gif",  "bmp",
                                                                   "webp", "svg", "ico", "tiff", "heic"};
    const auto ext = path.extension().string();
    if (ext.size() < 2) return false;
    const auto lower = core::to_lower(std::string_view(ext).substr(1));
    return std::find(kPictures.begin(), kPictures.end(), lower) != kPictures.end();
}

core::Result<PictureContent> describe_picture(const PictureSettings& settings, const std::filesystem::path& path,
                                              core::Executor* blocking_pool, const core::CancellationToken& cancel) {
    if (blocking_pool == nullptr) return describe_now(settings, path, cancel);
    auto [sender, receiver] = core::OneShot<PictureContent>::create();
    auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
    auto spawned = blocking_pool->spawn([shared_sender, settings, path, cancel] {
        if (shared_sender->is_closed()) return;  // the waiter gave up before the job started
        PictureContent content;
        try {
            content = describe_now(settings, path, cancel);
        } catch (const std::exception& e) {
            log::warn("files_provider", fmt::format("Vision processing failed for {}: {}", path_text(path), e.what()));
            content = {std::nullopt, "vision_error"};
        }
        (void)shared_sender->send(std::move(content));
    });
    if (!spawned) return core::fail("task failed: " + spawned.error().message());
    auto received = receiver.recv(cancel);
    if (!received) {
        if (cancel.is_cancelled()) return core::fail(core::Error(FileExtractionError::Cancelled, "cancelled"));
        return core::fail("task failed: " + received.error().message());
    }
    return std::move(*received);
}

}  // namespace lumora::sync
