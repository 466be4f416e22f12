#include "chat/commands/chat_turn.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "chat/commands/event_pump.h"
#include "chat/commands/indexed_file_lookup.h"
#include "chat/run/run_errors.h"
#include "core/json/writer.h"
#include "chat/commands/message_parts.h"
#include "chat/commands/pinned_context.h"
#include "chat/commands/thread_commands.h"
#include "chat/commands/turn_metadata.h"
#include "chat/tooling/approvals.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/chat_store.h"

namespace lumora::chat {

const core::json::Record<SendChatArgs>& json_record(core::json::Tag<SendChatArgs>) {
    using core::json::field;
    static const core::json::Record<SendChatArgs> record(
        "SendChatArgs", field("threadId", &SendChatArgs::thread_id), field("message", &SendChatArgs::message),
        field("pinnedContext", &SendChatArgs::pinned_context), field("attachedFiles", &SendChatArgs::attached_files),
        field("contextItemsMeta", &SendChatArgs::context_items_meta),
        field("generationConfig", &SendChatArgs::generation_config),
        field("voiceMode", &SendChatArgs::voice_mode).or_default(false));
    return record;
}

const std::string_view kVoiceModeInstruction =
    "Estás en modo de voz. El usuario te habla y escucha tus respuestas en voz alta.\n"
    "Reglas estrictas:\n"
    "- NO uses emojis, markdown, listas con viñetas, ni formato especial\n"
    "- NO uses caracteres especiales como asteriscos, guiones, numerales\n"
    "- Responde en frases cortas y naturales, como en una conversación hablada\n"
    "- Sé conciso: máximo 2-3 oraciones por respuesta salvo que se pida más detalle\n"
    "- Usa lenguaje coloquial pero profesional\n"
    "- Si necesitas enumerar cosas, hazlo en prosa natural (\"primero X, luego Y, y finalmente Z\")\n";

namespace {

constexpr std::string_view kModule = "chat";
constexpr std::string_view kThreadMissing = "La conversación no existe. Puede que se haya eliminado.";
constexpr std::string_view kTurnRunning =
    "Ya se está generando una respuesta en esta conversación. Espera a que termine o detenla antes de enviar otro "
    "mensaje.";

class NullSink final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

core::EventSink& sink_of(const ChatTurnEnvironment& env) {
    static NullSink none;
    return env.events ? *env.events : none;
}

void emit_status(core::EventSink& events, std::string_view message, std::string_view stage) {
    events.emit("chat-status", core::json::byte_ordered({{"message", message}, {"stage", stage}}));
}

// Stores one row and returns its id; a failure does not end the turn, but it is logged so a lost message is seen.
std::optional<std::int64_t> store_message(const ChatTurnEnvironment& env, std::int64_t thread_id,
                                          std::string_view role, std::string_view content, std::int64_t created_at,
                                          const std::optional<std::string>& metadata) {
    auto stored = store::insert_chat_message(*env.pool, thread_id, role, content, created_at, metadata,
                                             env.now_seconds);
    if (stored) return *stored;
    log::error(kModule, fmt::format("Failed to store {} message of thread {}: {}", role, thread_id,
                                    stored.error().message()));
    return std::nullopt;
}

// The running mark of the stored question (kTurnRunningKey): the question is stored with it, and it is taken off
// once the turn ends, by whichever path, so that only a turn the program's end cut off keeps it.
class RunningQuestion {
public:
    RunningQuestion(std::shared_ptr<store::DbPool> pool, std::optional<std::int64_t> id,
                    std::optional<std::string> metadata)
        : pool_(std::move(pool)), id_(id), metadata_(std::move(metadata)) {}
    RunningQuestion(const RunningQuestion&) = delete;
    RunningQuestion& operator=(const RunningQuestion&) = delete;
    ~RunningQuestion() { end(); }

    void end() {
        if (!id_) return;
        const auto id = *std::exchange(id_, std::nullopt);
        const auto cleared = [&]() -> core::Result<void> {
            auto connection = TRY(pool_->acquire());
            TRY(connection->execute("UPDATE chat_messages SET metadata = ? WHERE id = ?", {metadata_, id}));
            return {};
        }();
        if (!cleared)
            log::error(kModule, fmt::format("Failed to clear the running mark of message {}: {}", id,
                                            cleared.error().message()));
    }

private:
    std::shared_ptr<store::DbPool> pool_;
    std::optional<std::int64_t> id_;
    std::optional<std::string> metadata_;
};

core::Json generation_log_data(const ChatConfig& config) {
    auto opt = [](const auto& value) { return value ? core::Json(*value) : core::Json(nullptr); };
    core::Json data = core::Json::object();
    data["temperature"] = std::isfinite(config.temperature) ? core::Json(config.temperature) : core::Json(nullptr);
    data["max_tokens"] = opt(config.max_tokens);
    data["context_window"] = opt(config.context_window);
    data["top_p"] = opt(config.top_p);
    data["top_k"] = opt(config.top_k);
    data["repeat_penalty"] = opt(config.repeat_penalty);
    data["reasoning_effort"] = opt(config.reasoning_effort);
    return data;
}

std::optional<std::string> style_text(bool voice_mode, const std::optional<std::string>& style) {
    if (!voice_mode) return style;
    if (!style) return std::string(kVoiceModeInstruction);
    return std::string(kVoiceModeInstruction) + "\n" + *style;
}

// The pump on the pool (or its own thread when the pool refuses it); the future is ready once it has drained the
// channel.
std::future<void> start_pump(const ChatTurnEnvironment& env, ChatStreamReceiver receiver,
                             std::shared_ptr<StreamAccumulators> accumulators, std::int64_t thread_id) {
    struct PumpState {
        ChatStreamReceiver receiver;
        std::shared_ptr<StreamAccumulators> accumulators;
        std::int64_t thread_id;
        core::EventSink* events;
        TelemetrySink telemetry;
        std::promise<void> done;
    };
    auto state = std::make_shared<PumpState>(
        PumpState{std::move(receiver), std::move(accumulators), thread_id, &sink_of(env), env.telemetry, {}});
    std::future<void> finished = state->done.get_future();
    auto body = [state] {
        chat_event_pump(std::move(state->receiver), *state->accumulators, state->thread_id, *state->events,
                        state->telemetry);
        state->done.set_value();
    };
    if (env.executor == nullptr || !env.executor->spawn(body)) std::thread(body).detach();
    return finished;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The calls of a cancelled run that ended before any call finished: every started call, a call that never
// finished shown as failed, not as still running.
std::vector<core::Json> cancelled_tool_entries(const std::vector<core::Json>& starts,
                                               const std::vector<core::Json>& completions) {
    std::vector<core::Json> entries = error_tool_entries(starts, completions);
    for (auto& entry : entries)
        if (entry.value("stage", core::Json()) == "running") entry["stage"] = "error";
    return entries;
}

// The user's answers to the approval requests of the turn's calls, kept on their entries ("approval_decision")
// so that a stored answer still shows which calls were refused or allowed for the turn.
void keep_approval_decisions(const ChatTurnEnvironment& env, const std::vector<core::Json>& starts,
                             std::vector<core::Json>& entries) {
    if (!env.approvals) return;
    for (const auto& start : starts) {
        const auto approval = start.find("approval_id");
        const auto id = start.find("id");
        if (approval == start.end() || !approval->is_string() || id == start.end() || !id->is_string()) continue;
        const auto decision = env.approvals->take_decision(approval->get<std::string>());
        if (!decision) continue;
        for (auto& entry : entries) {
            const auto entry_id = entry.find("id");
            if (entry_id == entry.end() || *entry_id != *id) continue;
            entry["approval_decision"] = std::string(approval_decision_text(*decision));
            entry = core::json::byte_ordered(entry);
            break;
        }
    }
}

std::string describe_reason(const std::optional<std::string>& reason) {
    return reason ? fmt::format("Some(\"{}\")", *reason) : std::string("None");
}

// Path C: the run failed.
// `raw` is the engine's own text of the failure, when there is one: the model checks read it, as the user's
// sentence no longer holds the service's words.
core::Error failed_turn(const ChatTurnEnvironment& env, const SendChatArgs& args, StreamAccumulators& accumulators,
                        const std::string& text, std::string_view raw = {}) {
    log::error(kModule, fmt::format("chat_orvane error: {}", text));
    if (raw.empty()) raw = text;
    const bool model_flag = contains(raw, "Unknown model") || contains(raw, "No deployment configured");
    const bool sign_in_flag = contains(text, "Inicia sesión para usar modelos de IA");
    bool ready = false;
    if (model_flag || sign_in_flag) {
        log::warn(kModule, "Model/auth error detected, re-fetching remote config");
        auto refreshed = env.refresh_models ? env.refresh_models()
                                            : core::Result<bool>(core::fail("remote configuration not available"));
        if (!refreshed) {
            log::warn(kModule, fmt::format("Failed to re-fetch models: {}", refreshed.error().message()));
        } else {
            sink_of(env).emit("system-models-updated", core::Json(nullptr));
            if (*refreshed)
                log::info(kModule, "Models reconciled after error");
            else
                log::debug(kModule, "Models unchanged after re-fetch");
        }
        ready = env.client_ready && env.client_ready();
    }
    std::string message = text;
    if (text.starts_with("RATE_LIMITED:"))
        message = user_error_message(text);  // the throttled sentence, with the service's wait
    else if (model_flag)
        message = "El modelo seleccionado ya no está disponible. Se ha cambiado automáticamente. Intenta de nuevo.";
    else if (sign_in_flag && ready)
        message = "Los modelos se han cargado. Intenta de nuevo.";

    // The question is in the thread already; the answer row joins it with whatever had streamed and the sentence
    // the user was told, so the failure stays visible on the thread after the toast and after a restart. A row
    // with nothing streamed is only that mark: the model is not shown it again (replay_message).
    const std::string streamed = accumulators.text.copy();
    const auto segments = accumulators.text_segments.copy();
    const std::string reasoning = accumulators.reasoning.copy();
    const auto starts = accumulators.tool_starts.copy();
    auto entries = error_tool_entries(starts, accumulators.tool_results.copy());
    keep_approval_decisions(env, starts, entries);
    const auto parts = build_message_parts(
        segments, entries, reasoning.empty() ? std::nullopt : std::optional<std::string>(reasoning));
    store_message(env, args.thread_id, "assistant", streamed, env.now_seconds(),
                  core::json::write_sorted(error_answer_metadata(parts, reasoning, entries,
                                                                 failed_turn_sentence(message))));
    return core::Error(std::move(message));
}

}  // namespace

core::Result<ChatResponse> send_chat(const ChatTurnEnvironment& given, SendChatArgs args) {
    ChatTurnEnvironment env = given;
    env.run.conversation_key = args.thread_id;
    if (!env.now_seconds) env.now_seconds = store::unix_time_now;
    if (!env.cancellations) env.cancellations = std::make_shared<ChatCancellationRegistry>();
    const std::string trimmed(core::trim(args.message));
    if (trimmed.empty()) return core::fail("El mensaje no puede estar vacío");
    log::info(kModule, fmt::format("send_chat: thread={}, message_len={}", args.thread_id, trimmed.size()));
    auto exists = store::chat_thread_exists(*env.pool, args.thread_id);
    if (!exists) return core::fail(exists.error().message());
    if (!*exists) {
        log::warn(kModule, fmt::format("send_chat: thread {} does not exist", args.thread_id));
        return core::fail(std::string(kThreadMissing));
    }
    // One turn per thread: a second one would interleave its rows with the first one's.
    core::CancellationToken token;
    std::optional<ChatCancellationGuard> guard = env.cancellations->try_register_turn(args.thread_id, token);
    if (!guard) {
        log::warn(kModule, fmt::format("send_chat: thread {} already has a turn running", args.thread_id));
        return core::fail(std::string(kTurnRunning));
    }
    const std::int64_t user_timestamp = env.now_seconds();
    core::EventSink& events = sink_of(env);
    emit_status(events, "Preparando...", "preparing");

    auto rows = store::load_thread_messages(*env.pool, args.thread_id);
    if (!rows) return core::fail(rows.error().message());
    std::vector<ChatMessage> messages = history_to_chat_messages(std::move(*rows));
    if (args.pinned_context && !args.pinned_context->empty()) {
        log::info(kModule, fmt::format("Injecting pinned context ({} chars)", args.pinned_context->size()));
        ChatMessage pinned;
        pinned.role = Role::System;
        pinned.content = pinned_context_message(*args.pinned_context);
        messages.push_back(std::move(pinned));
    }
    ChatMessage user = chat_message_user(trimmed);
    const std::vector<std::string> attached = args.attached_files.value_or(std::vector<std::string>{});
    if (!attached.empty()) {
        log::info(kModule, fmt::format("Attaching {} files to user message", attached.size()));
        user.attachments = attached;
    }
    messages.push_back(std::move(user));

    auto channel = chat_stream_channel();
    auto accumulators = std::make_shared<StreamAccumulators>();
    std::future<void> pump = start_pump(env, std::move(channel.receiver), accumulators, args.thread_id);

    const TurnSettings settings = env.settings ? env.settings() : TurnSettings{};
    SourceRegistry sources;
    if (args.pinned_context) prepopulate_sources(*env.pool, *args.pinned_context, sources);

    ChatConfig config;
    config = chat_config_with_stream_tx(std::move(config), std::move(channel.sender));
    config = chat_config_with_cancel_token(std::move(config), token);
    config.approvals = env.approvals;
    config = apply_generation_config(std::move(config), args.generation_config, settings.max_context_window);
    if (auto style = style_text(args.voice_mode, settings.style_instructions)) config.style_instructions = *style;
    config.source_registry = std::move(sources);
    config.source_lookup = indexed_file_lookup(env.pool);
    // Tracing follows developer mode or the thread's own "/trace on" switch.
    const bool tracing = settings.developer_mode || thread_trace_status(*env.pool, args.thread_id);
    config = chat_config_with_trace_dir(std::move(config), tracing, env.app_data_dir);
    config = chat_config_with_tool_permissions(std::move(config), settings.tool_permissions);
    if (env.telemetry) config.telemetry_sink = env.telemetry;
    log::write("INFO", kModule, "Generation config applied", generation_log_data(config));

    emit_status(events, "Generando respuesta...", "generating");
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<llm::LlmClient> client = env.client ? env.client() : nullptr;
    if (!client) return core::fail("LLM client not initialized");
    const std::string model_id = env.model_id ? env.model_id() : std::string();

    // The question is stored before the model is asked, so a crash during the answer does not lose it.
    const std::vector<core::Json> context_items = args.context_items_meta.value_or(std::vector<core::Json>{});
    const auto user_metadata = user_turn_metadata(attached, context_items);
    RunningQuestion question(env.pool,
                             store_message(env, args.thread_id, "user", trimmed, user_timestamp,
                                           running_turn_metadata(user_metadata)),
                             user_metadata);

    auto result = send_message(std::move(config), std::move(messages), model_id, std::move(client), env.tool_hub,
                               env.run);
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    pump.wait();

    if (!result) {
        const auto* raw = result.error().cause();
        return core::fail(failed_turn(env, args, *accumulators, result.error().message(),
                                      raw != nullptr ? std::string_view(raw->message()) : std::string_view()));
    }

    ChatResponse response = std::move(*result);
    // The run leaves the reasoning to the turn, which saw it stream.
    if (std::string reasoning = accumulators->reasoning.copy(); !reasoning.empty())
        response.reasoning_content = std::move(reasoning);

    const bool cancelled = response.finish_reason == "cancelled";
    const bool has_media = !response.generated_images.empty() || !response.generated_videos.empty();
    const auto completions = accumulators->tool_results.copy();
    const auto starts = accumulators->tool_starts.copy();
    std::vector<core::Json> entries;
    if (!response.tool_history.empty()) entries = success_tool_entries(response.tool_history, completions);
    else if (cancelled) entries = cancelled_tool_entries(starts, completions);
    else entries = completions;
    keep_approval_decisions(env, starts, entries);
    if (core::trim(response.message).empty() && !has_media) {
        if (cancelled && entries.empty() && !response.reasoning_content) {
            question.end();  // a stop, not a cut: the question stays without an answer and without the mark
            guard.reset();  // the page may send again as soon as it hears the turn ended
            events.emit("chat-stream-cancelled", short_cancelled_payload(args.thread_id));
            response.message.clear();
            return response;
        }
        if (!cancelled) {
            log::error(kModule, fmt::format("Empty response from LLM (finish_reason: {})",
                                            describe_reason(response.finish_reason)));
            // Stored like any failed turn, so the thread keeps the sentence after a reload and is not taken for
            // an answer cut off by a crash at the next start.
            if (response.finish_reason == "length")
                return core::fail(failed_turn(
                    env, args, *accumulators,
                    "El modelo no pudo completar su respuesta porque alcanzó el límite de tokens. Aumenta el máximo "
                    "de tokens de respuesta en la configuración del modelo (⋮)."));
            return core::fail(failed_turn(env, args, *accumulators,
                                          "El modelo no generó una respuesta. Puede que el mensaje sea demasiado "
                                          "largo para el contexto del modelo."));
        }
        // A cancel before any text (for instance while an approval waited) still keeps the calls and reasoning.
    }

    const std::string suffix = generated_media_suffix(response.generated_images, response.generated_videos);
    const std::string content = response.message + suffix;
    const auto parts = answer_parts(response.text_segments, entries, response.reasoning_content, suffix);
    const AnswerDocuments documents = answer_documents(response, content, entries, parts, elapsed_ms, args.thread_id);
    store_message(env, args.thread_id, "assistant", content, env.now_seconds(),
                  core::json::write_sorted(documents.metadata));
    question.end();
    // The answer is stored: free the thread before telling the page, which may send the next question at once.
    guard.reset();
    events.emit(cancelled ? "chat-stream-cancelled" : "chat-stream-complete", documents.payload);
    response.message = content;
    return response;
}

}  // namespace lumora::chat
