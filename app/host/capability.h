// The window's capability: which framework operations ("plugin:<plugin>|<operation>") the page may call, fixed
// when the program is built. Every operation is granted to the window labelled "main" only, and only to pages
// served from the program's own assets; the opener may open only mailto:, tel:, http: and https: addresses,
// none with a control character, and a mailto: address never with an attachment.
//
// Thread-safety: immutable tables and pure functions; call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::host {

// True when `key` (the full command name, "plugin:window|show") is granted to a window with `window_label`
// calling from a local page.
bool operation_granted(std::string_view key, std::string_view window_label, bool local_page);

// Number of granted operation keys (136).
std::size_t granted_operation_count();

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

// The address the opener hands to the desktop for `url`, or nothing when it is refused: outside the scope, or
// carrying a control character (C0, DEL or C1), which a desktop handler may take for the end of the address or
// the start of another argument. A mailto: address loses its "attach" and "attachment" fields (any case,
// percent-encoded or not), with which a mail program would attach one of the user's files unasked.
std::optional<std::string> opener_url_to_open(std::string_view url);

// Glob match where "*" stands for any run of characters (including none); every other character is literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lumora::host
