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
};

// Runs run_desktop on `product_dir` (on the X display named by DISPLAY); the first message dialog shown is read
// and closed. Gives up on the dialog after about twenty seconds.
StartFailureReport run_start_failure(const std::filesystem::path& product_dir);

}  // namespace host_tests
