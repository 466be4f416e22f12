// Desktop services behind the dialog, opener and notification operations: GTK file choosers and message boxes,
// GIO's default handlers for addresses and folders, libnotify notifications.
//
// Thread-safety: GTK main thread only.
#pragma once

#include <string>
#include <string_view>

#include "host/ipc_types.h"

typedef struct _GtkWindow GtkWindow;

namespace lumora::host {

// plugin:dialog|open ({multiple, directory, title, defaultPath, filters:[{name, extensions}]}: a path, a list of
// paths, or null when cancelled), save (a path or null) and message (true once closed). False for others.
bool run_dialog(GtkWindow* parent, std::string_view operation, const core::Json& options, ReplyFn reply);

// plugin:opener|open_url {url} (scope checked by the caller) and reveal_item_in_dir {path}. False for others.
bool run_opener(std::string_view operation, const core::Json& args, ReplyFn reply);

// One desktop notification.
IpcReply show_notification(const std::string& title, const std::string& body);

}  // namespace lumora::host
