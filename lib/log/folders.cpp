#include "log/folders.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/text/debug_quote.h"
#include "core/text/utf8.h"
#include "log/error_context.h"
#include "log/logger.h"

namespace lumora {
namespace {

constexpr const char* product_folder_name = "lumora";

std::optional<std::string> read_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

// XDG_DATA_HOME counts only when it is an absolute path; otherwise the default below HOME applies.
core::Result<std::filesystem::path> known_data_root(const Folders::Environment& env) {
    if (env.xdg_data_home && !env.xdg_data_home->empty() && std::filesystem::path(*env.xdg_data_home).is_absolute())
        return std::filesystem::path(*env.xdg_data_home);
    if (env.home && !env.home->empty()) return std::filesystem::path(*env.home) / ".local" / "share";
    return core::fail(FolderError::EnvironmentMissing, "environment variable not found");
}

core::Result<std::filesystem::path> resolve_product_dir(const Folders::Environment& env) {
    if (env.appdata) {
        if (!core::is_valid_utf8(*env.appdata))
            // The value in its quoted debug form: escapes kept, each stray byte shown as \xNN.
            return core::fail(FolderError::EnvironmentNotUnicode,
                              fmt::format("environment variable was not valid unicode: {}",
                                          core::debug_quote(*env.appdata)));
        // An empty value is kept as the spelling of the current folder: the result is the relative "lumora".
        return std::filesystem::path(*env.appdata) / product_folder_name;
    }
    auto root = known_data_root(env);
    if (!root) return core::fail(std::move(root.error()));
    return *root / product_folder_name;
}

std::filesystem::path resources_beside(const std::optional<std::filesystem::path>& executable) {
    if (!executable || !executable->has_parent_path()) return {};
    return (executable->parent_path() / ".." / "share" / product_folder_name).lexically_normal();
}

}  // namespace

Folders::Folders(Environment environment)
    : product_dir_(resolve_product_dir(environment)), resources_dir_(resources_beside(environment.executable)) {}

std::filesystem::path Folders::installed_resources_dir() { return resources_beside(running_executable()); }

std::filesystem::path Folders::installed_library(std::string_view file_name) {
    const auto executable = running_executable();
    if (!executable || !executable->has_parent_path()) return {};
    return (executable->parent_path() / ".." / "lib" / file_name).lexically_normal();
}

Folders Folders::from_environment() {
    return Folders(Environment{
        .appdata = read_variable("APPDATA"),
        .xdg_data_home = read_variable("XDG_DATA_HOME"),
        .home = read_variable("HOME"),
        .executable = running_executable(),
    });
}

core::Result<std::filesystem::path> Folders::app_data_dir() const { return product_dir_; }

core::Result<std::filesystem::path> Folders::app_config_path() const {
    auto dir = TRY(app_data_dir());
    return dir / "config.json";
}

core::Result<std::filesystem::path> Folders::get_config_dir() const {
    if (!product_dir_) return core::fail(FolderError::ConfigDirUnavailable, "Failed to get config directory");
    const std::filesystem::path& dir = *product_dir_;

    // Any kind of entry counts as present; a file in the way fails later, in whoever writes into it.
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) return dir;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return core::fail(core::Error(FolderError::ConfigDirCreateFailed,
                                      fmt::format("Failed to create config directory: {}", dir.string()))
                              .with_cause(os_error(ec)));
    log::info("initialize", fmt::format("Created config directory: {}", dir.string()));
    return dir;
}

core::Result<std::filesystem::path> Folders::get_models_dir() const {
    if (!product_dir_) return core::fail(FolderError::ModelsDirUnavailable, "Could not determine config directory");
    auto dir = *product_dir_ / "models";
    // Never a link planted at the name: the models written into it would land wherever it points.
    if (auto made = core::make_own_folder(*product_dir_, dir); !made) return core::fail(std::move(made.error()));
    return dir;
}

bool Folders::is_setup_complete() const {
    if (!product_dir_) return false;
    // Only the marker the set-up writes counts: a link, FIFO or folder planted at its name is not a finished set-up.
    return core::is_own_regular_file(*product_dir_ / ".setup_complete");
}

std::filesystem::path Folders::resources_dir() const { return resources_dir_; }

std::string own_entry_problem(const core::Error& error) {
    switch (core::os_error_number(error)) {
        case ELOOP: return "hay un enlace en su lugar";
        case EISDIR: return "hay una carpeta en su lugar";
        case ENOTDIR: return "hay algo que no es una carpeta en su lugar";
        case EINVAL: return "hay algo que no es un archivo normal en su lugar (una tubería, un socket o un dispositivo)";
        case EACCES:
        case EPERM: return "no hay permiso para usarlo";
        case ENOSPC: return "no queda espacio en el disco";
        default: return fmt::format("no se pudo usar ({})", error.message());
    }
}

}  // namespace lumora
