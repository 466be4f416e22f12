// DownloadStatus: the answer of a successful install or delete command of a local component, and LocalModelInfo,
// one row of the local model catalogue, with their JSON forms (keys in declaration order).
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_fwd.h"
#include "core/json/record.h"

namespace lumora::local_models {

struct DownloadStatus {
    bool success = true;
    std::string message;                  // a short English text, e.g. "Model already installed"
    std::optional<std::string> location;  // the installed file or folder, or null
};
const core::json::Record<DownloadStatus>& json_record(core::json::Tag<DownloadStatus>);

struct LocalModelInfo {
    std::string name;
    std::string variant;  // the key `delete_model` takes
    std::uint32_t size_mb = 0;
    bool installed = false;
    std::optional<std::string> location;
    std::string description;  // Spanish, shown by the front end
    bool downloadable = false;
};
const core::json::Record<LocalModelInfo>& json_record(core::json::Tag<LocalModelInfo>);

}  // namespace lumora::local_models
