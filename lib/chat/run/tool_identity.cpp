#include "chat/run/tool_identity.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/tool_permissions_config.h"
#include "core/codec/sip_hasher.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::chat {

namespace {

constexpr std::array<std::string_view, 17> path_keyed_tools = {
    "fs_write_file", "fs_edit_file", "fs_read_file", "pdf_read",   "pdf_ocr",     "docx_read",
    "docx_table_read", "docx_edit",  "docx_create",  "docx_extract_images", "excel_read", "excel_edit",
    "excel_create",  "excel_find",   "pptx_read",    "pptx_edit",  "pptx_create",
};
constexpr std::array<std::string_view, 6> query_keyed_tools = {
    "search_files", "search_calendar", "search_emails", "search_web", "search_notes", "search_messages",
};
constexpr std::array<std::string_view, 4> hidden_chat_tools = {
    "get_file_info", "list_recent_files", "list_folder_contents", "get_statistics",
};
constexpr std::array<std::string_view, 5> core_tools = {
    "search_files", "read_file", "fs_write_file", "fs_edit_file", "shell_exec",
};

template <std::size_t N>
bool in_tool_list(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string text_argument(const core::Json& arguments, const char* key) {
    if (!arguments.is_object()) return {};
    const auto it = arguments.find(key);
    return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The usual string hash: the bytes, then one 0xFF byte.
std::uint64_t hash_text(std::string_view text) {
    core::SipHasher13 hasher(0, 0);
    hasher.write(text);
    hasher.write_u8(0xFF);
    return hasher.finish();
}

}  // namespace

std::uint64_t args_hash_without(const core::Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return hash_text(core::json::write_sorted(arguments));
    core::Json rest = arguments;
    rest.erase(std::string(key));
    return hash_text(core::json::write_sorted(rest));
}

std::string tool_call_identity(std::string_view name, const core::Json& arguments) {
    if (in_tool_list(path_keyed_tools, name))
        return fmt::format("{}|path|{}|aux|{:x}", name, text_argument(arguments, "path"),
                           args_hash_without(arguments, "path"));
    if (name == "shell_exec") {
        const std::string raw_command = text_argument(arguments, "command");
        std::string command;
        for (const auto piece : core::split_white_space(raw_command)) {
            if (!command.empty()) command += ' ';
            command += piece;
        }
        return fmt::format("shell_exec|cwd|{}|cmd|{}|hash|{:x}", text_argument(arguments, "working_dir"),
                           core::first_chars(command, 60), hash_text(command));
    }
    if (name == "scrape_url") return fmt::format("{}|url|{}", name, text_argument(arguments, "url"));
    if (in_tool_list(query_keyed_tools, name))
        return fmt::format("{}|q|{}|aux|{:x}", name, text_argument(arguments, "query"),
                           args_hash_without(arguments, "query"));
    return fmt::format("{}|exact|{}", name, core::json::write_sorted(arguments));
}

bool is_hidden_chat_tool(std::string_view name) { return in_tool_list(hidden_chat_tools, name); }
bool is_core_tool(std::string_view name) { return in_tool_list(core_tools, name); }

bool is_writing_tool(std::string_view name) {
    const auto editing = config::file_editing_tools();
    return name == "shell_exec" || name == "docx_extract_images" ||
           std::find(editing.begin(), editing.end(), name) != editing.end();
}

std::chrono::seconds tool_time_limit(std::string_view name, std::chrono::seconds default_limit) {
    if (name == "generate_image" || name == "edit_image") return std::chrono::seconds(200);
    if (name == "generate_video") return std::chrono::seconds(720);
    if (name == "shell_exec") return std::chrono::seconds(660);
    // A first synchronisation of a mailbox easily runs for minutes.
    if (name == "sync_integration") return std::chrono::seconds(900);
    return default_limit;
}

}  // namespace lumora::chat
