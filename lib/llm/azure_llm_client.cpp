/*
 * Builds Chat Completions requests from an `LlmRequest` and hands them to the free functions that
 * do the HTTP work. Both calls start from the same common fields; the streamed one adds tools or
 * functions and asks for usage figures. The whole answer is reduced to text, finish reason and
 * model name, while the streamed one is wrapped, still unread, in an event stream. The client's
 * own state is set at construction and only read afterwards.
 */
#include "llm/azure_llm_client.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/utf8.h"
#include "llm/chat_completions_stream.h"
#include "llm/llm_error.h"
#include "llm/message_builder.h"
#include "log/logger.h"

namespace lumora::llm {

namespace {

constexpr std::string_view azure_module = "azure_llm_client";

// The wire field is signed, so larger limits are capped: 3000000000 is sent as 2147483647 instead
// of turning negative. No limit stays no limit.
std::optional<std::int32_t> wire_max_tokens(const std::optional<std::uint32_t>& value) {
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(*value, std::numeric_limits<std::int32_t>::max()));
}

// A set reasoning effort switches the request to its reasoning form: messages are built with that
// flag, and temperature and top_p are left out. The frequency penalty is copied either way.
api::ChatRequest common_request(const LlmRequest& request, const std::string& model) {
    const bool reasoning = request.reasoning_effort.has_value();
    api::ChatRequest out;
    // The full configured model goes on the wire, including any deployments prefix that
    // `model_name` removes; the URL is later built from this field.
    out.model = model;
    out.messages.reserve(request.messages.size());
    for (const auto& message : request.messages) out.messages.push_back(build_chat_message(message, reasoning));
    if (!reasoning) {
        out.temperature = request.temperature;
        out.top_p = request.top_p;
    }
    out.max_completion_tokens = wire_max_tokens(request.max_tokens);
    out.frequency_penalty = request.frequency_penalty;
    out.reasoning_effort = request.reasoning_effort;
    return out;
}

// Gives the plain text of an answer whichever form its content takes. Text parts are joined by
// newlines and other parts skipped, so "a", an image and "b" give "a\nb". Absent content gives an
// empty string.
std::string first_choice_text(const api::ChatMessage& message) {
    if (!message.content) return {};
    if (const auto* text = std::get_if<std::string>(&message.content->value)) return *text;
    std::string out;
    // A flag, not a test for empty `out`, decides on the separator, so an empty first text part
    // still gets its newline.
    bool first = true;
    for (const auto& part : std::get<1>(message.content->value)) {
        const auto* text = std::get_if<api::TextPart>(&part.value);
        if (!text) continue;
        if (!first) out += '\n';
        out += text->text;
        first = false;
    }
    return out;
}

}  // namespace

AzureLlmClient::AzureLlmClient(std::shared_ptr<const ChatCompletionsApi> api, std::string model)
    : api_(std::move(api)), model_(std::move(model)) {
    // Reads the member, because the parameter has already been moved from.
    log::info(azure_module, fmt::format("Creating Azure LLM client with model: {}", model_));
}

// "openai/deployments/chat-a" is reported as "chat-a"; a model without that prefix is returned
// unchanged.
std::string AzureLlmClient::model_name() const {
    static constexpr std::string_view deployments = "openai/deployments/";
    if (model_.starts_with(deployments)) return model_.substr(deployments.size());
    return model_;
}

api::ChatRequest AzureLlmClient::one_shot_request(const LlmRequest& request) const {
    auto out = common_request(request, model_);
    // An event-stream answer cannot be read as one response: this call always asks for a whole one.
    out.stream = false;
    return out;
}

api::ChatRequest AzureLlmClient::streamed_request(const LlmRequest& request) const {
    auto out = common_request(request, model_);
    out.stream = true;
    // Tools win over functions, and the two are never sent together. Functions go out only when
    // `tools` is absent altogether; a present but empty list rules them out too.
    if (request.tools && !request.tools->empty()) {
        log::debug(azure_module, fmt::format("Using tools API with {} tools", request.tools->size()));
        out.tools = *request.tools;
        out.tool_choice = api::ToolChoice{std::string("auto")};
    } else if (!request.tools && request.functions && !request.functions->empty()) {
        log::debug(azure_module,
                   fmt::format("Using deprecated functions API with {} functions", request.functions->size()));
        out.functions = *request.functions;
        out.function_call = api::FunctionCallDirective::mode("auto");
    }
    // Hosted servers refuse "tools": [] with a tool choice, so an empty list sends neither key.
    out.stream_options = core::Json{{"include_usage", true}};
    return out;
}

// Sends one request and waits for the full answer. Tools or functions in the request cause a
// warning, not a failure, and the call goes on without them.
core::Result<LlmResponse> AzureLlmClient::chat(LlmRequest request, const core::CancellationToken& token) {
    log::debug(azure_module,
               fmt::format("Processing chat completion via Azure OpenAI ({} messages)", request.messages.size()));
    if ((request.tools && !request.tools->empty()) || (request.functions && !request.functions->empty()))
        log::warn(azure_module, "Tools are not sent by a non-streamed chat request");
    const auto wire = one_shot_request(request);
    auto response = TRY(chat_completion(*api_, wire, token));
    // Must come before `front()`, which is undefined on an empty vector.
    if (response.choices.empty()) return core::fail(make_error(LlmError::NoChoices, "No choices in API response"));
    const auto& choice = response.choices.front();
    LlmResponse out;
    out.content = first_choice_text(choice.message);
    // An answer that names no finish reason is reported as a normal "stop".
    out.finish_reason = choice.finish_reason.value_or("stop");
    // The name comes from this client's configuration, not from the model field of the answer.
    out.model = model_name();
    log::info(azure_module, fmt::format("Azure response generated: {} chars", out.content.size()));
    return out;
}

// Success means only that the service accepted the request and the body is open; the events are
// read later through the returned object, which takes ownership of the body.
core::Result<std::unique_ptr<LlmEventStream>> AzureLlmClient::chat_stream(LlmRequest request,
                                                                          const core::CancellationToken& token) {
    // These counts describe what the caller asked for, and the "api" line below what is really
    // sent. With 2 tools and 3 functions given, the first line shows both, the second 2 and 0.
    const auto tool_count = request.tools ? request.tools->size() : 0;
    const auto function_count = request.functions ? request.functions->size() : 0;
    log::debug(azure_module,
               fmt::format("Processing streaming chat completion via Azure OpenAI ({} messages, {} tools, {} functions)",
                           request.messages.size(), tool_count, function_count));
    const auto wire = streamed_request(request);
    log::debug("api", fmt::format("chat_stream request - tools: {}, functions: {}, tool_choice: {}, function_call: {}",
                                  wire.tools ? wire.tools->size() : 0, wire.functions ? wire.functions->size() : 0,
                                  wire.tool_choice.has_value(), wire.function_call.has_value()));
    if (wire.tools && !wire.tools->empty()) {
        const auto& first = wire.tools->front();
        // The description is cut to 100 bytes to keep the log line short.
        log::debug("api", fmt::format("First tool definition: type={}, name={}, description={}", first.type,
                                      first.function.name, core::cut_at_bytes(first.function.description, 100)));
    }
    auto body = TRY(open_chat_stream(*api_, wire, token));
    log::info(azure_module, "Streaming chat initiated via Azure OpenAI");
    return std::unique_ptr<LlmEventStream>(std::make_unique<ChatCompletionsEventStream>(std::move(body)));
}

}  // namespace lumora::llm
