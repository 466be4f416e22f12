// The `--init` reset: before anything else starts, the program deletes the database, config.json, the first-run
// markers, the logs and the model folders, in a fixed order, each only when present. Nothing else in the product
// folder is touched (plugins, other caches). The first deletion that fails stops the wipe: what is gone stays gone,
// later items stay as they are.
//
// The session log's folder is made again right after it is deleted, so the lines of the rest of the wipe and of the
// whole session that follows still reach the log (the logger opens its file per line but never makes its folder).
//
// A running instance keeps its database and settings open; this platform would let the wipe delete them from under
// it. So when one runs, the wipe stops at the database, deleting nothing, as the deletion of a file in use fails.
//
// Thread-safety: call on the main thread before any other thread of the program runs.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

enum class WipeError { DataDirUnavailable, DeleteFailed };

// True when one argument (the program path included) is exactly "--init".
bool has_init_flag(std::span<const std::string_view> args);

// Whether another instance of the program is running; unset means none.
using InstanceProbe = std::function<bool()>;

// Deletes the items of the wipe list (see above), logging each success (module "initialize") and printing the
// progress lines to `out`. The error's message is the failed step's fixed text ("Failed to get data directory",
// "Failed to delete database", … "Failed to delete CLIP models"), the system's error as its cause.
core::Result<void> clear_application_data(const Folders& folders, std::FILE* out,
                                          const InstanceProbe& another_instance_running = {});

// The whole `--init` step of the entry point: the banner lines, the wipe, and on failure "Failed to clear
// application data: {}" on `err`. Returns false when the program must end with status 1.
bool run_init_wipe(const Folders& folders, std::FILE* out, std::FILE* err,
                   const InstanceProbe& another_instance_running = {});

}  // namespace lumora::app
