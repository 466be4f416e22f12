#include "llm/llm_adapter.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>

#include "core/http/http_error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "llm/llm_error.h"
#include "log/logger.h"

namespace lumora::llm {

namespace {

constexpr std::string_view convert_module = "chat_orvane::request_convert";

std::string effort_word(const orvane::ReasoningEffort& effort) {
    if (const auto* level = std::get_if<orvane::ReasoningLevel>(&effort)) {
        switch (*level) {
        case orvane::ReasoningLevel::Minimal: return "minimal";
        case orvane::ReasoningLevel::Low: return "low";
        case orvane::ReasoningLevel::Medium: return "medium";
        case orvane::ReasoningLevel::High: return "high";
        }
    }
    const auto budget = std::get<std::uint32_t>(effort);
    if (budget < 2048) return "low";
    if (budget < 8192) return "medium";
    return "high";
}

void append_paragraph(std::string& buffer, std::string_view text) {
    if (!buffer.empty()) buffer += "\n\n";
    buffer += text;
}

void convert_assistant(const orvane::AssistantMessage& message, std::vector<LlmMessage>& out) {
    std::string text;
    std::vector<api::ToolCall> calls;
    for (const auto& block : message.blocks) {
        if (const auto* t = std::get_if<orvane::AssistantText>(&block)) {
            append_paragraph(text, t->text);
        } else if (const auto* call = std::get_if<orvane::ToolCall>(&block)) {
            calls.push_back(api::ToolCall{call->id, "function", {call->name, core::json::write_sorted(call->arguments)}});
        }
        // Reasoning and redacted reasoning do not travel back to a Chat Completions model.
    }
    LlmMessage m{.role = "assistant", .content = std::move(text)};
    if (!calls.empty()) m.tool_calls = std::move(calls);
    out.push_back(std::move(m));
}

std::string image_url(const orvane::Source& source) {
    if (const auto* b64 = std::get_if<orvane::Base64Source>(&source.value))
        return "data:" + b64->media_type + ";base64," + b64->data;
    return std::get<orvane::UrlSource>(source.value).url;
}

void convert_user(const orvane::UserMessage& message, std::vector<LlmMessage>& out) {
    std::string text;
    std::vector<api::ContentPart> images;
    auto flush = [&] {
        if (text.empty() && images.empty()) return;
        LlmMessage m{.role = "user", .content = std::move(text)};
        if (!images.empty()) m.content_parts = std::move(images);
        out.push_back(std::move(m));
        text.clear();
        images.clear();
    };
    for (const auto& block : message.blocks) {
        if (const auto* t = std::get_if<orvane::UserText>(&block)) {
            append_paragraph(text, t->text);
        } else if (const auto* image = std::get_if<orvane::UserImage>(&block)) {
            if (std::holds_alternative<orvane::FileIdSource>(image->source.value)) {
                log::warn(convert_module, "skipping UserBlock::Image with unsupported source (FileId not supported by "
                                          "Chat Completions adapter)");
                continue;
            }
            images.push_back(api::ContentPart::image(image_url(image->source)));
        } else if (std::holds_alternative<orvane::UserDocument>(block)) {
            log::warn(convert_module, "skipping UserBlock::Document — Chat Completions has no document content type");
        } else if (const auto* result = std::get_if<orvane::ToolResult>(&block)) {
            flush();
            out.push_back(LlmMessage{.role = "tool",
                                     .content = orvane::join_tool_result_text(result->content),
                                     .tool_call_id = result->tool_call_id});
        }
    }
    flush();
}

// ---- stream conversion

struct ToolCallAccumulator {
    std::string arguments;
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool started = false;
};

class ConvertedStream final : public orvane::ModelStream {
public:
    explicit ConvertedStream(std::unique_ptr<LlmEventStream> events) : events_(std::move(events)) {}

    std::expected<std::optional<orvane::AgentChunk>, orvane::ModelError> next(
        const core::CancellationToken& token) override {
        while (pending_.empty()) {
            if (!events_) return std::nullopt;  // ended
            auto item = events_->next(token);
            if (!item) {
                events_.reset();
                accumulators_.clear();
                return std::unexpected(classify_model_error(std::move(item.error())));
            }
            if (!item->has_value()) {
                finish();
                events_.reset();
                break;
            }
            convert(std::move(**item));
        }
        if (pending_.empty()) return std::nullopt;
        auto chunk = std::move(pending_.front());
        pending_.pop_front();
        return chunk;
    }

private:
    void maybe_start(ToolCallAccumulator& acc) {
        if (acc.started || !acc.id || !acc.name) return;
        acc.started = true;
        pending_.emplace_back(orvane::chunk::ToolCallStarted{*acc.id, *acc.name});
    }

    void append_arguments(ToolCallAccumulator& acc, std::string text) {
        acc.arguments += text;
        if (acc.id) pending_.emplace_back(orvane::chunk::ToolCallArgsDelta{*acc.id, std::move(text)});
    }

    void convert(LlmStreamEvent event) {
        std::visit(
            [&](auto&& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::ReasoningDelta>) {
                    if (!e.text.empty()) pending_.emplace_back(orvane::chunk::ReasoningDelta{std::move(e.text)});
                } else if constexpr (std::is_same_v<E, event::TextDelta>) {
                    if (!e.text.empty()) pending_.emplace_back(orvane::chunk::TextDelta{std::move(e.text)});
                } else if constexpr (std::is_same_v<E, event::ToolCallFragment>) {
                    auto& acc = accumulators_[e.index];
                    if (e.id && !acc.id) acc.id = std::move(*e.id);
                    if (e.name && !acc.name) acc.name = std::move(*e.name);
                    maybe_start(acc);
                    if (e.arguments && !e.arguments->empty()) append_arguments(acc, std::move(*e.arguments));
                } else if constexpr (std::is_same_v<E, event::FunctionCallName>) {
                    // The older single-function form: one call per turn, at index 0, without an id of its own.
                    auto& acc = accumulators_[0];
                    if (!acc.id) acc.id = "fn-0";
                    if (!acc.name) acc.name = std::move(e.name);
                    maybe_start(acc);
                } else if constexpr (std::is_same_v<E, event::FunctionCallArguments>) {
                    append_arguments(accumulators_[0], std::move(e.arguments));
                } else if constexpr (std::is_same_v<E, event::FinishReason>) {
                    finish_reason_ = std::move(e.reason);
                } else if constexpr (std::is_same_v<E, event::Usage>) {
                    usage_ = orvane::RunUsage{};
                    usage_->input_tokens = e.prompt_tokens;
                    usage_->output_tokens = e.completion_tokens;
                    usage_->reasoning_tokens = e.reasoning_tokens.value_or(0);
                }
            },
            std::move(event));
    }

    orvane::StopReason stop_reason() const {
        if (!finish_reason_ || *finish_reason_ == "stop") return orvane::StopReason::end_turn();
        if (*finish_reason_ == "tool_calls" || *finish_reason_ == "function_call") return orvane::StopReason::tool_use();
        if (*finish_reason_ == "length") return orvane::StopReason::max_tokens();
        return orvane::StopReason::other(*finish_reason_);
    }

    void finish() {
        for (auto& [index, acc] : accumulators_) {  // std::map: ascending index
            if (!acc.id || !acc.name) continue;
            core::Json arguments = core::Json::object();
            if (!acc.arguments.empty()) {
                auto parsed = core::json::parse_value(acc.arguments);
                arguments = parsed ? std::move(*parsed) : core::Json(acc.arguments);
            }
            pending_.emplace_back(orvane::chunk::ToolCallFinished{*acc.id, *acc.name, std::move(arguments)});
        }
        accumulators_.clear();
        pending_.emplace_back(orvane::chunk::TurnFinished{stop_reason(), std::nullopt, usage_.value_or(orvane::RunUsage{})});
    }

    std::unique_ptr<LlmEventStream> events_;
    std::map<std::uint64_t, ToolCallAccumulator> accumulators_;
    std::optional<std::string> finish_reason_;
    std::optional<orvane::RunUsage> usage_;
    std::deque<orvane::AgentChunk> pending_;
};

// The decimal number at the start of `text` (a leading '+' allowed), read up to the first non-digit.
template <class T>
std::optional<T> leading_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, value);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// Transient for time-out, connect and send failures of the HTTP client; nullopt when no such error is in the
// chain.
std::optional<bool> transport_verdict(const core::Error& error) {
    for (const core::Error* e = &error; e; e = e->cause()) {
        if (!e->has_domain<core::http::HttpErrorKind>()) continue;
        const auto kind = e->code<core::http::HttpErrorKind>();
        return kind == core::http::HttpErrorKind::Timeout || kind == core::http::HttpErrorKind::Connect ||
               kind == core::http::HttpErrorKind::Send;
    }
    return std::nullopt;
}

}  // namespace

LlmRequest to_llm_request(const orvane::ModelRequest& request) {
    LlmRequest out;
    out.messages.reserve(request.messages.size() + 1);
    if (request.system) {
        auto system = orvane::content_to_text(*request.system);
        if (!system.empty()) out.messages.push_back(LlmMessage{.role = "system", .content = std::move(system)});
    }
    for (const auto& message : request.messages) {
        if (const auto* assistant = message.assistant())
            convert_assistant(*assistant, out.messages);
        else
            convert_user(*message.user(), out.messages);
    }
    if (request.tools) {
        std::vector<api::ToolDefinition> tools;
        tools.reserve(request.tools->size());
        for (const auto& tool : *request.tools)
            tools.push_back(api::ToolDefinition{"function", {tool.name, tool.description, tool.input_schema}});
        out.tools = std::move(tools);
    }
    if (request.reasoning) out.reasoning_effort = effort_word(*request.reasoning);
    out.max_tokens = request.max_tokens;
    out.temperature = request.temperature;
    out.top_p = request.top_p;
    out.top_k = request.top_k;
    out.stream = true;
    return out;
}

std::unique_ptr<orvane::ModelStream> convert_llm_stream(std::unique_ptr<LlmEventStream> events) {
    return std::make_unique<ConvertedStream>(std::move(events));
}

orvane::ModelError classify_model_error(core::Error error) {
    // A stream the service or the connection broke off before the model finished is worth a new attempt.
    if (error.is(LlmError::StreamInterrupted)) return orvane::ModelError::transient(std::move(error));
    if (const auto verdict = transport_verdict(error)) {
        return *verdict ? orvane::ModelError::transient(std::move(error))
                        : orvane::ModelError::permanent(std::move(error));
    }
    const std::string_view text = error.message();
    constexpr std::string_view rate_limited = "RATE_LIMITED:";
    if (text.starts_with(rate_limited)) {
        auto rest = text.substr(rate_limited.size());
        rest = rest.substr(0, rest.find(':'));
        const bool all_digits = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (all_digits) {
            if (const auto seconds = leading_number<std::uint64_t>(rest)) {
                std::optional<std::chrono::nanoseconds> wait;
                if (*seconds > 0) {
                    // Saturate instead of overflowing the nanosecond count; RetryingModel caps the wait anyway.
                    constexpr std::uint64_t max_seconds = 9'000'000'000ULL;
                    wait = std::chrono::seconds(std::min(*seconds, max_seconds));
                }
                return orvane::ModelError::transient(std::move(error), wait);
            }
        }
    }
    constexpr std::string_view api_error = "API error (";
    if (text.starts_with(api_error)) {
        if (const auto status = leading_number<std::uint16_t>(text.substr(api_error.size()))) {
            const bool transient = *status == 500 || *status == 502 || *status == 503 || *status == 504;
            return transient ? orvane::ModelError::transient(std::move(error))
                             : orvane::ModelError::permanent(std::move(error));
        }
    }
    if (text.starts_with("Failed to read response text:")) return orvane::ModelError::transient(std::move(error));
    return orvane::ModelError::permanent(std::move(error));
}

std::expected<std::unique_ptr<orvane::ModelStream>, orvane::ModelError> LlmAdapter::stream(
    orvane::ModelRequest request, const core::CancellationToken& token) {
    auto events = client_->chat_stream(to_llm_request(request), token);
    if (!events) return std::unexpected(classify_model_error(std::move(events.error())));
    return convert_llm_stream(std::move(*events));
}

}  // namespace lumora::llm
