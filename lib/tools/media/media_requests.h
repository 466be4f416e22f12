// The argument types of the image and video tools.
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/request_record.h"

namespace lumora::tools {

struct GenerateImageRequest {
    std::string prompt;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::uint8_t> n;
    std::optional<std::string> background;
    std::optional<std::string> output_format;
};

struct EditImageRequest {
    std::string prompt;
    std::string image_path;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::string> output_format;
};

struct GenerateVideoRequest {
    std::string prompt;
    std::optional<std::string> size;
    std::optional<std::uint8_t> n_seconds;
};

LUMORA_TOOLS_RECORD(GenerateImageRequest)
LUMORA_TOOLS_RECORD(EditImageRequest)
LUMORA_TOOLS_RECORD(GenerateVideoRequest)

}  // namespace lumora::tools
