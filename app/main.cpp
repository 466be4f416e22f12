// Program entry: the start-up steps (the `--init` wipe when asked for, then the set-up hook), then the shutdown
// work. Without a window the program ends once start-up has run; a failed wipe or core start-up ends it with 1.
#include <string_view>
#include <vector>

#include "core/concurrency/task_pool.h"
#include "log/folders.h"
#include "log/logger.h"
#include "startup/run_startup.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    const lumora::Folders folders = lumora::Folders::from_environment();
    lumora::log::init_logger(folders);
    // Background work runs here; the pool is never destroyed, so work the exit does not wait for cannot hold it.
    auto* pool = new core::TaskPool();
    auto shell = lumora::app::run_startup(args, folders, *pool, std::make_shared<lumora::app::NoWindowEvents>());
    if (!shell) return 1;
    (*shell)->on_exit();
    return 0;
}
