#include "startup/media_web_services.h"

#include <fmt/format.h>

#include "config/data_protector.h"
#include "core/fs/own_file.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "media/image_service.h"
#include "media/video_service.h"
#include "startup/startup_steps.h"
#include "web/web_service.h"

namespace lumora::app {
namespace {

}  // namespace

std::optional<std::string> read_media_api_key(const std::filesystem::path& product_dir) {
    const auto path = product_dir / kMediaKeyFile;
    auto content = core::read_own_file_if_present(path);
    if (!content) log::warn(startup_log_module, fmt::format("Media API key not loaded: {}", content.error().message()));
    if (!content || !*content) return std::nullopt;
    const std::string stored(core::trim(**content));
    if (stored.empty()) return std::nullopt;
    auto protector = config::DataProtector::open_in(product_dir);
    if (!protector) {
        log::error(startup_log_module, fmt::format("Media API key not loaded: {}", protector.error().message()));
        return std::nullopt;
    }
    auto key = protector->unprotect(stored);
    if (!key || key->empty()) {
        log::error(startup_log_module, "Media API key not loaded: the stored value cannot be read");
        return std::nullopt;
    }
    return std::move(*key);
}

std::shared_ptr<web::WebSearchConfig> add_media_web_handles(tools::InternalServerHandles& handles,
                                                            const MediaWebInputs& inputs) {
    auto web_search = std::make_shared<web::WebSearchConfig>();
    web::WebServiceOptions web;
    web.config = web_search;
    web.duckduckgo_url = inputs.endpoints.duckduckgo_url;
    web.brave_search_url = inputs.endpoints.brave_search_url;
    web.allow_loopback_pages = inputs.allow_loopback_pages;
    handles.websearch = std::make_shared<web::WebService>(std::move(web));

    const bool media = !inputs.endpoints.media_api_url.empty() && inputs.media_api_key && !inputs.media_api_key->empty();
    log::info(startup_log_module, fmt::format("Media tools: {}", media ? "enabled" : "disabled (no media endpoint or key)"));
    if (!media) return web_search;
    std::string endpoint = inputs.endpoints.media_api_url;
    while (endpoint.ends_with('/')) endpoint.pop_back();

    media::ImageServiceOptions images;
    images.endpoint = endpoint;
    images.api_key = *inputs.media_api_key;
    images.output_dir = inputs.product_dir;
    images.paths = inputs.paths;
    handles.imagegen = std::make_shared<media::ImageService>(std::move(images));

    media::VideoServiceOptions videos;
    videos.endpoint = endpoint;
    videos.api_key = *inputs.media_api_key;
    videos.output_dir = inputs.product_dir;
    if (inputs.events) videos.progress = make_tool_progress_sink(inputs.events);
    handles.videogen = std::make_shared<media::VideoService>(std::move(videos));
    return web_search;
}

}  // namespace lumora::app
