/*
 * Defines the two delegation profiles and the middlewares that watch a sub-agent's run.
 * before_tool_call queues a start time under the tool's name, and after_tool_call takes the oldest
 * one back to work out the elapsed time, since it receives the name but no call id. Events go out
 * only when there is a stream, but the queues are kept up either way. The logger writes a line
 * when a run finishes or errors, and sub_agent_chain fixes the order that the pairing of starts
 * and ends depends on.
 */
#include "chat/tooling/sub_agents.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "chat/tooling/tool_result_bound_middleware.h"
#include "core/text/debug_quote.h"
#include "orvane/uuid.h"

namespace lumora::chat {

namespace {

// The array size must match the list: too many names fail to compile, but too few leave empty
// names at the end without an error. The profiles below keep spans over this array and the next,
// so both need static storage.
constexpr std::array<std::string_view, 16> kResearcherTools = {
    "search_web",     "scrape_url",          "search_emails",           "get_email_content",
    "get_email_thread", "search_calendar",   "get_event_details",       "search_messages",
    "get_message_content", "list_meeting_transcripts", "get_meeting_transcript_segment",
    "search_meeting_transcript", "search_notes", "get_note_content",     "search_files",
    "read_file"};
constexpr std::array<std::string_view, 11> kAnalystTools = {
    "read_file", "pdf_read",  "pdf_ocr",   "docx_read",         "docx_table_read", "docx_extract_images",
    "excel_read", "excel_find", "pptx_read", "describe_document", "shell_exec"};

// The numbers that close each profile are its iteration limit and its timeout: 15 iterations and
// 300 seconds for the researcher, 25 and 600 for the analyst.
const std::array<SubAgentProfile, 2> kProfiles = {
    SubAgentProfile{
        "delegate_researcher",
        "Delega una pregunta de investigación a un sub-agente con acceso a web, correo, calendario, Teams, OneNote y "
        "archivos. Útil cuando la respuesta requiere cruzar 3 o más búsquedas relacionadas. Pasa un `prompt` "
        "autocontenido — el sub-agente no ve tu conversación con el usuario. Devuelve texto sintetizado con citas [N] "
        "que se integran automáticamente en tu respuesta.",
        "v2/sub_agents/researcher.txt", kResearcherTools, 15, std::chrono::seconds(300)},
    SubAgentProfile{
        "delegate_analyst",
        "Delega análisis profundo de archivos concretos (Office, PDF, datos tabulares) a un sub-agente. Útil cuando "
        "vas a leer/procesar varios documentos para una sola pregunta. El sub-agente no busca en otras fuentes — "
        "pásale rutas o queries específicas en el `prompt`. El `prompt` debe ser autocontenido (el sub-agente no ve "
        "tu conversación con el usuario). Devuelve texto sintetizado con citas [N] que se integran en tu respuesta.",
        "v2/sub_agents/analyst.txt", kAnalystTools, 25, std::chrono::seconds(600)},
};

// The engine's result for a call that a middleware refused.
bool is_skipped(const orvane::ToolOutput& output) {
    // The size test comes before part 0 is indexed, and get_if keeps std::get from throwing on a
    // part that is not text. An error with a second part, or without this prefix, counts as a call
    // that ran.
    return output.is_error && output.content.size() == 1 &&
           std::get_if<orvane::TextPart>(&output.content[0]) != nullptr &&
           std::get<orvane::TextPart>(output.content[0]).text.starts_with("Tool skipped: ");
}

std::optional<std::string> non_empty(std::string text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

}  // namespace

std::span<const SubAgentProfile> sub_agent_profiles() { return kProfiles; }

orvane::ToolDecision SubAgentMiddleware::before_tool_call(const orvane::RunId&, const orvane::StepId&,
                                                          std::string_view name, const core::Json& arguments) {
    std::string id = orvane::Uuid::random().to_string();
    {
        std::lock_guard lock(mutex_);
        auto it = starts_.find(name);
        // The map's transparent comparator finds a string_view without building a string; a key is
        // allocated only for the first call of a tool.
        if (it == starts_.end()) it = starts_.emplace(std::string(name), decltype(it->second){}).first;
        // The id is copied here because the event below moves it away.
        it->second.emplace_back(id, clock_->steady_now());
    }
    if (stream_)
        (void)stream_->tool_started(
            SubAgentToolStarted{std::move(id), std::string(name), core::json::write_sorted(arguments), agent_name_});
    return orvane::ToolDecision::allow();
}

void SubAgentMiddleware::after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                         const core::Json&, const orvane::ToolOutput& output) {
    std::optional<std::uint64_t> elapsed_ms;
    // A refused call never reached before_tool_call here (this middleware stands after the gates): it has no
    // start of its own and must not take one of a call that runs.
    if (!is_skipped(output)) {
        std::lock_guard lock(mutex_);
        if (auto it = starts_.find(name); it != starts_.end() && !it->second.empty()) {
            // Calls of the same tool are paired in the order they started. With starts at 0 and
            // 100 ms and ends at 400 and 450 ms, the events carry 400 and 350 ms.
            auto elapsed = clock_->steady_now() - it->second.front().second;
            it->second.pop_front();
            // The clamp has to come before the cast, since a negative count would turn into a huge
            // unsigned one.
            elapsed_ms = static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        }
    }
    // This check stands after the block above so that a start is removed from its queue even when
    // nobody listens.
    if (!stream_) return;
    std::string text = orvane::join_tool_result_text(output.content);
    if (output.is_error) {
        (void)stream_->tool_failed(
            SubAgentToolFailed{std::string(name), non_empty(std::move(text)), agent_name_, elapsed_ms});
        return;
    }
    std::optional<core::Json> parsed;
    // Parsing has to precede the event below, which moves the text away. Text that is not JSON
    // leaves parsed empty and is still sent as text.
    if (!text.empty())
        if (auto value = core::json::parse_value(text)) parsed = std::move(*value);
    (void)stream_->tool_completed(SubAgentToolCompleted{std::string(name), agent_name_, non_empty(std::move(text)),
                                                        std::move(parsed), elapsed_ms});
}

namespace {

std::string stop_reason_name(const orvane::StopReason& reason) {
    using Kind = orvane::StopReason::Kind;
    switch (reason.kind) {
        case Kind::EndTurn: return "EndTurn";
        case Kind::ToolUse: return "ToolUse";
        case Kind::MaxTokens: return "MaxTokens";
        case Kind::StopSequence: return "StopSequence";
        case Kind::Aborted: return "Aborted";
        case Kind::MaxIterations: return "MaxIterations";
        case Kind::Other: return "Other(" + core::debug_quote(reason.detail) + ")";
    }
    return "Other";
}

}  // namespace

void SubAgentLogger::on_run_finish(const orvane::RunId&, const orvane::StopReason& reason,
                                   const orvane::RunUsage& usage, std::span<const orvane::Message>) {
    using Kind = orvane::StopReason::Kind;
    // Only an abort is logged as a warning, with its detail. Other endings, such as reaching
    // MaxIterations, are logged as information under the name of the stop reason.
    if (reason.kind == Kind::EndTurn) {
        log_("INFO", "sub_agent",
             fmt::format("{} completed (in={}, out={})", agent_name_, usage.input_tokens, usage.output_tokens));
    } else if (reason.kind == Kind::Aborted) {
        log_("WARN", "sub_agent",
             fmt::format("{} aborted: {} (in={}, out={})", agent_name_, reason.detail, usage.input_tokens,
                         usage.output_tokens));
    } else {
        log_("INFO", "sub_agent",
             fmt::format("{} finished: {} (in={}, out={})", agent_name_, stop_reason_name(reason),
                         usage.input_tokens, usage.output_tokens));
    }
}

void SubAgentLogger::on_run_error(const orvane::RunId&, const orvane::AgentError& error) {
    log_("WARN", "sub_agent", fmt::format("{} errored: {}", agent_name_, error.display()));
}

std::vector<std::shared_ptr<orvane::Middleware>> sub_agent_chain(SubAgentChain chain) {
    std::vector<std::shared_ptr<orvane::Middleware>> out;
    // The order of this list is the order of the chain. The moves empty this function's own copy
    // of the struct, and null entries are skipped.
    for (auto* m : {&chain.source_registry, &chain.search_results, &chain.confirmation_gate, &chain.anti_loop,
                    &chain.sub_agent, &chain.logger, &chain.tracer})
        if (*m) out.push_back(std::move(*m));
    // Every chain that runs tools bounds their results (the transformations run before any after-call hook).
    out.push_back(std::make_shared<ToolResultBound>());
    return out;
}

}  // namespace lumora::chat
