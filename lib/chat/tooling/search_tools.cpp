#include "chat/tooling/search_tools.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/white_space.h"

namespace lumora::chat {

namespace {

using Row = std::vector<std::string_view>;

const std::vector<Row>& groups() {
    static const std::vector<Row> rows = {
        {"search_files", "read_file", "get_file_info", "list_recent_files", "list_folder_contents", "get_statistics"},
        {"search_calendar", "get_event_details", "list_meeting_transcripts", "get_meeting_transcript_segment",
         "search_meeting_transcript"},
        {"search_emails", "get_email_content", "get_email_thread"},
        {"search_messages", "get_message_content"},
        {"search_notes", "get_note_content"},
        {"get_my_profile", "get_my_manager", "get_my_direct_reports", "get_user_profile", "search_people"},
        {"search_web", "scrape_url"},
        {"generate_image", "edit_image"},
        {"generate_video"},
        {"fs_write_file", "fs_edit_file"},
        {"shell_exec"},
        {"scheduler_create", "scheduler_list", "scheduler_update", "scheduler_delete", "scheduler_set_enabled"},
        {"sync_integration"},
        {"excel_create", "excel_read", "excel_edit", "excel_find"},
        {"docx_create", "docx_read", "docx_table_read", "docx_edit", "docx_extract_images"},
        {"pptx_create", "pptx_read", "pptx_edit"},
        {"pdf_ocr", "pdf_read", "pdf_merge", "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder"},
    };
    return rows;
}

// A list of names without repeats, in the order they were first added.
struct OrderedNames {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    void add(std::string_view name) {
        if (seen.emplace(name).second) names.emplace_back(name);
    }
};

orvane::ToolOutput result(const core::Json& object) {
    // Members in the order "activated", "errors", "message", which is also their byte order.
    return orvane::new_text_tool_result(core::json::write_sorted(object));
}

}  // namespace

std::span<const std::vector<std::string_view>> activation_groups() { return groups(); }

std::span<const std::string_view> activation_group_of(std::string_view name) {
    for (const auto& row : groups())
        if (std::find(row.begin(), row.end(), name) != row.end()) return row;
    return {};
}

std::vector<std::string> used_tools_with_companions(std::span<const std::string> used_names) {
    std::vector<std::string> sorted(used_names.begin(), used_names.end());
    std::sort(sorted.begin(), sorted.end());
    OrderedNames out;
    for (const auto& name : sorted) {
        out.add(name);
        for (auto member : activation_group_of(name)) out.add(member);
    }
    return std::move(out.names);
}

orvane::ToolSpec SearchToolsTool::spec() const {
    // Keys in byte order, as every schema the program builds.
    core::Json schema = {
        {"properties",
         {{"query",
           {{"description",
             "Palabra clave para buscar entre las herramientas adicionales (matchea contra nombre y descripción)."},
            {"type", "string"}}}}},
        {"required", {"query"}},
        {"type", "object"},
    };
    return orvane::ToolSpec::make(
        "search_tools",
        "Activa herramientas adicionales por palabra clave. Llámala cuando necesites una herramienta que no está en "
        "el set inicial — por ejemplo generación de imágenes, creación de Office, búsqueda web, etc. Ejemplo: "
        "search_tools({\"query\": \"imagen\"}) para activar generate_image y edit_image.",
        std::move(schema));
}

orvane::ToolOutput SearchToolsTool::call(core::Json arguments, const orvane::ToolContext& context) {
    std::string_view raw;
    if (arguments.is_object()) {
        auto it = arguments.find("query");
        if (it != arguments.end() && it->is_string()) raw = it->get_ref<const std::string&>();
    }
    const std::string query(core::trim(raw));
    if (query.empty()) {
        return result({{"activated", core::Json::array()},
                       {"message", "Provide a non-empty `query` keyword (e.g. \"imagen\", \"pptx\", \"excel\")."}});
    }

    const std::string lowered = core::to_lower(query);
    const auto words = core::split_white_space(lowered);
    std::unordered_set<std::string_view> in_catalogue;
    for (const auto& entry : catalogue_) in_catalogue.insert(entry.name);

    OrderedNames to_activate;
    for (const auto& entry : catalogue_) {
        const std::string name = core::to_lower(entry.name);
        const std::string description = core::to_lower(entry.description);
        const bool matches = std::any_of(words.begin(), words.end(), [&](std::string_view w) {
            return name.find(w) != std::string::npos || description.find(w) != std::string::npos;
        });
        if (!matches) continue;
        to_activate.add(entry.name);
        for (auto member : activation_group_of(entry.name))
            if (in_catalogue.contains(member)) to_activate.add(member);
    }
    if (to_activate.names.empty()) {
        return result({{"activated", core::Json::array()},
                       {"message", fmt::format("No deferred tools matched query '{}'. Try other keywords or check "
                                               "the catalog in the system prompt.",
                                               query)}});
    }

    core::Json activated = core::Json::array();
    core::Json errors = core::Json::array();
    const orvane::ToolActivation activation(context);
    for (const auto& name : to_activate.names) {
        auto done = activation.activate(name);
        if (done)
            activated.push_back(name);
        else
            errors.push_back(name + ": " + done.error().message());
    }
    const auto count = activated.size();
    return result({{"activated", std::move(activated)},
                   {"errors", std::move(errors)},
                   {"message", fmt::format("Activated {} tool(s) matching '{}'. You can now call them directly.",
                                           count, query)}});
}

}  // namespace lumora::chat
