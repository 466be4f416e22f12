// The settings the image and video services are built with: the media deployment's address and key (from the
// program's endpoints and its protected store, never compiled in), where generated files go, which files
// `edit_image` may read, and the limits of the requests.
//
// Thread-safety: plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/concurrency/clock.h"
#include "core/json/json_fwd.h"
#include "paths/path_policy.h"

namespace lumora::media {

// Receives the video job's progress: tool name "generate_video", kind "progress", payload.
using ProgressSink = std::function<void(std::string_view tool, std::string_view kind, const core::Json& data)>;

struct ImageServiceOptions {
    std::string endpoint;  // base URL ending in "/openai/v1", no trailing "/"
    std::string api_key;   // sent as "api-key"; never logged
    std::filesystem::path output_dir;
    std::shared_ptr<const paths::PathPolicy> paths;  // which files edit_image may read; none = every path refused
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds total_timeout{180'000};
    std::size_t max_answer_bytes = std::size_t{64} << 20;
    std::uint64_t max_source_image_bytes = std::uint64_t{50} << 20;
};

struct VideoServiceOptions {
    std::string endpoint;
    std::string api_key;  // sent as a bearer token; never logged
    std::filesystem::path output_dir;
    ProgressSink progress;  // may be empty
    const core::Clock* clock = &core::system_clock();
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{660'000};
    // Polling starts at `poll_interval` and backs off by half again after each unchanged answer, up to
    // `max_poll_interval`; the job gives up once more than `time_limit` has passed since its creation.
    std::chrono::milliseconds poll_interval{5'000};
    std::chrono::milliseconds max_poll_interval{20'000};
    std::chrono::seconds time_limit{600};
    std::uint64_t max_video_bytes = std::uint64_t{2} << 30;
};

}  // namespace lumora::media
