/*
 * Fills a prompts folder with marker files, renders the system prompt a builder would send, and
 * gathers the log text that tests search. The list of files and their content both come from the
 * relative path, so a test can name the expected parts without reading the folder. Guidance files
 * are taken from the product's own table, so a new row there gets its fixture file with no change
 * here.
 */
#include "prompts_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "chat/prompts/tool_guidance.h"
#include "orvane/middleware.h"
#include "orvane/run_types.h"
#include "support/temp_dir.h"

namespace prompts {

std::vector<std::string> fixture_prompt_files() {
    std::vector<std::string> files = {
        "common/base_role.txt",        "common/base_role_scheduled.txt", "common/behavior_proactive.txt",
        "v2/rules_core.txt",           "v2/output_efficiency.txt",       "v2/tools/files.txt",
        "v2/citations.txt",            "v2/contexts/files.txt",          "v2/contexts/simple.txt",
    };
    for (const auto& row : lumora::chat::tool_prompt_files()) files.emplace_back(row.file);
    return files;
}

std::string marker(std::string_view name) { return "<" + std::string(name) + ">"; }

void write_fixture_prompts(const std::filesystem::path& folder) {
    auto files = fixture_prompt_files();
    for (auto optional : {"v2/restrictions_banner.txt", "v2/confirmation_banner.txt", "v2/deferred_catalog/header.txt",
                          "v2/deferred_catalog/footer.txt", "v2/blocked_tool_reason.txt"})
        files.emplace_back(optional);
    for (const auto& file : files) testing_support::write_file(folder / file, marker(file));
}

// A build failure is returned before any request exists. Otherwise the middlewares fill one
// request in turn, each seeing what the earlier ones left in it; a request that ends without a
// system prompt gives "".
core::Result<std::string> render_system_prompt(orvane::AgentBuilder builder, const std::vector<std::string>& tools) {
    auto conversation = builder.build();
    if (!conversation) return core::fail(conversation.error());
    orvane::ModelRequest request;
    std::vector<orvane::ToolSpec> specs;
    for (const auto& name : tools) specs.push_back(orvane::ToolSpec::make(name, "", core::Json::object()));
    request.tools = std::move(specs);
    for (const auto& middleware : conversation->middlewares())
        middleware->before_model_request(orvane::RunId{}, orvane::StepId{}, request);
    return request.system ? orvane::content_to_text(*request.system) : std::string();
}

std::string session_log_text() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata == nullptr) return {};
    const std::filesystem::path logs = std::filesystem::path(appdata) / "lumora" / "logs";
    std::error_code ec;
    std::string text;
    // With the error code overload, a folder that can't be opened gives an empty range, so the
    // result is "". Directory order is unspecified: search the text, but don't rely on the order
    // of its files.
    for (const auto& entry : std::filesystem::directory_iterator(logs, ec))
        if (entry.is_regular_file()) text += testing_support::read_file(entry.path());
    return text;
}

}  // namespace prompts
