/*
 * Numbers a run's sources and shows them to the model in two places: the tool output and the
 * system prompt. Both hooks work on one shared registry under its mutex. transform_tool_result
 * adds entries and announces the new ones, and before_model_request renders whatever has been
 * collected so far through source_catalogue. Entries found in one tool result therefore appear in
 * the catalogue of the next request, while an empty registry leaves the request as it was.
 */
#include "chat/tooling/source_registry_middleware.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/reader.h"

namespace lumora::chat {

namespace {

std::string_view kind_prefix(CitationType type) {
    switch (type) {
        case CitationType::Calendar: return "Evento: ";
        case CitationType::Email: return "Email: ";
        case CitationType::Teams: return "Teams: ";
        case CitationType::Note: return "OneNote: ";
        case CitationType::Web: return "Web: ";
        case CitationType::File: return "";
    }
    return "";
}

}  // namespace

std::string source_catalogue(const SourceRegistry& registry) {
    std::string out = "## Fuentes disponibles (citar usando [número]):\n";
    for (const auto& c : registry.citations()) {
        // A path is shown for files and web pages only. A web citation numbered 3 and named Guide,
        // with path a/b and no excerpt, becomes: [3] Web: Guide (a/b): "".
        const bool shows_path =
            (c.citation_type == CitationType::File || c.citation_type == CitationType::Web) && !c.path.empty();
        out += fmt::format("[{}] {}{}{}: \"{}\"\n", c.ref_number, kind_prefix(c.citation_type), c.name,
                           shows_path ? " (" + c.path + ")" : std::string(), c.excerpt.value_or(""));
    }
    return out;
}

void SourceRegistryMiddleware::before_model_request(const orvane::RunId&, const orvane::StepId&,
                                                    orvane::ModelRequest& request) {
    std::lock_guard lock(registry_->mutex);
    const SourceRegistry& registry = registry_->registry;
    if (registry.empty()) return;
    std::string catalogue = source_catalogue(registry);
    // exchange returns the old value, so one caller alone sees false and logs, even when calls
    // overlap. An empty registry has already returned and does not use up the flag.
    if (!catalogue_logged_.exchange(true))
        log_("DEBUG", "chat_orvane",
             fmt::format("Injecting source catalog into system_prompt: {} sources", registry.size()));
    std::string current = request.system ? orvane::content_to_text(*request.system) : std::string();
    request.system = orvane::SystemContent::text(current.empty() ? std::move(catalogue)
                                                                 : current + "\n\n" + catalogue);
}

void SourceRegistryMiddleware::transform_tool_result(const orvane::RunId&, const orvane::StepId&,
                                                     std::string_view name, const core::Json& arguments,
                                                     orvane::ToolOutput& output) {
    const std::string joined = orvane::join_tool_result_text(output.content);
    std::lock_guard lock(registry_->mutex);
    SourceRegistry& registry = registry_->registry;
    const std::size_t before = registry.size();
    if (auto value = core::json::parse_value(joined)) register_json_sources(registry, name, *value);
    if (name == "shell_exec" && file_resolver_) register_shell_read_sources(registry, arguments, file_resolver_);
    // The new entries are taken to be the ones from index before onwards, so registration has to
    // append. With 3 sources before and 5 after, the notice covers indices 3 and 4; a result that
    // adds none stays unchanged.
    if (registry.size() == before) return;

    std::string notice;
    for (std::size_t i = before; i < registry.size(); ++i) {
        if (!notice.empty()) notice += '\n';
        const Citation& c = registry.citations()[i];
        notice += fmt::format("Fuente [{}]: {}", c.ref_number, c.name);
    }
    // The notice goes after the tool's own parts: the first text part keeps the tool's JSON for the middlewares
    // that read it later (pipeline metadata, generated media). A result without text gets it first.
    const bool has_text = std::any_of(output.content.begin(), output.content.end(), [](const auto& part) {
        return std::holds_alternative<orvane::TextPart>(part);
    });
    if (has_text)
        output.content.emplace_back(orvane::TextPart{std::move(notice)});
    else
        output.content.insert(output.content.begin(), orvane::TextPart{std::move(notice)});
}

}  // namespace lumora::chat
