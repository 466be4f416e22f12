// The pure parts of a chat run: the user's error sentences, citation markers and their cleaning, finish reasons,
// tool-call identity, the configuration setters and the trace-file retention.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/run/agent_assembly.h"
#include "chat/run/chat_config.h"
#include "chat/run/chat_response.h"
#include "chat/run/run_errors.h"
#include "chat/run/tool_identity.h"
#include "chat/run/trace_files.h"
#include "store/chat_store.h"
#include "support/numeric_locale.h"
#include "support/temp_dir.h"

namespace run {
namespace {

using namespace lumora::chat;

TEST(RunErrors, UserErrorMessageTable) {
    const std::string throttled =
        "El servicio del modelo recibió demasiadas solicitudes. Inténtalo de nuevo en unos segundos.";
    const std::string slow = "El modelo tardó demasiado en responder. Intenta de nuevo.";
    const std::string session =
        "El servicio del modelo rechazó la sesión o la clave de acceso. Vuelve a iniciar sesión o revisa la clave del "
        "proveedor.";
    const std::string permission = "El servicio del modelo no permite usar este modelo con tu cuenta o tu clave.";
    const std::string not_found =
        "El servicio del modelo no encontró el modelo o la dirección configurada. Revisa el nombre del modelo y la "
        "dirección del proveedor.";
    const std::string too_long =
        "La conversación es demasiado larga para el modelo. Inicia una conversación nueva o adjunta menos contenido.";
    const std::string unavailable =
        "El servicio del modelo no está disponible en este momento. Inténtalo de nuevo más tarde.";
    const auto unreachable = [](const std::string& where) {
        return "No se pudo contactar con el servicio del modelo en " + where +
               ". Comprueba que está en marcha y que la dirección es correcta.";
    };
    const std::string summary = "No se pudo resumir el historial para liberar espacio. Inicia una conversación nueva.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"context error: Not enough history to compact",
         "El contexto de la conversación se llenó antes de que el modelo respondiera. Aumenta el tamaño del contexto "
         "en Configuración → Chat o inicia una conversación nueva."},
        {"context error: SummarizationFailed", summary},
        // The engine's display text spells it with a blank.
        {"context error: Summarization failed: model error: boom", summary},
        {"SummarizationFailed after 429", summary},
        // Throttled: the service's wait when it gave one.
        {"model error: API error (429 Too Many Requests): slow down", throttled},
        {"model error: RATE_LIMITED:20:quota",
         "El servicio del modelo recibió demasiadas solicitudes. Inténtalo de nuevo en 20 s."},
        {"model error: RATE_LIMITED:0:quota", throttled},
        {"HTTP/1.1 429", throttled},
        {"Rate Limit reached", throttled},
        {"model error: Request failed: Timeout after 120s", slow},
        {"the read timed out", slow},
        {"model error: API error (401 Unauthorized): bad key", session},
        {"Unauthorized", session},
        {"model error: API error (403 Forbidden): no", permission},
        {"model error: API error (404 Not Found): {\"error\":{\"message\":\"The model `x` does not exist\"}}", not_found},
        {"model error: API error (500 Internal Server Error): The server had an error", unavailable},
        {"model error: API error (502 Bad Gateway): <html><body>bad gateway</body></html>", unavailable},
        {"model error: API error (599 <unknown status code>): busy", unavailable},
        // Too long, by status or by the service's words, whatever status they came with.
        {"model error: API error (413 Payload Too Large): big", too_long},
        {"model error: Stream error: POST http://127.0.0.1:9/v1/chat/completions: API error (400 Bad Request): "
         R"({"error":{"message":"context too long","type":"invalid_request_error"}})",
         too_long},
        {R"(model error: API error (400 Bad Request): {"error":{"code":"context_length_exceeded","message":"This model's maximum context length is 8192 tokens"}})",
         too_long},
        // Out of reach: where the request went (scheme, host and port only), never its path.
        {"model error: Request failed: POST http://127.0.0.1:9/v1/chat/completions failed: Failed to connect to "
         "127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         unreachable("http://127.0.0.1:9")},
        {"model error: Stream error: POST http://10.0.0.1/v1: Couldn't connect to server", unreachable("http://10.0.0.1")},
        {"model error: Request failed: POST https://modelos.example:8443/v1/chat failed: Could not resolve host: "
         "modelos.example",
         unreachable("https://modelos.example:8443")},
        {"Connection refused", "No se pudo contactar con el servicio del modelo. Revisa la conexión."},
        // A status read from "API error (NNN)" wins over numbers in the body.
        {"model error: API error (400 Bad Request): max 401 tokens",
         "Error al procesar la respuesta del modelo: max 401 tokens"},
        // A number inside a longer one is no status.
        {"prompt has 1403 tokens", "Error al procesar la respuesta del modelo."},
        {"connection reset", "Error al procesar la respuesta del modelo."},
        // Only what the service said reaches the user: not the address, the status line or the raw body.
        {R"(model error: API error (422 Unprocessable Entity): {"detail":"bad tool schema"})",
         "Error al procesar la respuesta del modelo: bad tool schema"},
        {R"(model error: API error (400 Bad Request): {"error":"quota"})", "Error al procesar la respuesta del modelo: quota"},
        {R"(model error: API error (400 Bad Request): {"code":7})", "Error al procesar la respuesta del modelo."},
        {"model error: Inicia sesión para usar modelos de IA. Los modelos se cargan después de la autenticación.",
         "Error al procesar la respuesta del modelo: Inicia sesión para usar modelos de IA. Los modelos se cargan "
         "después de la autenticación."},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(user_error_message(text), expected) << text;
}

TEST(RunErrors, CitationMarkers) {
    EXPECT_EQ(count_citation_markers("uno [1], dos [12], tres [123]"), 2u);
    EXPECT_EQ(count_citation_markers("[1][2]"), 2u);
    EXPECT_EQ(count_citation_markers("[ 1] [1 ]"), 0u);
    EXPECT_EQ(count_citation_markers(""), 0u);
    const auto arabic = find_citation_markers("dato [\u0663]");  // Arabic-Indic three
    ASSERT_EQ(arabic.size(), 1u);
    EXPECT_FALSE(arabic[0].number);
    std::vector<std::uint32_t> numbers = {7, 3, 7, 1};
    sort_citation_numbers(numbers);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 3, 7, 7}));
}

TEST(ChatResult, MarkerFilteringAgainstTheRegistry) {
    EXPECT_EQ(filter_citation_markers("A [1] B [4] C [2](x)", 3), "A [1] B  C [2](x)");
    EXPECT_EQ(filter_citation_markers("Dato [1].", 0), "Dato .");
    EXPECT_EQ(filter_citation_markers("[\u0663] y [3]", 3), " y [3]");
    const auto cleaned = clean_answer({"A [1] B [4] C [2](x)"}, 3);
    EXPECT_EQ(cleaned.message, "A [1] B  C [2](x)");
    const auto empty = clean_answer({"", ""}, 0);
    EXPECT_TRUE(empty.message.empty());
    EXPECT_TRUE(empty.segments.empty());
}

TEST(ChatResult, ReferenceListRemoval) {
    EXPECT_EQ(remove_reference_list("Respuesta.\n\nFuentes:\n1. Informe anual\n"), "Respuesta.\n");
    EXPECT_EQ(remove_reference_list("Texto\n## Referencias\n- [1] a\n- [2] b"), "Texto");
    EXPECT_EQ(remove_reference_list("Texto\nReferencias\nsolo prosa aquí\n"), "Texto\nReferencias\nsolo prosa aquí\n");
    // A heading more than n/3 + 5 lines above the end is not looked at.
    std::string long_text = "Fuentes:\n1. viejo\n";
    for (int i = 0; i < 30; ++i) long_text += "línea\n";
    EXPECT_EQ(remove_reference_list(long_text), long_text);
}

TEST(ChatResult, FinishReasons) {
    using orvane::StopReason;
    using C = StopReason::AbortCause;
    const std::vector<std::pair<std::optional<StopReason>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {StopReason::end_turn(), "stop"},
        {StopReason::tool_use(), "tool_calls"},
        {StopReason::max_tokens(), "length"},
        {StopReason::stop_sequence(), "stop"},
        {StopReason::aborted("cancelled by caller", C::UserCancel), "cancelled"},
        // Guards keep their own reason: a failure never looks like a user cancel.
        {StopReason::aborted("anti-loop: …", C::Middleware), "aborted"},
        {StopReason::aborted("timeout exceeded after 5s", C::Deadline), "deadline"},
        {StopReason::max_iterations(), "max_iterations"},
        {StopReason::other("Content Filter"), "other(\"content filter\")"},
    };
    for (const auto& [reason, expected] : cases) EXPECT_EQ(finish_reason_text(reason), expected);
    EXPECT_FALSE(token_usage_from(orvane::RunUsage{}));
    orvane::RunUsage usage;
    usage.input_tokens = 10;
    usage.reasoning_tokens = 3;
    const auto tokens = token_usage_from(usage);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->total_tokens, 10u);
    EXPECT_EQ(token_usage_json(*tokens).dump(),
              R"({"prompt_tokens":10,"completion_tokens":0,"total_tokens":10,"reasoning_tokens":3})");
}

TEST(ChatResult, ResponseJsonLeavesAbsentOptionalsOut) {
    ChatResponse response;
    response.message = "m";
    response.tool_history.push_back({"c1", "read_file", "{}", "r"});
    response.tools_called = 1;
    EXPECT_EQ(chat_response_json(response).dump(),
              R"({"message":"m","citations":[],"tools_called":1,"generated_images":[],"generated_videos":[],)"
              R"("tool_history":[{"id":"c1","name":"read_file","arguments":"{}","result":"r"}],"text_segments":[]})");
}

// The desktop sets the user's locale; a decimal comma must not change a score the front end reads.
TEST(ChatResult, CitationScoreIsWrittenTheSameUnderASpanishLocale) {
    testing_support::SpanishNumericLocale spanish;
    if (!spanish.active()) GTEST_SKIP() << "no es_ES locale available";
    Citation citation;
    citation.relevance_score = 0.85f;
    EXPECT_EQ(citation_json(citation)["relevance_score"].dump(), "0.85");
    citation.relevance_score = 1.0f;
    EXPECT_EQ(citation_json(citation)["relevance_score"].dump(), "1.0");
}

TEST(ToolIdentity, Keys) {
    const auto key = [](std::string_view name, const char* json) {
        return tool_call_identity(name, core::Json::parse(json));
    };
    EXPECT_NE(key("fs_edit_file", R"({"path":"/a","old":"x","new":"y"})"),
              key("fs_edit_file", R"({"path":"/a","old":"x","new":"z"})"));
    EXPECT_EQ(key("fs_edit_file", R"({"path":"/a","old":"x"})"), key("fs_edit_file", R"({"old":"x","path":"/a"})"));
    EXPECT_TRUE(key("pdf_read", R"({"page":1})").starts_with("pdf_read|path||aux|"));
    EXPECT_EQ(key("shell_exec", R"({"command":"ls   -la ","working_dir":"/w"})"),
              key("shell_exec", R"({"command":"ls -la","working_dir":"/w"})"));
    EXPECT_NE(key("shell_exec", R"({"command":"ls","working_dir":"/a"})"),
              key("shell_exec", R"({"command":"ls","working_dir":"/b"})"));
    EXPECT_TRUE(key("shell_exec", R"({"command":"ls"})").starts_with("shell_exec|cwd||cmd|ls|hash|"));
    const std::string long_a = std::string(60, 'a') + " uno";
    const std::string long_b = std::string(60, 'a') + " dos";
    const auto ka = tool_call_identity("shell_exec", core::Json{{"command", long_a}});
    const auto kb = tool_call_identity("shell_exec", core::Json{{"command", long_b}});
    EXPECT_NE(ka, kb);
    EXPECT_NE(ka.find(std::string(60, 'a') + "|hash|"), std::string::npos);
    EXPECT_EQ(key("scrape_url", R"({"url":"https://x","max":1})"), "scrape_url|url|https://x");
    EXPECT_NE(key("search_web", R"({"query":"q","count":1})"), key("search_web", R"({"query":"q","count":2})"));
    EXPECT_EQ(key("search_people", R"({"b":1,"a":2})"), R"(search_people|exact|{"a":2,"b":1})");
    EXPECT_TRUE(is_hidden_chat_tool("list_folder_contents"));
    EXPECT_FALSE(is_hidden_chat_tool("read_file"));
    EXPECT_EQ(tool_time_limit("shell_exec", std::chrono::seconds(5)), std::chrono::seconds(660));
    EXPECT_EQ(tool_time_limit("generate_image", std::chrono::seconds(5)), std::chrono::seconds(200));
    EXPECT_EQ(tool_time_limit("generate_video", std::chrono::seconds(5)), std::chrono::seconds(720));
    EXPECT_EQ(tool_time_limit("sync_integration", std::chrono::seconds(30)), std::chrono::seconds(900));
    EXPECT_EQ(tool_time_limit("generate_images", std::chrono::seconds(5)), std::chrono::seconds(5));
}

TEST(ChatConfigSetters, GenerationConfig) {
    const auto apply = [](const char* json, std::optional<std::uint32_t> fallback = std::nullopt) {
        return apply_generation_config({}, json ? std::optional(core::Json::parse(json)) : std::nullopt, fallback);
    };
    EXPECT_EQ(apply(R"({"temperature":3})").temperature, 2.0f);
    EXPECT_EQ(apply(R"({"temperature":-1})").temperature, 0.0f);
    EXPECT_EQ(apply(R"({"temperature":"hot"})").temperature, 0.7f);
    EXPECT_EQ(apply(nullptr).temperature, 0.7f);
    EXPECT_EQ(apply(R"({"top_p":1.5})").top_p, 1.0f);
    EXPECT_EQ(apply(R"({"top_k":40})").top_k, 40u);
    EXPECT_FALSE(apply(R"({"top_k":-3})").top_k);
    EXPECT_EQ(apply(R"({"context_window":8192})", 128000).context_window, 8192u);
    EXPECT_EQ(apply(R"({})", 128000).context_window, 128000u);
    EXPECT_FALSE(apply(R"({})").context_window);
    EXPECT_EQ(apply(R"({"max_tokens":512,"reasoning_effort":"high"})").max_tokens, 512u);
}

TEST(ChatConfigSetters, ToolPermissions) {
    using lumora::config::ToolPermissionMode;
    ChatConfig before;
    before.max_tool_calls = 5;
    before.tool_timeout_secs = 9;
    lumora::config::ToolPermissionsConfig permissions;
    permissions.file_edits = ToolPermissionMode::Ask;
    permissions.shell_exec = ToolPermissionMode::Block;
    auto config = chat_config_with_tool_permissions(before, permissions);
    EXPECT_EQ(config.confirm_tools.size(), 13u);  // the ten editing tools and the three create tools
    EXPECT_NE(std::find(config.confirm_tools.begin(), config.confirm_tools.end(), "docx_create"),
              config.confirm_tools.end());
    EXPECT_EQ(config.blocked_tools, std::vector<std::string>{"shell_exec"});
    EXPECT_EQ(config.max_tool_calls, 20u);
    EXPECT_EQ(config.tool_timeout_secs, 30u);
    permissions.file_edits = permissions.shell_exec = ToolPermissionMode::Allow;
    permissions.block_sub_agents = true;
    config = chat_config_with_tool_permissions(before, permissions);
    EXPECT_TRUE(config.confirm_tools.empty());
    EXPECT_EQ(config.max_tool_calls, 5u);
    EXPECT_FALSE(config.sub_agents_enabled);
}

TEST(ChatConfigSetters, WindowEventNames) {
    EXPECT_EQ(window_event_name(stream_event::TextDelta{"x"}), "chat-stream-chunk");
    EXPECT_EQ(window_event_name(stream_event::ApprovalRequested{}), "chat-tool-approval-request");
    EXPECT_EQ(window_event_name(stream_event::RunCancelled{}), "");
}

TEST(ChatConfigSetters, HistoryRolesAndEffort) {
    std::vector<lumora::store::ChatMessageRow> rows(3);
    rows[0].role = "assistant";
    rows[1].role = "System";
    rows[2].role = "tool";
    rows[2].metadata = "{}";
    const auto messages = history_to_chat_messages(std::move(rows));
    EXPECT_EQ(messages[0].role, Role::Assistant);
    EXPECT_EQ(messages[1].role, Role::User);
    EXPECT_EQ(messages[2].role, Role::Tool);
    EXPECT_EQ(messages[2].metadata, "{}");
    EXPECT_EQ(reasoning_level_from("  High ", true), orvane::ReasoningLevel::High);
    EXPECT_EQ(reasoning_level_from("extreme", false), orvane::ReasoningLevel::Medium);
    const std::vector<ChatMessage> earlier = {
        {"", {}, R"({"tool_calls":[{"name":"read_file"},{"name":"generate_image"},{"name":""}]})", Role::Assistant},
        {"", {}, R"({"tool_calls":[{"name":"read_file"}]})", Role::Assistant},
        {"", {}, R"({"tool_calls":[{"name":"ignored_user_side"}]})", Role::User},
    };
    EXPECT_EQ(earlier_tool_names(earlier), (std::vector<std::string>{"generate_image", "read_file"}));
}

TEST(TraceFiles, RetentionKeepsTheNewestTwenty) {
    testing_support::TempDir dir;
    const auto folder = dir.path() / "traces";
    std::filesystem::create_directories(folder);
    const auto base = std::filesystem::file_time_type::clock::now();
    for (int i = 0; i < 25; ++i) {
        const auto path = folder / ("orvane_trace_" + std::to_string(100 + i) + ".ndjson");
        std::ofstream(path) << "{}";
        std::filesystem::last_write_time(path, base - std::chrono::hours(100 - i));
    }
    std::ofstream(folder / "other.ndjson") << "{}";
    std::ofstream(folder / "orvane_trace_x.txt") << "{}";
    prune_trace_files(folder);
    std::size_t traces = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        traces += is_trace_file_name(entry.path().filename().string());
    EXPECT_EQ(traces, 20u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(std::filesystem::exists(folder / ("orvane_trace_" + std::to_string(100 + i) + ".ndjson")));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.ndjson"));
    EXPECT_TRUE(std::filesystem::exists(folder / "orvane_trace_x.txt"));

    const auto now = std::chrono::system_clock::now();
    EXPECT_NE(next_trace_file_name(now), next_trace_file_name(now));
    EXPECT_TRUE(next_trace_file_name(now, "delegate_analyst").starts_with("orvane_trace_delegate_analyst_"));
    // A traced run opens its file in the folder.
    EXPECT_TRUE(open_run_tracer(dir.path()));
}

// A link, a dangling link, a FIFO or a file planted at the traces folder: no tracer is opened and nothing is written
// outside the data folder (nor does a FIFO hold the run up).
TEST(TraceFiles, NothingPlantedAtTheTracesFolderIsWrittenThrough) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    const auto data = dir.path() / "data";
    const auto outside = dir.path() / "outside";
    const auto traces = data / "traces";
    const std::vector<std::pair<const char*, std::function<void()>>> plants = {
        {"a link to a folder outside", [&] { fs::create_symlink(outside, traces); }},
        {"a dangling link", [&] { fs::create_symlink(dir.path() / "nowhere", traces); }},
        {"a FIFO", [&] { ::mkfifo(traces.c_str(), 0600); }},
        {"a file", [&] { std::ofstream(traces) << "x"; }},
    };
    for (const auto& [label, plant] : plants) {
        SCOPED_TRACE(label);
        fs::remove_all(data);
        fs::remove_all(outside);
        fs::create_directories(data);
        fs::create_directories(outside);
        plant();
        EXPECT_FALSE(open_run_tracer(data));
        EXPECT_FALSE(open_sub_agent_tracer(data, "delegate_analyst"));
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    }
}

}  // namespace
}  // namespace run
