// The web and media tools of the running program: web search and page reading (always offered, while the web
// switch is on), and image and video generation, offered only when the media deployment's address and key are
// both configured. The address comes from the program's endpoints, the key from the protected store in the
// product folder; neither is compiled in. Generated files go to the product folder's generated-media folders,
// which the chat shows and the path policy allows.
//
// Thread-safety: built once on the start-up thread; the services are shared afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/endpoints.h"
#include "core/event_sink.h"
#include "paths/path_policy.h"
#include "tools/internal_servers.h"
#include "web/web_search_config.h"

namespace lumora::app {

// Name of the file in the product folder that holds the media deployment's key, in the protected text form.
inline constexpr std::string_view kMediaKeyFile = "media_api.key";

// The media deployment's key read from `product_dir`: nullopt when the file is missing, empty or unreadable
// (logged without the value).
std::optional<std::string> read_media_api_key(const std::filesystem::path& product_dir);

struct MediaWebInputs {
    config::Endpoints endpoints;
    std::filesystem::path product_dir;  // "." when the product folder is unknown
    std::optional<std::string> media_api_key;
    std::shared_ptr<const paths::PathPolicy> paths;
    std::shared_ptr<core::EventSink> events;  // receives the video tool's "mcp-tool-progress"; may be null
    // Let page reading reach loopback addresses (set in test processes only).
    bool allow_loopback_pages = false;
};

// Fills the web, image and video handles; returns the shared web-search settings the remote configuration fills.
std::shared_ptr<web::WebSearchConfig> add_media_web_handles(tools::InternalServerHandles& handles,
                                                            const MediaWebInputs& inputs);

}  // namespace lumora::app
