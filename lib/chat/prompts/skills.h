// Skills: design and formatting rules for Office documents that the model loads with the `search_skills` tool
// before it creates a Word, Excel or PowerPoint file. Each skill is a markdown file of the installed "skills"
// folder that opens with a front-matter block:
//
//   ---
//   name: pptx_creation
//   description: Design rules and formatting guidelines for creating PowerPoint presentations
//   keywords: [office, powerpoint, pptx, ...]      (what queries match)
//   tags: [...]                                    (informative only)
//   ---
//
// The known skills are read in their fixed order; a file that is missing, too large, not UTF-8 or without a
// usable front matter is skipped with a WARN line, and the tool simply offers the rest.
//
// Thread-safety: SkillDoc is a value; SearchSkillsTool is immutable after construction and may be called from
// several runs at once.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/tool.h"

namespace lumora::chat {

struct SkillDoc {
    std::string name;
    std::string description;
    std::vector<std::string> keywords;
    std::string content;  // the whole file, front matter included
};

// The skills in their fixed order (pptx_creation, docx_creation, xlsx_creation), each from "<name>.md" in
// `folder`; unusable files are left out and logged.
std::vector<SkillDoc> load_skills(const std::filesystem::path& folder);

// The document without its front matter (and the line breaks after it); a document without a complete front
// matter is returned whole.
std::string skill_body(std::string_view content);

// The "search_skills" meta-tool. The result is one text block holding {"message", "skills": [{"content",
// "description", "name"}]} as compact JSON; it is never an error.
class SearchSkillsTool final : public orvane::AgentTool {
public:
    explicit SearchSkillsTool(std::vector<SkillDoc> skills) : skills_(std::move(skills)) {}

    std::string name() const override { return "search_skills"; }
    orvane::ToolSpec spec() const override;
    orvane::ToolOutput call(core::Json arguments, const orvane::ToolContext& context) override;

    // The result text for one "query" argument (what `call` returns).
    std::string search(const core::Json& arguments) const;

private:
    const std::vector<SkillDoc> skills_;
};

}  // namespace lumora::chat
