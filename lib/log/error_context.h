// Context for failed file-system operations: a fixed English message in front of the operating system's error.
//
// A failure becomes a core::Error whose message is the given text and whose cause is the OS error, so the text
// answered to the front end is the message alone while `chain()` keeps the detail for the log. Success passes
// through untouched and allocates nothing.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/error.h"
#include "core/fs/os_error.h"

namespace lumora {

// The errno of an operating-system error, as an error domain: `error.has_domain<OsError>()`, then
// `static_cast<int>(error.code<OsError>())`. The core file helpers report the same domain.
using OsError = core::OsError;

// An OS error as a core::Error: "No such file or directory (os error 2)".
core::Error os_error(std::error_code code);

core::Result<void> io_result_context(std::error_code outcome, std::string_view message);
core::Result<void> io_result_context(core::Result<void> outcome, std::string_view message);

core::Result<std::filesystem::path> path_result_context(std::expected<std::filesystem::path, std::error_code> outcome,
                                                        std::string_view message);
core::Result<std::filesystem::path> path_result_context(core::Result<std::filesystem::path> outcome,
                                                        std::string_view message);

}  // namespace lumora
