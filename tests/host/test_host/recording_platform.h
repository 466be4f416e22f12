// RecordingPlatform: the test host's stand-in for the desktop. Window, dialog, opener, notification, clipboard
// and process operations are recorded and answered without touching the machine (dialogs answer "cancelled").
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/ipc_types.h"

namespace lumora::test_host {

struct RecordedOperation {
    std::string plugin;
    std::string operation;
    std::string args;  // JSON text
};

class RecordingPlatform final : public host::PlatformOperations {
public:
    bool call(std::string_view plugin, std::string_view operation, const core::Json& args,
              host::ReplyFn reply) override;

    std::vector<RecordedOperation> operations() const;
    // The recorded operations as a JSON array text [{"plugin","operation","args"}].
    std::string operations_text() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedOperation> operations_;
    bool maximized_ = false;
};

}  // namespace lumora::test_host
