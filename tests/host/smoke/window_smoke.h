// Drives the real desktop window (run_desktop with the fixture front end) on the X display named by DISPLAY,
// and reports what it saw. Kept apart from the test files so that only this library compiles against GTK.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host_tests {

struct WindowSmokeReport {
    int exit_code = -1;
    bool shown = false;              // the page asked for the window to be shown
    bool page_done = false;          // the caller's check of the page passed in time
    int width = 0, height = 0;       // the window's size once shown
    bool decorated = true;
    std::vector<int> icon_sizes;  // widths of the window's icon list
    bool hidden_after_close = false; // a close request hid the window
    bool forward_after_second_launch = false;
    bool forward_after_tray_new_chat = false;  // the page's check of "tray-new-chat" is the caller's
    bool exit_refused_without_quitting = false;
    std::size_t distinct_colours = 0;  // in the screenshot of the window's area
    bool page_background_seen = false; // the fixture page's background colour is on screen
    // The entries of each menu shown after a right-click on the page's text and then on its text field.
    std::vector<std::vector<std::string>> context_menus;
    std::string web_process_ftl;  // JSC_useFTLJIT in the web process's environment once the window was shown
    std::string failure;
};

// Runs the window until `page_done()` is true (polled on the main loop) or `timeout`, writes a screenshot of the
// screen to `screenshot`, right-clicks the page's text and its text field (closing any menu shown), asks the page (event "host-test-image" {name, path}) to show each of `images`, then
// checks close, second launch, the tray's "Nuevo Chat" (until `new_chat_seen()`), a refused exit, and quits
// through the tray's "Salir".
WindowSmokeReport run_window_smoke(const std::filesystem::path& product_dir, const std::filesystem::path& screenshot,
                                   std::function<bool()> page_done, std::function<bool()> new_chat_seen,
                                   std::vector<std::pair<std::string, std::filesystem::path>> images,
                                   std::chrono::seconds timeout);

}  // namespace host_tests
