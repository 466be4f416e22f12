// What the dialog that ends a failed start says: one Spanish sentence for what stopped the start, with the path at
// fault and what the user can do, never the library's English text (that goes to the log).
//
// Thread-safety: safe from any thread (it looks only at whether the data folder is a folder).
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace lumora::app {

// The dialog's text for the start-up error `error` (from start_backend) over the data folder `data_dir`.
std::string start_failure_text(const core::Error& error, const std::filesystem::path& data_dir);

}  // namespace lumora::app
