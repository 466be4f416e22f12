/*
 * Two middlewares here edit the model request in place before it is sent, one filling unset
 * parameters and one rebuilding the system prompt; the third decides on tool calls by asking a
 * callback.
 */
#include "orvane/middleware.h"

namespace orvane {

bool RequestDefaultValues::any() const {
    // An optional counts as set even when it holds 0 or false; the stop list counts once it has an
    // entry.
    return temperature || top_p || top_k || !stop_sequences.empty() || tool_choice || extra_flag || reasoning ||
           max_tokens || extra || request_hook;
}

void RequestDefaults::before_model_request(const RunId&, const StepId&, ModelRequest& request) {
    const auto& d = values_;
    if (!request.temperature) request.temperature = d.temperature;
    if (!request.top_p) request.top_p = d.top_p;
    if (!request.top_k) request.top_k = d.top_k;
    // A list has no unset state, so an empty one in the request is taken as unset.
    if (request.stop_sequences.empty() && !d.stop_sequences.empty()) request.stop_sequences = d.stop_sequences;
    if (!request.tool_choice) request.tool_choice = d.tool_choice;
    if (!request.extra_flag) request.extra_flag = d.extra_flag;
    if (!request.reasoning) request.reasoning = d.reasoning;
    if (d.max_tokens) request.max_tokens = *d.max_tokens;
    if (!request.extra) request.extra = d.extra;
    // Runs last, so the hook sees the filled request and can override it. The function is tested
    // as well as the pointer, since calling an empty std::function throws.
    if (d.request_hook && *d.request_hook) (*d.request_hook)(request);
}

void PromptSections::before_model_request(const RunId&, const StepId&, ModelRequest& request) {
    std::vector<const PromptSection*> render;
    render.reserve(sections_.size() + tool_sections_.size());
    for (const auto& s : sections_) render.push_back(&s);
    if (request.tools) {
        for (const auto& gated : tool_sections_) {
            for (const auto& spec : *request.tools) {
                if (gated.tools.contains(spec.name)) {
                    render.push_back(&gated.section);
                    // One match is enough; going on would render the section again for each
                    // further offered tool.
                    break;
                }
            }
        }
    }
    std::string text;
    for (const auto* s : render) {
        if (s->title) {
            text += "## ";
            text += *s->title;
            text += "\n\n";
        }
        text += s->text;
        text += "\n\n";
    }
    // Replaces the prompt even when no section was rendered, leaving an empty text.
    request.system = SystemContent::text(std::move(text));
}

ToolDecision ToolCallGate::before_tool_call(const RunId&, const StepId&, std::string_view name,
                                            const core::Json& arguments) {
    // An absent set sends every call to the callback, while an empty set allows every call without
    // asking.
    if (tools_ && !tools_->contains(std::string(name))) return ToolDecision::allow();
    return (*decide_)(std::string(name), arguments);
}

}  // namespace orvane
