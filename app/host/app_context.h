// AppContext: the application's build-time settings, fixed when the program is built and read-only at run time:
// identity and package information, the single window's settings, the page's security settings, the updater's
// settings and the embedded front end. The desktop host creates its window from it.
//
// Thread-safety: an AppContext is immutable after `build_app_context`; share it freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/asset_set.h"

namespace lumora::host {

// The window "main". Sizes are logical pixels.
struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Lumora";
    double width = 1200, height = 700;
    double min_width = 900, min_height = 600;
    bool center = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = false;      // shown by the page once it has mounted
    bool decorations = false;  // the page draws its own title bar
    bool focus = true;
    bool drag_drop_enabled = true;
};

struct UpdaterSettings {
    // Deployment values (the update manifest and the key its packages are signed with); empty in a build that
    // names none.
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string windows_install_mode = "passive";
};

// The build's (the project's) version: the one the window shows and telemetry reports.
std::string_view build_version();

struct AppContext {
    std::string product_name = "Lumora";
    std::string version{build_version()};
    std::string identifier = "org.lumora.lumora";
    std::string package_authors = "Lumora Team";
    std::string package_description = "Lumora Desktop Application";
    std::string code_package_name = "lumora";
    WindowSettings window;
    // Folders whose files the page may display (see local_file_request.h), in the order they are granted.
    std::vector<std::string> local_file_scope = {"$APPDATA/**", "$DATA/Lumora/**", "$DESKTOP/**", "$DOCUMENT/**",
                                                 "$DOWNLOAD/**"};
    UpdaterSettings updater;
    const AssetSet* assets = nullptr;
};

// The context of this build, around the embedded front end. Cannot fail: every value is fixed data.
AppContext build_app_context(const AssetSet& assets);

}  // namespace lumora::host
