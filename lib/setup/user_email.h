// The first-run command that records the user's e-mail address in `.user_email` of the configuration folder.
// The back-end client later sends that address as a request header, so an address holding control characters is
// refused here (a line break would inject a header); the address is personal data and never goes to the log.
//
// Thread-safety: may run on any thread; two concurrent calls race on the file and the last write wins.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "log/folders.h"

namespace lumora::setup {

// Name of the file, in the configuration folder, that holds the address exactly as given.
inline constexpr std::string_view user_email_file_name = ".user_email";

// The longest address taken, in bytes: 64 before the "@", the "@" and 255 for the domain.
inline constexpr std::size_t max_user_email_bytes = 320;

// True when `email` holds a C0 or C1 control character or DEL, or is not valid UTF-8.
bool email_has_control_characters(std::string_view email);

// Writes `email` (unchanged, no line end) as the whole content of `.user_email`; answers JSON null.
// Errors: the Spanish refusal of a control character, of bytes that are not UTF-8 or of an address longer than
// max_user_email_bytes (SetupError::InvalidEmail, nothing written), the configuration folder's own error, or "Failed to save user email" with the system's error
// as cause.
core::Result<core::Json> save_user_email(const Folders& folders, std::string_view email);

}  // namespace lumora::setup
