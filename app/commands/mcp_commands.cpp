// The tool-server information commands: the tools the agent can call grouped into named servers for the tools
// overview (`get_mcp_servers_info`), and the external servers with their status and tools.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chat/commands/chat_services.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/json/json_value.h"
#include "log/logger.h"
#include "mcp/external_server_manager.h"
#include "tools/internal_servers.h"

namespace lumora::commands {

namespace {

struct McpToolGroup {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::vector<std::string_view> tools;
};

// Membership is tested in this order; the overview lists the groups in `mcp_group_order`.
const std::vector<McpToolGroup>& mcp_tool_groups() {
    static const std::vector<McpToolGroup> groups = {
        {"files", "Archivos Locales", "Búsqueda y lectura de archivos locales (PDFs, Word, Excel, etc.)",
         {"search_files", "read_file", "get_file_info", "list_recent_files", "list_folder_contents", "get_statistics"}},
        {"calendar", "Calendario", "Búsqueda de eventos en Microsoft Outlook Calendar",
         {"search_calendar", "get_event_details", "list_meeting_transcripts", "get_meeting_transcript_segment",
          "search_meeting_transcript"}},
        {"email", "Correo", "Búsqueda de correos en Microsoft Outlook",
         {"search_emails", "get_email_content", "get_email_thread"}},
        {"teams", "Teams", "Búsqueda de mensajes en Microsoft Teams", {"search_messages", "get_message_content"}},
        {"onenote", "OneNote", "Búsqueda de notas en Microsoft OneNote", {"search_notes", "get_note_content"}},
        {"orgnav", "Directorio", "Navegación en el directorio organizacional",
         {"get_my_profile", "get_my_manager", "get_my_direct_reports", "get_user_profile", "search_people"}},
        {"websearch", "Búsqueda Web", "Búsqueda en internet y extracción de contenido web", {"search_web", "scrape_url"}},
        {"filesystem", "Sistema de Archivos", "Crear, editar, buscar y mover archivos en el sistema de archivos",
         {"fs_write_file", "fs_edit_file"}},
        {"excel", "Excel", "Crear, leer, editar y buscar en hojas de cálculo Excel",
         {"excel_create", "excel_read", "excel_edit", "excel_find"}},
        {"word", "Word", "Crear, leer y editar documentos Word",
         {"docx_create", "docx_read", "docx_table_read", "docx_edit", "docx_extract_images"}},
        {"powerpoint", "PowerPoint", "Crear, leer y editar presentaciones PowerPoint",
         {"pptx_create", "pptx_read", "pptx_edit"}},
        {"pdf", "PDF", "Crear, leer, editar y OCR de archivos PDF",
         {"pdf_ocr", "pdf_read", "pdf_merge", "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder"}},
        {"documents", "Documentos", "Análisis de estructura y metadata de documentos", {"describe_document"}},
        {"imagegen", "Generación de Imágenes", "Crear y editar imágenes con IA", {"generate_image", "edit_image"}},
        {"videogen", "Generación de Video", "Crear videos cortos con IA", {"generate_video"}},
        {"shell", "Terminal", "Ejecutar comandos en la terminal del sistema", {"shell_exec"}},
        {"scheduler", "Programador", "Crear y administrar conversaciones programadas (crons)",
         {"scheduler_create", "scheduler_list", "scheduler_update", "scheduler_delete", "scheduler_set_enabled"}},
        {"sync", "Sincronización", "Sincronizar datos de integraciones (calendario, correo, etc.)", {"sync_integration"}},
        {"meta", "Utilidades", "Herramientas de búsqueda y utilidades internas", {"search_tools"}},
        {"external", "Servidores Externos", "Herramientas de servidores MCP externos", {}},
    };
    return groups;
}

constexpr std::array<std::string_view, 20> mcp_group_order = {
    "files", "filesystem", "excel", "word", "powerpoint", "pdf", "documents", "calendar", "email", "teams",
    "onenote", "orgnav", "websearch", "imagegen", "videogen", "shell", "scheduler", "sync", "meta", "external"};

std::string_view mcp_group_of(std::string_view tool) {
    for (const auto& group : mcp_tool_groups()) {
        for (const auto member : group.tools) {
            if (member == tool) return group.id;
        }
    }
    if (tool.starts_with("ext_")) return "external";
    return "other";
}

std::size_t mcp_group_rank(std::string_view id) {
    for (std::size_t i = 0; i < mcp_group_order.size(); ++i) {
        if (mcp_group_order[i] == id) return i;
    }
    return mcp_group_order.size();
}

core::Json mcp_schema_of(const tools::ToolDescriptor& tool) {
    return tool.input_schema ? *tool.input_schema : core::Json::object();
}

CommandResult get_mcp_servers_info(CommandContext& context, const core::Json&) {
    log::info("mcp_commands", "Getting MCP servers info");
    std::vector<tools::ToolDescriptor> tools;
    if (context.chat != nullptr && context.chat->tool_hub) tools = tools::collect_mcp_tools(*context.chat->tool_hub);

    struct Group {
        std::string id;
        core::Json tools = core::Json::array();
    };
    std::vector<Group> groups;
    for (const auto& tool : tools) {
        const std::string id(mcp_group_of(tool.name));
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == id; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{id});
        core::Json info = core::Json::object();
        info["name"] = tool.name;
        info["description"] = tool.description.value_or("");
        info["input_schema"] = mcp_schema_of(tool);
        it->tools.push_back(std::move(info));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return mcp_group_rank(a.id) < mcp_group_rank(b.id); });

    core::Json servers = core::Json::array();
    for (auto& group : groups) {
        core::Json detail = core::Json::object();
        detail["id"] = group.id;
        std::string name = "MCP " + group.id;
        std::string description = "Servidor MCP";
        for (const auto& known : mcp_tool_groups()) {
            if (known.id == group.id) {
                name = std::string(known.name);
                description = std::string(known.description);
            }
        }
        detail["name"] = std::move(name);
        detail["description"] = std::move(description);
        detail["tools"] = std::move(group.tools);
        servers.push_back(std::move(detail));
    }
    log::info("mcp_commands", fmt::format("Returning {} servers with {} total tools", servers.size(), tools.size()));
    core::Json response = core::Json::object();
    response["enabled"] = !servers.empty();
    response["total_tools"] = tools.size();
    response["servers"] = std::move(servers);
    return response;
}

CommandResult list_external_servers(CommandContext& context, const core::Json&) {
    log::info("external_mcp", "Listing external servers");
    core::Json out = core::Json::array();
    if (!context.external_servers) return out;
    for (const auto& server : context.external_servers->list_servers()) {
        core::Json info = core::Json::object();
        info["name"] = server.name;
        info["status"] = server.status.text();
        info["tool_count"] = server.tool_count;
        out.push_back(std::move(info));
    }
    return out;
}

CommandResult get_external_server_tools(CommandContext& context, const core::Json&) {
    log::info("external_mcp", "Getting external server tools");
    core::Json out = core::Json::array();
    if (!context.external_servers) return out;
    for (const auto& tool : context.external_servers->list_external_tools()) {
        core::Json info = core::Json::object();
        info["name"] = tool.name;
        info["description"] = tool.description.value_or("");
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace

void register_mcp_commands(CommandTable& table) {
    table.add("get_mcp_servers_info", RunMode::TaskWithoutArguments, get_mcp_servers_info);
    table.add("list_external_servers", RunMode::TaskWithoutArguments, list_external_servers);
    table.add("get_external_server_tools", RunMode::TaskWithoutArguments, get_external_server_tools);
}

}  // namespace lumora::commands
