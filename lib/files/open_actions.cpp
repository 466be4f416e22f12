/*
 * Decides whether a path or address may go to the desktop, then passes it to the DesktopOpener and
 * puts the command's prefix before any error. The two refusal functions return a reason, or
 * nothing when the request may proceed, and the opening functions ask them before they touch the
 * opener. File checks read the name, the permission bits and, for executable files, the first
 * bytes; address checks work on the text alone. Nothing is kept between calls.
 */
#include "files/open_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/text/case_mapping.h"
#include "log/logger.h"

namespace lumora::files {

namespace {

constexpr std::string_view kOpenActionsModule = "file_operations";

// Compares the last 8 bytes of the name instead of using path::extension(), which is empty for a
// file named just ".desktop"; that name has size 8 and counts as a launcher here.
bool is_launcher_name(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    return name.size() >= 8 && core::to_lower(std::string_view(name).substr(name.size() - 8)) == ".desktop";
}

// ELF binaries, scripts with an interpreter line, and the usual names of self-running packages.
bool looks_like_program(const std::filesystem::path& path) {
    // The extension is tested first, so a file with one of these names counts as a program without
    // being read.
    const std::string ext = core::to_lower(path.extension().native());
    if (ext == ".sh" || ext == ".run" || ext == ".bin" || ext == ".appimage" || ext == ".py" || ext == ".pl" ||
        ext == ".bash" || ext == ".exe" || ext == ".jar")
        return true;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    const auto n = in.gcount();
    // A file shorter than 4 bytes also puts the stream in a failed state, so the byte count tells
    // the cases apart: 3 bytes read go on to the checks below, while 0 bytes, from an empty file
    // or one that cannot be opened, count as a program.
    if (!in && n == 0) return true;  // unreadable: not opened on a guess
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    return n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

// With home "/home/u", "~/docs/a.txt" loses its first two characters and becomes
// "/home/u/docs/a.txt". An empty home is treated like an unknown one.
std::string expand_home_prefix(std::string_view path, const std::optional<std::string>& home) {
    if (!path.starts_with("~/") || !home || home->empty()) return std::string(path);
    std::filesystem::path joined = std::filesystem::path(*home) / std::string(path.substr(2));
    return joined.native();
}

std::optional<std::string> refusal_to_open(const std::filesystem::path& path) {
    std::error_code ec;
    // Resolves links, so a link named "notes" that leads to "x.desktop" is refused as well. If
    // resolving fails, only the name as given is judged.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (is_launcher_name(path) || (!ec && is_launcher_name(resolved)))
        return "no se abren lanzadores de aplicaciones (.desktop)";
    // status() follows links, so the permissions are those of the target. Folders normally carry
    // execute bits too, and the regular-file test lets them through. A missing path gives no
    // refusal; open_file reports it afterwards.
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::is_regular_file(status)) {
        using std::filesystem::perms;
        const perms mode = status.permissions();
        // A document on a drive that marks every file executable (FAT, NTFS) still opens; a program does not:
        // a binary, a script with an interpreter line, or an executable of a launcher format.
        if ((mode & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none &&
            looks_like_program(path))
            return "no se abren archivos ejecutables";
    }
    return std::nullopt;
}

std::optional<std::string> refusal_of_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return "not an absolute web address";
    const std::string scheme = core::to_lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return "only http and https addresses are opened";
    // Guarantees that two slashes follow the colon, which keeps the substr(colon + 3) below within
    // the text.
    if (!url.substr(colon + 1).starts_with("//")) return "not an absolute web address";
    const bool bad_char = std::any_of(url.begin(), url.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // non-ASCII letter would be refused as a control character.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
    if (bad_char) return "the address holds white space or control characters";
    const std::string_view rest = url.substr(colon + 3);
    const std::size_t host_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, host_end);
    // Drops user information before looking for the host: "user@host:8080" leaves "host:8080",
    // while "user@" leaves nothing and ":80" starts with the port, so both of these are refused.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty() || authority.front() == ':') return "the address has no host";
    return std::nullopt;
}

core::Result<void> open_file(DesktopOpener& opener, const std::filesystem::path& path, std::string_view error_prefix) {
    if (auto refusal = refusal_to_open(path)) return core::fail(fmt::format("{}{}", error_prefix, *refusal));
    // An indexed file whose folder is away (its disk not connected) keeps its row: opening it says why it cannot.
    std::error_code missing;
    (void)std::filesystem::symlink_status(path, missing);
    // Only these two errors mean that nothing is there. Others, such as denied access, go on to
    // the opener, whose own message is then returned. A dangling link exists as an entry and
    // passes this test too.
    if (missing == std::errc::no_such_file_or_directory || missing == std::errc::not_a_directory) {
        return core::fail(fmt::format("{}el archivo no está: se borró, se movió o su disco no está conectado", error_prefix));
    }
    auto opened = opener.open_path(path);
    if (!opened) return core::fail(fmt::format("{}{}", error_prefix, opened.error().message()));
    return {};
}

core::Result<void> reveal_file(DesktopOpener& opener, const std::filesystem::path& path) {
    auto shown = opener.show_item(path);
    if (shown) return {};
    log::debug(kOpenActionsModule, fmt::format("The file manager did not show the item ({}); opening its folder",
                                    shown.error().message()));
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "a.txt" has an empty parent path, so the current folder is opened.
    if (folder.empty()) folder = ".";
    auto opened = opener.open_path(folder);
    if (!opened) return core::fail(fmt::format("Failed to reveal file: {}", opened.error().message()));
    return {};
}

core::Result<void> open_url_in_browser(DesktopOpener& opener, std::string_view url) {
    log::info(kOpenActionsModule, fmt::format("Opening URL in browser: {}", url));
    if (auto refusal = refusal_of_url(url)) return core::fail(fmt::format("Failed to open URL: {}", *refusal));
    auto opened = opener.open_url(std::string(url));
    if (!opened) {
        log::error(kOpenActionsModule, fmt::format("Failed to open URL: {}", opened.error().message()));
        return core::fail(fmt::format("Failed to open URL: {}", opened.error().message()));
    }
    return {};
}

}  // namespace lumora::files
