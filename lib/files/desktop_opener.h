// DesktopOpener: the door to the user's desktop for handing something to another program — open a file or folder
// with its default application, open a web address in the default browser, show an item selected in the file
// manager. The system opener goes through GIO (default handlers launched with an argument vector, never a shell;
// the file manager's org.freedesktop.FileManager1 D-Bus interface); tests give a recorder instead.
//
// Thread-safety: implementations may be called from any thread at once.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace lumora::files {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Opens a local file or folder with the desktop's default application; returns once it is launched.
    virtual core::Result<void> open_path(const std::filesystem::path& path) = 0;
    // Opens an address (already checked by the caller) in the default browser.
    virtual core::Result<void> open_url(const std::string& url) = 0;
    // Asks the file manager to show `path` selected in its folder; an error when no file manager answers.
    virtual core::Result<void> show_item(const std::filesystem::path& path) = 0;
};

// A GIO launch context for a program launched for the user: its environment is the program's less the program's
// own variables (core/fs/spawn_process.h), marked as opened for the user so that it outlives the program
// (core/fs/child_group_guard.h). The caller releases it with g_object_unref.
GAppLaunchContext* launch_context_without_own_variables();

// The desktop's own opener (process-wide, stateless).
DesktopOpener& system_desktop_opener();

}  // namespace lumora::files
