// The program's start-up as the entry point runs it: the `--init` wipe when asked for, then the set-up hook with
// the services that are part of this build. The window (when there is one) opens after it.
// Thread-safety: call once, on the main thread, before other threads of the program run.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "startup/setup_app.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

// An event sink for a run without a window: events have nowhere to go and are dropped.
class NoWindowEvents final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

// Scans `args` for "--init" (printing the banner), wipes when asked, and runs the set-up hook. Fails when the
// program must end with status 1 (the wipe or the core start-up step failed; the message is already printed).
core::Result<std::unique_ptr<Shell>> run_startup(std::span<const std::string_view> args, const Folders& folders,
                                                 core::Executor& executor, std::shared_ptr<core::EventSink> events);

}  // namespace lumora::app
