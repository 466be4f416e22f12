#include "plugins/plugin_catalog.h"

#include "config/build_settings.h"
#include "core/json/json_value.h"
#include "plugins/plugin_state_file.h"

namespace lumora::plugins {

namespace {

std::string without_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

core::Json optional_text(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

std::vector<PluginSpec> builtin_plugin_catalog(const config::Endpoints& endpoints) {
    const std::string github = without_trailing_slash(endpoints.github_url);
    PluginSpec spec;
    spec.id = "github-mcp-server";
    spec.name = "GitHub";
    spec.description = "Gestión de repositorios, issues, PRs, actions y code review en GitHub.";
    spec.version = "remote";
    spec.author = "GitHub";
    spec.repository = github + "/github/github-mcp-server";
    spec.required_env.push_back(EnvVarSpec{
        .key = "GITHUB_PERSONAL_ACCESS_TOKEN",
        .label = "Token de acceso personal de GitHub",
        .description = "Crear en " + github + "/settings/tokens con permisos repo, read:packages, read:org",
        .required = true,
        .secret = true,
        .default_value = std::nullopt,
    });
    spec.server_name = "github";
    spec.remote_url = endpoints.github_mcp_url;
    spec.coming_soon = false;
    spec.install_kind = InstallKind::Remote;
    return {std::move(spec)};
}

std::string_view current_platform() { return config::build::platform_key; }

const PluginSpec* find_in_catalog(const std::vector<PluginSpec>& catalogue, std::string_view id) {
    for (const auto& spec : catalogue) {
        if (spec.id == id) return &spec;
    }
    return nullptr;
}

bool is_secret_variable(const PluginSpec& spec, std::string_view key) {
    for (const auto& variable : spec.required_env) {
        if (variable.key == key) return variable.secret;
    }
    return false;
}

std::optional<std::string> bearer_variable(const PluginSpec& spec) {
    for (const auto& variable : spec.required_env) {
        if (variable.secret) return variable.key;
    }
    return std::nullopt;
}

core::Json catalog_listing(const std::vector<PluginSpec>& catalogue,
                           const std::map<std::string, InstalledPlugin>& installed) {
    const std::string_view platform = current_platform();
    core::Json items = core::Json::array();
    for (const auto& spec : catalogue) {
        const auto found = installed.find(spec.id);
        const InstalledPlugin* plugin = found == installed.end() ? nullptr : &found->second;
        bool can_install = false;
        if (!spec.coming_soon) {
            can_install = spec.install_kind != InstallKind::Archive || spec.binaries.contains(std::string(platform));
        }
        core::Json variables = core::Json::array();
        for (const auto& variable : spec.required_env) {
            core::Json current = nullptr;
            if (plugin != nullptr) {
                const auto value = plugin->env_config.find(variable.key);
                if (value != plugin->env_config.end()) {
                    current = variable.secret ? std::string(secret_mask) : value->second;
                }
            }
            core::Json info = core::Json::object();
            info["key"] = variable.key;
            info["label"] = variable.label;
            info["description"] = variable.description;
            info["required"] = variable.required;
            info["secret"] = variable.secret;
            info["default_value"] = optional_text(variable.default_value);
            info["current_value"] = std::move(current);
            variables.push_back(std::move(info));
        }
        core::Json item = core::Json::object();
        item["id"] = spec.id;
        item["name"] = spec.name;
        item["description"] = spec.description;
        item["version"] = spec.version;
        item["author"] = spec.author;
        item["repository"] = spec.repository;
        item["availability"] = spec.coming_soon ? "coming_soon" : "available";
        item["can_install"] = can_install;
        item["required_env"] = std::move(variables);
        item["is_installed"] = plugin != nullptr;
        item["is_enabled"] = plugin != nullptr && plugin->enabled;
        item["installed_version"] = plugin != nullptr ? core::Json(plugin->installed_version) : core::Json(nullptr);
        items.push_back(std::move(item));
    }
    return items;
}

std::string expand_home(std::string_view argument, std::string_view home) {
    static constexpr std::string_view placeholder = "{HOME}";
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto at = argument.find(placeholder, from);
        if (at == std::string_view::npos) break;
        out.append(argument.substr(from, at - from));
        out.append(home);
        from = at + placeholder.size();
    }
    out.append(argument.substr(from));
    return out;
}

}  // namespace lumora::plugins
