// Installation of the three kinds of plugin: a remote server is only recorded, a Python package is installed as a
// `uv` tool (pinned to one version), an archive is downloaded, checked against its SHA-256, unpacked and its
// executable put at plugins/<id>/<binary_name>.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/codec/sha256.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "plugins/executable_lookup.h"
#include "plugins/plugin_archive.h"
#include "plugins/plugin_error.h"
#include "plugins/plugin_manager.h"
#include "python/child_process.h"

namespace lumora::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallModule = "plugin_manager";

core::Error plugin_install_fs_error(const std::error_code& code) {
    return make_error(PluginError::Io, core::os_error(code.value()).message());
}

// "name==version" with both parts present and nothing else that would widen it.
bool plugin_install_is_pinned(std::string_view requirement) {
    const auto at = requirement.find("==");
    if (at == std::string_view::npos || at == 0 || at + 2 >= requirement.size()) return false;
    const std::string_view version = requirement.substr(at + 2);
    return version.find_first_of("=<>!~*,; ") == std::string_view::npos &&
           requirement.substr(0, at).find_first_of("=<>!~*,; @") == std::string_view::npos;
}

bool plugin_install_is_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The file's SHA-256 in lower-case hexadecimal, read in pieces.
core::Result<std::string> plugin_install_file_sha256(const fs::path& file) {
    // The downloaded file of our own: never read through a link, never blocking on a FIFO put in its place.
    core::UniqueFd in = TRY(core::open_own_file_for_reading(file));
    core::Sha256 hasher;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(core::os_error(errno));
        }
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), std::size_t(got)));
    }
    const auto digest = hasher.finish();
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string plugin_install_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string plugin_install_now() {
    return core::format_rfc3339(std::chrono::system_clock::now(), core::SecondsDigits::Auto, false);
}

}  // namespace

core::Result<InstalledPlugin> PluginManager::install_plugin(std::string_view id,
                                                            const PluginDownloadProgressFn& on_progress,
                                                            const core::CancellationToken& token) {
    const PluginSpec* spec = TRY(find_plugin_spec(id));
    if (spec->coming_soon) return core::fail(make_error(PluginError::NotAvailable, id));
    if (get_installed(id)) return core::fail(make_error(PluginError::AlreadyInstalled, id));
    {
        std::lock_guard lock(installing_lock_);
        if (!installing_.insert(std::string(id)).second) {
            return core::fail(make_error(PluginError::BeingInstalled, id));
        }
    }
    auto outcome = install_claimed(id, *spec, on_progress, token);
    std::lock_guard lock(installing_lock_);
    installing_.erase(std::string(id));
    return outcome;
}

core::Result<InstalledPlugin> PluginManager::install_claimed(std::string_view id, const PluginSpec& spec,
                                                             const PluginDownloadProgressFn& on_progress,
                                                             const core::CancellationToken& token) {
    // Installed meanwhile by an installation that finished between the first check and the claim.
    if (get_installed(id)) return core::fail(make_error(PluginError::AlreadyInstalled, id));
    std::string binary_path;
    switch (spec.install_kind) {
        case InstallKind::Remote:
            log::info(kInstallModule, fmt::format("Registering remote server plugin '{}'", id));
            break;
        case InstallKind::PythonPackage: binary_path = TRY(install_python_package(spec, token)); break;
        case InstallKind::Archive: binary_path = TRY(install_archive(spec, on_progress, token)); break;
    }
    InstalledPlugin record;
    record.id = std::string(id);
    record.installed_version = spec.version;
    record.binary_path = std::move(binary_path);
    record.enabled = false;
    record.installed_at = plugin_install_now();
    {
        std::unique_lock lock(state_lock_);
        state_.plugins.insert_or_assign(record.id, record);
    }
    TRY(save_state());
    log::info(kInstallModule, fmt::format("Plugin '{}' v{} installed successfully", id, spec.version));
    return record;
}

core::Result<std::string> PluginManager::install_python_package(const PluginSpec& spec,
                                                                const core::CancellationToken& token) {
    const std::string path_value = environment_variable("PATH").value_or("");
    const auto uvx = find_executable_on_path("uvx", path_value);
    if (!uvx) return core::fail(make_error(PluginError::RuntimeNotFound, "uvx (from uv)", spec.id));
    if (spec.args_template.empty()) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id, "No package name in args_template"));
    }
    const std::string& package = spec.args_template.front();
    // Code from a package index runs later with the user's rights: only the exact version the catalogue names.
    if (!plugin_install_is_pinned(package)) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id,
                                     fmt::format("Package '{}' is not pinned to one version (name==version)", package)));
    }
    const std::string uvx_text = core::repair_utf8(uvx->string());
    log::info(kInstallModule, fmt::format("Installing Python plugin '{}' (package: {}, runtime: {})", spec.id, package,
                                          uvx_text));
    const auto uv = find_executable_on_path("uv", path_value);
    if (!uv) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id,
                                     fmt::format("Failed to run 'uv tool install': {}", core::os_error(ENOENT).message())));
    }
    python::ChildSpec child{.program = *uv,
                            .arguments = {"tool", "install", package},
                            .environment = uv_environment(),
                            .input = std::nullopt,
                            .time_limit = options_.uv_limit};
    auto ran = python::run_child(child, token);
    if (!ran) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id,
                                     fmt::format("Failed to run 'uv tool install': {}", ran.error().message())));
    }
    if (ran->end != python::ChildEnd::Exited || ran->exit_code != 0) {
        std::string detail = std::string(core::trim(core::repair_utf8(ran->errors)));
        if (ran->end == python::ChildEnd::TimedOut) detail = "timed out";
        if (ran->end == python::ChildEnd::Cancelled) detail = "cancelled";
        return core::fail(make_error(PluginError::DownloadFailed, spec.id,
                                     fmt::format("uv tool install failed: {}", detail)));
    }
    log::info(kInstallModule, fmt::format("Python package '{}' pre-installed via uv", package));
    return uvx_text;
}

core::Result<std::string> PluginManager::install_archive(const PluginSpec& spec,
                                                         const PluginDownloadProgressFn& on_progress,
                                                         const core::CancellationToken& token) {
    const std::string platform(current_platform());
    const auto binary = spec.binaries.find(platform);
    if (binary == spec.binaries.end()) {
        return core::fail(make_error(PluginError::NoBinaryForPlatform, platform, spec.id));
    }
    const PlatformBinary& file = binary->second;
    if (!options_.download) return core::fail(make_error(PluginError::DownloadsUnavailable));
    if (!plugin_install_is_sha256(file.sha256)) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id, "the catalogue's SHA-256 is not valid"));
    }
    // The executable's name must stay a plain name inside the plugin folder.
    if (file.binary_name.empty() || file.binary_name == "." || file.binary_name == ".." ||
        file.binary_name.find('/') != std::string::npos) {
        return core::fail(make_error(PluginError::DownloadFailed, spec.id, "invalid binary name"));
    }
    const fs::path folder = plugins_dir_ / spec.id;
    std::error_code code;
    if (auto made = core::make_own_folder(options_.data_dir, folder); !made)
        return core::fail(make_error(PluginError::Io, made.error().message()));
    const fs::path target = folder / file.binary_name;
    log::info(kInstallModule, fmt::format("Installing plugin '{}' for platform '{}'", spec.id, platform));
    fs::path destination = target;
    if (file.archive_type) {
        destination = folder / (spec.id + (*file.archive_type == ArchiveType::Zip ? ".zip" : ".tar.gz"));
    }
    auto downloaded = options_.download(file.url, destination, file.sha256, on_progress, token);
    if (!downloaded) return core::fail(make_error(PluginError::DownloadFailed, spec.id, downloaded.error().message()));
    // Checked here as well, whatever the download service did: nothing unverified is unpacked or run.
    auto digest = plugin_install_file_sha256(destination);
    if (!digest || *digest != plugin_install_lower(file.sha256)) {
        fs::remove(destination, code);
        return core::fail(make_error(PluginError::DownloadFailed, spec.id, "Checksum verification failed"));
    }
    if (file.archive_type) {
        TRY(extract_plugin_archive(spec.id, destination, folder, *file.archive_type));
        const fs::path found = TRY(find_plugin_binary(spec.id, folder, file.binary_name));
        // A link is replaced by the file it names, which must lie inside the plugin's folder (the unpacking keeps
        // links there; anything else is refused rather than moved in from outside).
        const fs::path real = fs::canonical(found, code);
        if (code) return core::fail(plugin_install_fs_error(code));
        const fs::path real_folder = fs::canonical(folder, code);
        if (code) return core::fail(plugin_install_fs_error(code));
        const fs::path inside = real.lexically_relative(real_folder);
        if (inside.empty() || *inside.begin() == ".." || !core::is_own_regular_file(real)) {
            return core::fail(make_error(PluginError::ExtractionFailed, spec.id,
                                         fmt::format("Binary '{}' not found after extraction", file.binary_name)));
        }
        if (!fs::equivalent(real, target, code)) {
            if (auto moved = core::rename_own_file(real, target); !moved)
                return core::fail(make_error(PluginError::Io, moved.error().message()));
        }
        fs::remove(destination, code);
    }
    // The program must be runnable by its owner; nothing else is granted.
    fs::permissions(target, fs::perms::owner_exec | fs::perms::owner_read, fs::perm_options::add, code);
    if (code) return core::fail(plugin_install_fs_error(code));
    return core::repair_utf8(target.string());
}

}  // namespace lumora::plugins
