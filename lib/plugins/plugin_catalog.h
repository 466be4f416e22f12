// The plugin catalogue: the installable tool servers compiled into the program, how each is obtained (a platform
// archive, a Python package, or a remote server that needs no installation), the variables its server takes, and
// the listing the front end shows, joined with what is installed.
//
// The catalogue is built once from the process's endpoint settings (the hosts of its addresses are settings, not
// constants) and never changes.
//
// Thread-safety: the records are plain immutable data; the functions are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/endpoints.h"
#include "core/json/json_fwd.h"

namespace lumora::plugins {

struct InstalledPlugin;

// One environment variable a plugin's server takes.
struct EnvVarSpec {
    std::string key;
    std::string label;        // Spanish field label
    std::string description;  // Spanish help text
    bool required = false;
    bool secret = false;
    std::optional<std::string> default_value;
};

enum class InstallKind : std::uint8_t { Archive = 0, PythonPackage = 1, Remote = 2 };

enum class ArchiveType { Zip, TarGz };

// The downloadable file of one platform (Archive plugins).
struct PlatformBinary {
    std::string url;
    std::string binary_name;  // the executable's file name; no extension is ever added
    std::string sha256;       // 64 hexadecimal characters, either case; every download is checked against it
    std::optional<ArchiveType> archive_type;  // absent: the downloaded file is the executable itself
};

struct PluginSpec {
    std::string id;
    std::string name;
    std::string description;  // Spanish
    std::string version;
    std::string author;
    std::string repository;
    std::vector<EnvVarSpec> required_env;
    // Arguments of the server; "{HOME}" is expanded. For a PythonPackage entry the first element is the package
    // requirement, pinned as "name==version".
    std::vector<std::string> args_template;
    std::string server_name;
    std::optional<std::string> remote_url;
    std::map<std::string, PlatformBinary> binaries;  // platform key -> file
    bool coming_soon = false;
    InstallKind install_kind = InstallKind::Remote;
};

// The mask shown for a stored secret value, and which, sent back, keeps the stored value.
inline constexpr std::string_view secret_mask = "********";

// The catalogue of this build (one entry: GitHub's remote server), its addresses taken from `endpoints`.
std::vector<PluginSpec> builtin_plugin_catalog(const config::Endpoints& endpoints);

// The platform key of this build: operating system and architecture joined by "-" ("linux-x86_64").
std::string_view current_platform();

// The first entry whose id equals `id` byte for byte, or null.
const PluginSpec* find_in_catalog(const std::vector<PluginSpec>& catalogue, std::string_view id);

// Whether `spec` lists `key` as a secret variable.
bool is_secret_variable(const PluginSpec& spec, std::string_view key);

// The key of the value a remote plugin's server sends as its bearer token: the entry's first secret variable
// (nullopt when it has none).
std::optional<std::string> bearer_variable(const PluginSpec& spec);

// The front end's listing: one item per catalogue entry, in order, with the installed state of `installed`
// (plugin id -> record). Secret values are shown as the mask, never in clear.
core::Json catalog_listing(const std::vector<PluginSpec>& catalogue,
                           const std::map<std::string, InstalledPlugin>& installed);

// Replaces every "{HOME}" in `argument` by `home`, left to right, without re-scanning inserted text.
std::string expand_home(std::string_view argument, std::string_view home);

}  // namespace lumora::plugins
