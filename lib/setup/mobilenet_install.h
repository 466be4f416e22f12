// The first-run command that installs the image-classification model (MobileNet V3 small, ONNX) used to describe
// images without a cloud service. It reports progress 50 to the first-run screen, makes sure a usable model file
// is in the models folder (downloading it from the model hub when it is not), and reports 100 only once the file
// is really there: a failed download answers an error instead of a success.
//
// The file counts as usable when it holds at least 9 MiB, the rule every reader of the models folder applies.
// A download goes to a temporary file beside the target and is renamed into place only when complete, so an
// interrupted or short download never leaves a file that looks installed.
//
// The transfer goes through the shared download manager (one attempt, no resume: the temporary file is new).
//
// Thread-safety: may run on any thread; it blocks that thread for the download. Installs hold the MobileNet file
// lock (local_models/model_files.h), so a second one waits and then finds the model in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "config/endpoints.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"
#include "log/folders.h"

namespace lumora::setup {

inline constexpr std::string_view mobilenet_model_file_name = "mobilenet_v3_small.onnx";
inline constexpr std::uint64_t mobilenet_min_usable_bytes = 9ull * 1024 * 1024;

struct MobilenetInstallOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // A server that stops sending for this long fails the install instead of holding the first-run screen.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

// True when the models folder holds a regular file `mobilenet_v3_small.onnx` of at least 9 MiB.
bool mobilenet_model_usable(const Folders& folders);

// Makes sure a usable model file is in the models folder, downloading it from `endpoints.mobilenet_model_url`
// when it is not; answers the bytes downloaded (0 when a usable file was already there). Errors: the models
// folder's error, "Network error downloading model: …", "Failed to download model: HTTP 404 Not Found - Not
// Found", "Download incomplete: received 5.00MB, expected ~10MB", … An unusable file in place is replaced only by
// a complete download.
core::Result<std::uint64_t> ensure_mobilenet_model_file(const Folders& folders, const config::Endpoints& endpoints,
                                                        const core::CancellationToken& token,
                                                        const MobilenetInstallOptions& options = {});

// Emits progress 50, installs the file from `endpoints.mobilenet_model_url` unless a usable one is present, emits
// progress 100; answers JSON null. Error: "Failed to install mobilenet model: {}" with the reason (the models
// folder's error, "Network error downloading model: …", "Failed to download model: HTTP 404 Not Found - Not Found",
// "Download incomplete: received 5.00MB, expected ~10MB", …); no temporary file is left behind and no 100 event
// is sent.
core::Result<core::Json> install_mobilenet_model(const Folders& folders, core::EventSink& events,
                                                 const config::Endpoints& endpoints,
                                                 const core::CancellationToken& token = core::CancellationToken::never(),
                                                 const MobilenetInstallOptions& options = {});

}  // namespace lumora::setup
