// The Spanish HTML pages the loopback sign-in callback answers the browser with: success, identity-platform error
// (code and description HTML-escaped), unexpected callback (no code and no error) and missing parameters.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumora::auth {

std::string success_page();
std::string error_page(std::string_view error_code, std::string_view description);
std::string unexpected_callback_page();
std::string missing_parameters_page();

// "&", "<", ">", '"' and "'" as character references.
std::string escape_html(std::string_view text);

}  // namespace lumora::auth
