// SourceRegistryMiddleware: joins a run's sources to the model. After every tool call it registers the sources
// found in the result and tells the model, in a text part after the tool's own parts, which numbers they got
// ("Fuente [n]: {name}"); the tool's JSON stays in the first text part for the middlewares after it. Before
// every model request it appends the whole numbered catalogue to the system prompt, so that the model cites "[n]".
//
// Thread-safety: both hooks hold the registry's lock for their whole work, so parallel tool results are numbered
// one at a time; the first-injection log flag is one atomic exchange.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "chat/tooling/citations.h"
#include "orvane/middleware.h"
#include "tools/tool_log.h"

namespace lumora::chat {

// The catalogue text of the sources ("## Fuentes disponibles (citar usando [número]):" and one line per source).
std::string source_catalogue(const SourceRegistry& registry);

class SourceRegistryMiddleware final : public orvane::Middleware {
public:
    SourceRegistryMiddleware(std::shared_ptr<SharedSources> registry, SourceLookup file_resolver,
                             tools::ToolLog log = tools::session_tool_log())
        : registry_(std::move(registry)), file_resolver_(std::move(file_resolver)), log_(std::move(log)) {}

    void before_model_request(const orvane::RunId&, const orvane::StepId&, orvane::ModelRequest& request) override;
    void transform_tool_result(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                               const core::Json& arguments, orvane::ToolOutput& output) override;

private:
    const std::shared_ptr<SharedSources> registry_;
    const SourceLookup file_resolver_;
    const tools::ToolLog log_;
    std::atomic<bool> catalogue_logged_{false};
};

}  // namespace lumora::chat
