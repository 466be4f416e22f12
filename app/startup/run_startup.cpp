#include "startup/run_startup.h"

#include <cstdio>
#include <cstdlib>

#include "log/folders.h"
#include "python/python_setup.h"
#include "startup/external_server_services.h"
#include "startup/init_wipe.h"

namespace lumora::app {

std::string_view build_version() { return LUMORA_VERSION; }

bool run_init_step(std::span<const std::string_view> args, const Folders& folders,
                   const InstanceProbe& another_instance_running) {
    if (!has_init_flag(args)) return true;
    std::puts("Starting in initialization mode (--init flag detected)");
    std::fflush(stdout);
    return run_init_wipe(folders, stdout, stderr, another_instance_running);
}

core::Result<std::unique_ptr<Shell>> start_shell(const Folders& folders, core::Executor& executor,
                                                 std::shared_ptr<core::EventSink> events, std::FILE* out) {
    StartupOptions options;
    options.folders = &folders;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') options.home = home;
    options.events = std::move(events);
    options.executor = &executor;
    options.app_version = std::string(build_version());
    options.services.setup_python_runtime = [folders] {
        return python::setup_python_runtime(
            python::SetupFolders{.resources_dir = folders.resources_dir(), .data_dir = folders.app_data_dir()});
    };
    add_external_server_services(options.services, folders, options.app_version);
    options.out = out;
    return setup_app(std::move(options));
}

}  // namespace lumora::app
