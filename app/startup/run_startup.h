// The program's start-up as the entry point runs it: the `--init` wipe before anything else, then the set-up hook
// with the services that are part of this build, once the desktop's event loop is about to run.
// Thread-safety: call both on the main thread; the forwarder may be used from any thread.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "startup/init_wipe.h"
#include "startup/setup_app.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

// Window events from the back end to the desktop's event hub while one is attached; dropped otherwise (before the
// window exists and after it is gone), so a late background task never reaches a destroyed hub.
class WindowEventForwarder final : public core::EventSink {
public:
    void attach(core::EventSink* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }
    void emit(std::string_view event, const core::Json& payload) override {
        std::lock_guard lock(mutex_);
        if (target_ != nullptr) target_->emit(event, payload);
    }

private:
    std::mutex mutex_;
    core::EventSink* target_ = nullptr;
};

// Scans `args` for "--init" (printing the banner) and wipes when asked, unless `another_instance_running` says an
// instance runs. False when the program must end with status 1 (the message is printed).
bool run_init_step(std::span<const std::string_view> args, const Folders& folders,
                   const InstanceProbe& another_instance_running);

// The build's version (the project's): the one telemetry reports as "app_version" and the window shows.
std::string_view build_version();

// Runs the set-up hook, its progress lines going to `out`. Fails when the program must end with status 1 (the
// message is printed).
core::Result<std::unique_ptr<Shell>> start_shell(const Folders& folders, core::Executor& executor,
                                                 std::shared_ptr<core::EventSink> events, std::FILE* out = stdout);

}  // namespace lumora::app
