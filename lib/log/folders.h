// Folders: where Lumora keeps a user's files, and where its shipped resources are.
//
// On Linux there is one product folder, used both as the data folder (config.json, logs, database, caches) and as
// the configuration folder (first-run markers, models): "$APPDATA/lumora" when APPDATA is set, otherwise
// "$XDG_DATA_HOME/lumora", where an unset, empty or relative XDG_DATA_HOME means "$HOME/.local/share".
// The environment is read once, by `from_environment()`, and the value is passed down; tests build their own.
// Disk state is never cached: every call looks at the disk again.
//
// Thread-safety: a Folders value is immutable; all operations may be called from any thread at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

enum class FolderError {
    EnvironmentMissing,      // the data folder's root variable is not set
    EnvironmentNotUnicode,   // APPDATA holds bytes that are not UTF-8
    ConfigDirUnavailable,    // "Failed to get config directory"
    ConfigDirCreateFailed,   // "Failed to create config directory: {}"
    ModelsDirUnavailable,    // "Could not determine config directory"
};

class Folders {
public:
    // The values the folders are derived from; an absent member is an unset variable.
    struct Environment {
        std::optional<std::string> appdata = {};
        std::optional<std::string> xdg_data_home = {};
        std::optional<std::string> home = {};
        // The running program; resources are looked up in "../share/lumora" beside its folder.
        std::optional<std::filesystem::path> executable = {};
    };

    explicit Folders(Environment environment);

    // Reads APPDATA, XDG_DATA_HOME, HOME and /proc/self/exe. Call once at start-up, before threads run.
    static Folders from_environment();

    // The data folder. Creates nothing. An empty APPDATA gives the relative path "lumora".
    core::Result<std::filesystem::path> app_data_dir() const;
    // config.json in the data folder. Creates nothing.
    core::Result<std::filesystem::path> app_config_path() const;
    // The configuration folder, created (and the creation logged) when no entry of that name exists.
    core::Result<std::filesystem::path> get_config_dir() const;
    // The "models" folder of the configuration folder, created with its parents on every call; a failure to
    // create it is the operating system's error (see log/error_context.h).
    core::Result<std::filesystem::path> get_models_dir() const;
    // True when an entry of any kind named ".setup_complete" exists in the configuration folder.
    bool is_setup_complete() const;

    // Prompts, scripts and icons shipped with the program; empty when the executable's path is unknown.
    std::filesystem::path resources_dir() const;
    // The same folder found from /proc/self/exe alone ("../share/lumora" beside the program's folder), for code
    // that has no Folders value at hand; empty when the executable's path is unknown.
    static std::filesystem::path installed_resources_dir();
    // A shared library shipped with the program ("../lib/<file_name>" beside the program's folder), found from
    // /proc/self/exe; empty when the executable's path is unknown.
    static std::filesystem::path installed_library(std::string_view file_name);

private:
    // The product folder, or the error of the lookup that failed.
    core::Result<std::filesystem::path> product_dir_;
    std::filesystem::path resources_dir_;
};

// Why an entry of the program's own in the data folder was refused, for the user (Spanish), from the error that
// the own-file forms give (core/fs/own_file.h): "hay un enlace en su lugar", "hay una carpeta en su lugar", ...
std::string own_entry_problem(const core::Error& error);

}  // namespace lumora
