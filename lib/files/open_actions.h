// Handing files and addresses to the desktop: open a file with its default application, show it selected in the
// file manager, open a web address in the browser. Every path is checked before anything is launched: executable
// files and desktop launchers (".desktop") are never opened, so a compromised page cannot start a program; only
// http and https addresses reach the browser.
// The error texts are the commands' own ("Failed to open file: {}", "Failed to reveal file: {}",
// "Failed to open URL: {}", "Failed to open file preview: {}", "Failed to open path: {}").
//
// Thread-safety: stateless; the opener carries its own rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "files/desktop_opener.h"

namespace lumora::files {

// "~/rest" joined onto `home`; any other text (a lone "~", "~user", "~\\") unchanged, as is every text when the
// home folder is unknown.
std::string expand_home_prefix(std::string_view path, const std::optional<std::string>& home);

// Why the desktop must not open `path`, or nothing when it may: an executable program (execute permission and an
// ELF header, an interpreter line or a program's extension), or a
// ".desktop" launcher (by its own name or the name of the file a link points to).
std::optional<std::string> refusal_to_open(const std::filesystem::path& path);

// Why `url` is not an address for the browser, or nothing: it must be an absolute http or https address (any
// letter case) with a host and no white space or control characters.
std::optional<std::string> refusal_of_url(std::string_view url);

// `error_prefix` is the command's own ("Failed to open file: ", "Failed to open file preview: ", …). A path with
// nothing there fails with "el archivo no está: se borró, se movió o su disco no está conectado".
core::Result<void> open_file(DesktopOpener& opener, const std::filesystem::path& path, std::string_view error_prefix);
// The file manager's view with the item selected; when no file manager answers, the folder holding it is opened.
core::Result<void> reveal_file(DesktopOpener& opener, const std::filesystem::path& path);
core::Result<void> open_url_in_browser(DesktopOpener& opener, std::string_view url);

}  // namespace lumora::files
