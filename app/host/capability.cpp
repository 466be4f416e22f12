#include "host/capability.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "host/asset_request.h"

namespace lumora::host {

namespace {

struct PluginOperations {
    std::string_view plugin;
    std::initializer_list<std::string_view> operations;
};

// The permission list of the window, expanded: core groups without their "core:" prefix.
const std::unordered_set<std::string>& granted_keys() {
    static const std::unordered_set<std::string> keys = [] {
        const std::initializer_list<PluginOperations> table = {
            {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                     "framework_version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
            {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                      "resolve_directory"}},
            {"resources", {"close"}},
            {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                      "set_visible"}},
            {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"window", {"available_monitors", "center", "close", "current_monitor", "cursor_position",
                        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                        "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
                        "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_focus", "show",
                        "start_dragging", "theme", "title", "unmaximize"}},
            {"clipboard-manager", {"write_text"}},
            {"dialog", {"message", "open", "save"}},
            {"fs", {"open", "write", "write_file", "write_text_file"}},
            {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                              "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                              "permission_state", "register_action_types", "register_listener", "remove_active",
                              "request_permission", "show"}},
            {"opener", {"open_url", "reveal_item_in_dir"}},
            {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
            {"process", {"restart"}},
            {"shell", {"kill", "spawn"}},
            {"updater", {"check", "download", "download_and_install", "install"}},
        };
        std::unordered_set<std::string> out;
        for (const auto& group : table)
            for (std::string_view op : group.operations)
                out.insert("plugin:" + std::string(group.plugin) + "|" + std::string(op));
        return out;
    }();
    return keys;
}

constexpr std::string_view kWindowPattern = "main";
constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one remembered star: linear in practice, never exponential.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool operation_granted(std::string_view key, std::string_view window_label, bool local_page) {
    if (!local_page || !glob_match(kWindowPattern, window_label)) return false;
    return granted_keys().contains(std::string(key));
}

std::size_t granted_operation_count() { return granted_keys().size(); }

bool opener_url_allowed(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, url); });
}

namespace {

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080..U+009F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

bool is_attachment_field(std::string_view field) {
    std::string name = percent_decode(field.substr(0, field.find('=')));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "attach" || name == "attachment";
}

// "mailto:to?subject=x&attach=/etc/passwd#f" without its attachment fields.
std::string without_attachments(std::string_view url) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    const auto hash = url.find('#', query);
    const std::string_view fields = url.substr(query + 1, hash == std::string_view::npos ? hash : hash - query - 1);
    std::string kept;
    for (std::size_t at = 0; at <= fields.size();) {
        const auto amp = fields.find('&', at);
        const std::string_view field = fields.substr(at, amp == std::string_view::npos ? amp : amp - at);
        if (!field.empty() && !is_attachment_field(field)) {
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        if (amp == std::string_view::npos) break;
        at = amp + 1;
    }
    std::string out(url.substr(0, query));
    if (!kept.empty()) out += "?" + kept;
    if (hash != std::string_view::npos) out += url.substr(hash);
    return out;
}

}  // namespace

std::optional<std::string> opener_url_to_open(std::string_view url) {
    if (!opener_url_allowed(url) || has_control_character(url)) return std::nullopt;
    if (url.starts_with("mailto:")) return without_attachments(url);
    return std::string(url);
}

}  // namespace lumora::host
