#include "startup/run_startup.h"

#include <cstdio>
#include <cstdlib>

#include "log/folders.h"
#include "startup/init_wipe.h"

namespace lumora::app {

core::Result<std::unique_ptr<Shell>> run_startup(std::span<const std::string_view> args, const Folders& folders,
                                                 core::Executor& executor, std::shared_ptr<core::EventSink> events) {
    if (has_init_flag(args)) {
        std::puts("Starting in initialization mode (--init flag detected)");
        std::fflush(stdout);
        if (!run_init_wipe(folders, stdout, stderr)) return core::fail("Failed to clear application data");
    }
    StartupOptions options;
    options.folders = &folders;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') options.home = home;
    options.events = std::move(events);
    options.executor = &executor;
    options.app_version = LUMORA_VERSION;
    return setup_app(std::move(options));
}

}  // namespace lumora::app
