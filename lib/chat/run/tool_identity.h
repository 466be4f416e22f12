// Small decisions about the tools of a chat run: which tool calls count as the same call repeated
// (`tool_call_identity`, the key the loop detector compares), which tools a chat never offers
// (`is_hidden_chat_tool`), which start active (`is_core_tool`), which write (`is_writing_tool`), and the time
// limit of each tool's calls.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace lumora::chat {

// The key of a call: path-keyed tools by path and a hash of the other arguments, `shell_exec` by folder and
// normalised command, `scrape_url` by URL, searches by query and a hash of the rest, anything else by its
// arguments written compactly with sorted keys.
std::string tool_call_identity(std::string_view name, const core::Json& arguments);

// SipHash-1-3 (zero keys) of the compact, sorted JSON of `arguments` without the member `key`.
std::uint64_t args_hash_without(const core::Json& arguments, std::string_view key);

// get_file_info, list_recent_files, list_folder_contents, get_statistics.
bool is_hidden_chat_tool(std::string_view name);
// search_files, read_file, fs_write_file, fs_edit_file, shell_exec: active from the first request.
bool is_core_tool(std::string_view name);

// The tools that change the user's files or run commands: the file-edit permission list, shell_exec and
// docx_extract_images (which writes the pictures it extracts). A step that calls one runs its calls in order.
bool is_writing_tool(std::string_view name);

// generate_image / edit_image 200 s, generate_video 720 s, shell_exec 660 s, sync_integration 900 s, any other tool
// `default_limit`.
std::chrono::seconds tool_time_limit(std::string_view name, std::chrono::seconds default_limit);

}  // namespace lumora::chat
