/*
 * Loads the fixed set of Office skills from markdown files and serves them to the model through a
 * keyword search. load_skills reads each file under a size cap and hands the text to parse_skill,
 * which accepts it only when the front matter carries the expected name, a description and
 * keywords. A tool object holds the accepted skills, and a search lowercases the query, tests its
 * words against each skill and returns the matching bodies as JSON. The whole file stays in
 * memory; skill_body removes the front matter only when a hit is written out.
 */
#include "chat/prompts/skills.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "chat/prompts/prompt_files.h"
#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/white_space.h"
#include "log/logger.h"

namespace lumora::chat {
namespace {

// Each entry serves twice: as the file name without ".md" and as the value the file's own "name"
// field must have. The order here is also the order of the search results.
constexpr std::array<std::string_view, 3> SKILL_NAMES = {"pptx_creation", "docx_creation", "xlsx_creation"};
constexpr std::size_t MAX_SKILL_FILE_BYTES = 64 * 1024;
constexpr std::string_view SKILLS_LOG_MODULE = "chat_orvane";

constexpr std::string_view SEARCH_SKILLS_DESCRIPTION =
    "Carga reglas de diseño y formato para crear documentos Office (paletas de colores, tipografía, estructura, "
    "anti-patterns). Llámala ANTES de crear con pptx_create, docx_create o excel_create — sin estas reglas el "
    "resultado será genérico y de baja calidad. Ejemplo: search_skills({\"query\": \"pptx\"}) para presentaciones.";

// "[a, b, c]" → {"a", "b", "c"}; empty items dropped.
std::vector<std::string> parse_front_matter_list(std::string_view value) {
    // Anything not wrapped in brackets gives an empty list, which parse_skill then rejects as
    // having no keywords. One character cannot be both '[' and ']', so the size is at least 2 when
    // 2 is subtracted below.
    std::vector<std::string> items;
    value = core::trim(value);
    if (!value.starts_with('[') || !value.ends_with(']')) return items;
    value = value.substr(1, value.size() - 2);
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        auto item = core::trim(value.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return items;
}

// The front matter's fields, or the reason the document has none that can be used.
core::Result<SkillDoc> parse_skill(std::string_view expected_name, std::string content) {
    std::string_view text = content;
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
        ++start;
    text.remove_prefix(start);
    if (!text.starts_with("---")) return core::fail("no front matter");
    // The search starts right after the opening dashes, so those cannot be taken for the closing
    // ones. The closing dashes must begin a line.
    const std::size_t close = text.find("\n---", 3);
    if (close == std::string_view::npos) return core::fail("front matter not closed");
    SkillDoc doc;
    std::string_view block = text.substr(3, close - 3);
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = core::trim(block.substr(0, end));
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        // Only the first colon separates key from value, so "description: Rules: fonts" keeps
        // "Rules: fonts". Lines without a colon and unknown keys are passed over, and a repeated
        // key overwrites the earlier value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = core::trim(line.substr(0, colon));
        const auto value = core::trim(line.substr(colon + 1));
        if (key == "name") doc.name = value;
        else if (key == "description") doc.description = value;
        else if (key == "keywords") doc.keywords = parse_front_matter_list(value);
    }
    // Catches a file saved under another skill's name: docx_creation.md with "name: pptx_creation"
    // is refused.
    if (doc.name != expected_name) return core::fail(fmt::format("front matter names '{}'", doc.name));
    if (doc.description.empty()) return core::fail("front matter has no description");
    if (doc.keywords.empty()) return core::fail("front matter has no keywords");
    // The move comes last because `text`, `block` and the views cut from them point into
    // `content`. The fields of `doc` are copies by now.
    doc.content = std::move(content);
    return doc;
}

// One matching word is enough, and a match may be any part of a name, description or keyword:
// "ppt" finds pptx_creation, while "creation" finds all three names. `words` must already be
// lowercase, since only the skill's side is lowered here.
bool skill_matches(const SkillDoc& skill, std::span<const std::string_view> words) {
    const std::string name = core::to_lower(skill.name);
    const std::string description = core::to_lower(skill.description);
    std::vector<std::string> keywords;
    for (const auto& k : skill.keywords) keywords.push_back(core::to_lower(k));
    for (auto word : words) {
        if (name.find(word) != std::string::npos || description.find(word) != std::string::npos) return true;
        for (const auto& k : keywords)
            if (k.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::vector<SkillDoc> load_skills(const std::filesystem::path& folder) {
    std::vector<SkillDoc> skills;
    for (auto name : SKILL_NAMES) {
        const auto path = folder / (std::string(name) + ".md");
        auto text = read_prompt_file(path, MAX_SKILL_FILE_BYTES);
        if (!text) {
            log::warn(SKILLS_LOG_MODULE, fmt::format("skip skill {}: {}", name, text.error().message()));
            continue;
        }
        auto skill = parse_skill(name, std::move(*text));
        if (!skill) {
            log::warn(SKILLS_LOG_MODULE, fmt::format("skip skill file {}: {}", path.string(), skill.error().message()));
            continue;
        }
        skills.push_back(std::move(*skill));
    }
    return skills;
}

// For "---\nname: a\n---\n\nBody" the closing marker is found at 11, the text from 15 on is
// "\n\nBody", and the result is "Body".
std::string skill_body(std::string_view content) {
    std::size_t start = 0;
    while (start < content.size() && core::trim(content.substr(start, 1)).empty()) ++start;
    const std::string_view text = content.substr(start);
    if (!text.starts_with("---")) return std::string(content);
    const std::size_t close = text.find("\n---", 3);
    if (close == std::string_view::npos) return std::string(content);
    // The 4 bytes skipped are the line break and the three closing dashes.
    std::string_view body = text.substr(close + 4);
    while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
    return std::string(body);
}

orvane::ToolSpec SearchSkillsTool::spec() const {
    core::Json schema = {
        {"type", "object"},
        {"properties",
         {{"query",
           {{"type", "string"},
            {"description", "Palabra clave del tipo de documento (ej. 'pptx', 'word', 'excel', 'presentation')."}}}}},
        {"required", {"query"}},
    };
    return orvane::ToolSpec::make("search_skills", std::string(SEARCH_SKILLS_DESCRIPTION), core::json::byte_ordered(schema));
}

std::string SearchSkillsTool::search(const core::Json& arguments) const {
    std::string query;
    // Arguments of the wrong shape raise no error: a non-object, a missing query, a query that is
    // not text and a blank one all leave `query` empty and lead to the hint below.
    if (arguments.is_object()) {
        auto it = arguments.find("query");
        if (it != arguments.end() && it->is_string()) query = std::string(core::trim(it->get_ref<const std::string&>()));
    }
    core::Json result = core::Json::object();
    core::Json found = core::Json::array();
    if (query.empty()) {
        result["message"] = "Provide a non-empty `query` keyword (e.g. \"pptx\", \"docx\", \"xlsx\").";
    } else {
        // `words` holds views into `lowered`, so the lowered text needs a named variable that
        // lives through the loop. The messages quote `query` in the user's own letter case.
        const std::string lowered = core::to_lower(query);
        const auto words = core::split_white_space(lowered);
        for (const auto& skill : skills_) {
            if (!skill_matches(skill, words)) continue;
            found.push_back({{"content", skill_body(skill.content)}, {"description", skill.description}, {"name", skill.name}});
        }
        if (found.empty()) {
            std::string available;
            for (const auto& skill : skills_) available += (available.empty() ? "" : ", ") + skill.name;
            result["message"] = fmt::format("No skills matched query '{}'. Available: {}.", query, available);
        } else {
            // The count is read here because `found` is moved into the result below.
            result["message"] = fmt::format(
                "Loaded {} skill(s) for query '{}'. Apply these rules when creating the document.", found.size(), query);
        }
    }
    result["skills"] = std::move(found);
    return core::json::write_sorted(result);
}

// A query that finds nothing still returns an ordinary text result, whose message lists the loaded
// names so that the model can try again.
orvane::ToolOutput SearchSkillsTool::call(core::Json arguments, const orvane::ToolContext&) {
    return orvane::new_text_tool_result(search(arguments));
}

}  // namespace lumora::chat
