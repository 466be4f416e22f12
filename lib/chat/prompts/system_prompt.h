// The main agent's system prompt: the ordered parts put on the agent builder before a chat run (base role, style,
// date line, permission banners, rules, context-mode files, the thread's system notes, the catalogue of tools
// loaded on demand, extra instructions, external servers' instructions), plus two small texts the run uses
// elsewhere: the reason given for a blocked tool and the note that lists a user's attached documents.
//
// Mandatory prompt files are added as file parts: an unreadable one is recorded on the builder and fails its
// `build`, so no model request is made; optional files (banners, catalogue header and footer) fall back quietly.
// Nothing here logs.
//
// Thread-safety: pure functions over their inputs (plus file reads); safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/tool_permissions_config.h"
#include "core/json/json_fwd.h"
#include "orvane/conversation.h"
#include "chat/tooling/deferred_tool.h"

namespace lumora::chat {

enum class ContextMode : std::uint8_t { Full = 0, Files = 1, Simple = 2 };
// 0 Full, 1 Files, anything else Simple.
ContextMode context_mode_from(std::uint8_t value);

// What the assembly reads of a run's configuration.
struct PromptSettings {
    std::vector<std::string> blocked_tools;
    std::vector<std::string> confirm_tools;
    std::optional<std::string> system_prompt_override;  // replaces the base role file, even when empty
    std::optional<std::string> style_instructions;
    std::optional<std::string> extra_instructions;
    bool scheduled = false;
    std::uint8_t context_mode = 0;
};

// One message of the history before the current user turn; only system messages become parts.
struct PromptHistoryMessage {
    bool is_system = false;
    std::string_view content;
};

// The date and machine the date line describes.
struct PromptEnvironment {
    std::chrono::system_clock::time_point now;
    std::string home;  // the user's home folder, empty when unknown
    // The system clock and the user's home folder (HOME, else the password database).
    static PromptEnvironment current();
};

// Tools behind the "file edits" permission (the configuration's list: editing tools and the Office create tools).
inline constexpr const auto& FILE_EDIT_TOOLS = lumora::config::FILE_EDITING_TOOLS;

inline constexpr std::string_view BLOCKED_TOOL_REASON_FALLBACK =
    "Herramienta '{tool}' deshabilitada en Configuración → Chat.";
inline constexpr std::string_view DEFERRED_CATALOG_HEADER_FALLBACK =
    "## HERRAMIENTAS ADICIONALES DISPONIBLES\nUsa `search_tools` con la categoría para cargar las herramientas:\n";
// External servers' instructions are cut to this many bytes before they enter the prompt.
inline constexpr std::size_t MAX_SERVER_INSTRUCTIONS_BYTES = 8192;
// The catalogue's fenced block of external servers' tools stays within this many bytes; a name within this many.
inline constexpr std::size_t MAX_EXTERNAL_CATALOG_BYTES = 8192;
inline constexpr std::size_t MAX_CATALOG_NAME_BYTES = 128;

// Appends the parts in their fixed order (see the .cpp). `prompts` is the prompts folder (normally prompts_dir()).
void assemble_system_prompt(orvane::AgentBuilder& builder, const PromptSettings& settings,
                            std::span<const PromptHistoryMessage> history, std::span<const DeferredTool> deferred,
                            std::string_view server_instructions, const std::filesystem::path& prompts,
                            const PromptEnvironment& environment = PromptEnvironment::current());

// The banner lines ("- {label}" per capability the tools touch, in table order, joined by "\n"); empty when none.
std::string capability_lines(std::span<const std::string> tools);
// The deferred-tool catalogue text; `prompts` supplies the optional header and footer files. The tools of external
// servers ("ext_…") come last, fenced as untrusted text and capped.
std::string deferred_tool_catalog(std::span<const DeferredTool> deferred, const std::filesystem::path& prompts);
// A system note without its "[ID:…]" markers (each taken with the white space before it).
std::string strip_id_markers(std::string_view text);
// External servers' instructions fenced off as untrusted third-party text and cut to the cap; empty stays empty.
std::string untrusted_server_instructions(std::string_view instructions);

// The text of v2/blocked_tool_reason.txt, or BLOCKED_TOOL_REASON_FALLBACK when it cannot be read.
std::string blocked_tool_reason_text(const std::filesystem::path& prompts);
// `reason` with every "{tool}" replaced by `tool`.
std::string blocked_tool_reason(std::string_view reason, std::string_view tool);

// "[Archivos adjuntos por el usuario]\n…:\n- a\n- b" (no line break after the last path).
std::string attached_documents_note(std::span<const std::string> paths);
// The "path" of each element of a stored message's "attachments" array that is an object with "type" "document"
// and a text "path", in order; anything else (and a value that is not an array) gives nothing.
std::vector<std::string> stored_document_attachment_paths(const core::Json& attachments);

}  // namespace lumora::chat
