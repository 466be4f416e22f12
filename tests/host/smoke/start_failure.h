// Starts the real desktop on a product folder where it cannot start, and reads the dialog that says so.
#pragma once

#include <filesystem>
#include <string>

namespace host_tests {

struct StartFailureReport {
    int exit_code = -1;
    bool dialog_shown = false;
    std::string title, text, secondary_text;
    std::string close_label;  // the label of the button that closes it
    bool other_window_shown = false;
    bool backend_started = false;  // with_backend: the start went on (no dialog is waited for then)  // a window besides the dialog was mapped while the dialog was up
};

// Runs run_desktop on `product_dir` (on the X display named by DISPLAY); the first message dialog shown is read,
// watched for a second and a half (no other window may come up over it) and closed. Gives up on the dialog after
// about twenty seconds. `with_backend`: the program's back end starts as the program starts it, on the folders
// of the environment (APPDATA must name the folder holding `product_dir`).
StartFailureReport run_start_failure(const std::filesystem::path& product_dir, bool with_backend = false);

}  // namespace host_tests
