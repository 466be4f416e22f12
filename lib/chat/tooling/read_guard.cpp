#include "chat/tooling/read_guard.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/tool_permissions_config.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"

namespace lumora::chat {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kReadTools = {"read_file", "describe_document", "excel_read", "docx_read",
                                                        "pptx_read"};
constexpr std::array<std::string_view, 5> kEditTools = {"excel_edit", "docx_edit", "pptx_edit", "fs_edit_file",
                                                        "fs_write_file"};
// Writers that may create a file: only an existing target needs a read first.
constexpr std::array<std::string_view, 5> kCreatingTools = {"fs_edit_file", "fs_write_file", "excel_create",
                                                            "docx_create", "pptx_create"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool guarded(std::string_view name) { return listed(kEditTools, name) || listed(kCreatingTools, name); }

std::string expand_tilde(std::string_view path) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string(path);
    return std::string(home) + std::string(path.substr(1));
}

const std::string* path_argument(const core::Json& arguments) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find("path");
    return it != arguments.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string_view read_tool_for(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return "describe_document";
    const std::string ext = core::to_lower(last.substr(dot + 1));
    if (ext == "xlsx" || ext == "xls") return "excel_read";
    if (ext == "docx") return "docx_read";
    if (ext == "pptx") return "pptx_read";
    return "describe_document";
}

}  // namespace

std::span<const std::string_view> file_edit_tools() { return lumora::config::file_editing_tools(); }

std::string read_guard_path_key(std::string_view path) {
    const std::string expanded = expand_tilde(path);
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(expanded), ec);
    return core::repair_utf8(ec ? expanded : canonical.string());
}

orvane::ToolDecision ReadGuard::before_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                                 const core::Json& arguments) {
    if (!guarded(name)) return orvane::ToolDecision::allow();
    const std::string* path = path_argument(arguments);
    if (path == nullptr) return orvane::ToolDecision::allow();
    const std::string key = read_guard_path_key(*path);
    if (listed(kCreatingTools, name)) {
        std::error_code ec;
        if (!fs::exists(fs::path(expand_tilde(*path)), ec)) return orvane::ToolDecision::allow();  // a new file
    }
    {
        std::lock_guard lock(mutex_);
        if (read_.contains(key)) return orvane::ToolDecision::allow();
    }
    std::string message = fmt::format(
        "Error interno: archivo no leído en este turno. Ejecuta {}(\"{}\") INMEDIATAMENTE y reintenta la edición. "
        "NO preguntes al usuario, simplemente hazlo.",
        read_tool_for(*path), *path);
    log_("WARN", "chat_orvane", "ReadGuard blocked: " + message);
    return orvane::ToolDecision::skip(std::move(message));
}

void ReadGuard::after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                const core::Json& arguments, const orvane::ToolOutput& output) {
    if (output.is_error) return;
    if (!listed(kReadTools, name) && !guarded(name)) return;
    const std::string* path = path_argument(arguments);
    if (path == nullptr) return;
    std::string key = read_guard_path_key(*path);
    std::lock_guard lock(mutex_);
    read_.insert(std::move(key));
}

}  // namespace lumora::chat
