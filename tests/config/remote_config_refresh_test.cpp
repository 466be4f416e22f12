// Fetching and applying the remote configuration against a loopback back end, with fakes for the parts of the
// application the refresh reaches (token source, model client slot, web-search key slot).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "config/app_config_file.h"
#include "config/remote_config_client.h"
#include "core/concurrency/async_mutex.h"
#include "core/concurrency/notify.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::config;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

// A fixed, recognisable text, so the tests can look for it in the request's Authorization header
// and make sure it does not appear in the log.
constexpr const char* access_token = "eyJ0eXAi.secret-access-token";

// Token source that always answers with the same token, or with a failure while error is set. It
// has no lock, so a test must set error while no refresh is running.
class FakeTokens : public AccessTokenSource {
public:
    core::Result<std::string> get_access_token() override {
        if (error) return core::fail(*error);
        return std::string(access_token);
    }
    std::optional<std::string> error;
};

// Stands in for the slot that holds the model client and notes each request to rebuild it. The
// mutex guards calls because refreshes may come from several threads; failure is meant to be set
// before a refresh starts.
class FakeClientSlot : public ModelClientSlot {
public:
    struct Call {
        std::string entry_id;
        std::string backend_url;
        // Records whether a token source was handed over at all; the tests do not look at which
        // one.
        bool with_token_source;
    };
    core::Result<void> replace_with_backend_routed_client(const AIModelEntry& entry, const std::string& backend_url,
                                                          std::shared_ptr<AccessTokenSource> tokens) override {
        std::lock_guard lock(mutex);
        // Noted before the failure check, so a rebuild that is made to fail still counts as an
        // attempt.
        calls.push_back({entry.id, backend_url, tokens != nullptr});
        if (failure) return core::fail(*failure);
        return {};
    }
    // Returns a copy made under the lock, so a test can look through it without holding the mutex.
    std::vector<Call> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<Call> calls;
    std::optional<std::string> failure;
};

// Keeps every key it is given, in order, so a test can tell no call from a call with an empty key.
class FakeWebSearch : public WebSearchKeySlot {
public:
    void set_web_search_key(std::string key) override {
        std::lock_guard lock(mutex);
        keys.push_back(std::move(key));
    }
    std::mutex mutex;
    std::vector<std::string> keys;
};

// A document with the given models (JSON array text) and extra top-level members.
std::string document(const std::string& models, const std::string& extra = R"("api_keys": {})") {
    // The extra text replaces the default api_keys member rather than adding to it, so a caller
    // that passes an empty one gets a document without api_keys. The comma is added only when
    // there is something to follow it, since JSON allows none before the closing brace.
    return R"({"models": )" + models +
           R"(, "feature_flags": {"voice_mode": true, "beta": false}, "rate_limits": {"daily_token_budget": 100000}, )" +
           R"("min_app_version": "1.0.0", "version": "7")" + (extra.empty() ? "" : ", " + extra) + "}";
}

// The array holds three models and their order matters: o3-mini comes first, so a selection that
// lands on gpt-4o cannot come from taking the first entry. The gpt-4o limit is 4294967296 + 1000
// and would become 1000 if it were cut to 32 bits.
const std::string two_models =
    R"([{"id": "o3-mini", "name": "o3 mini", "supports_reasoning": true, "max_context_window": 200000},
        {"id": "gpt-4o", "name": "GPT-4o", "max_output_tokens": 4294968296},
        {"id": "claude-sonnet", "name": "Claude Sonnet", "provider": "anthropic"}])";

// The refresh applied a document (answered true).
#define EXPECT_APPLIED(expr)                                       \
    do {                                                           \
        auto applied_ = (expr);                                    \
        ASSERT_TRUE(applied_.has_value()) << applied_.error().chain(); \
        EXPECT_TRUE(*applied_);                                    \
    } while (0)

std::string session_log() {
    lumora::log::logger_instance();
    // The temporary that lock_logger() returns lives until the end of the full expression, so the
    // file is read before it is released.
    return testing_support::read_file(lumora::log::lock_logger()->path());
}

// Holds everything a refresh touches and is built anew for each test, so tags, catalogue and
// recorded calls do not pass from one test to the next. Tests prepare these members, call
// refresh() and then read the same members for the outcome.
class RemoteConfigRefresh : public ::testing::Test {
protected:
    // The configuration as start-up has it: loaded from (here: a new) config.json.
    RemoteConfigRefresh() {
        auto loaded = load_app_config(folders);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which
        // GoogleTest does not support in a constructor. The load result therefore has to be tested
        // again before it is used.
        EXPECT_TRUE(loaded.has_value()) << loaded.error().chain();
        if (loaded) config = std::move(*loaded);
        // Leaves surplus slashes at the end of the address, so the ordinary tests also cover their
        // removal before the path is added.
        config.backend_url = backend.url("/") + "/";
    }

    RemoteConfigHandles handles() {
        // Designated initializers must follow the order in which the struct declares its members.
        // The effects of a refresh show up in the fixture's own members, which is what the tests
        // check.
        return RemoteConfigHandles{
            .token_manager = tokens,
            .config_lock = config_lock,
            .config = config,
            .folders = folders,
            .remote_state = state,
            .llm_client = slot,
            .web_search = web,
            .model_ready = model_ready,
        };
    }
    core::Result<bool> refresh() { return client.refresh_remote_config(handles()); }

    // Sets the answer for the configuration path; tests call it again inside their loops to give
    // each case its own answer.
    void serve(ScriptedResponse response) { backend.route("GET", "/v1/config", std::move(response)); }

    // Members are built in this order and destroyed in reverse, so the server exists before the
    // constructor asks for its address and is still there when the client goes away.
    HttpTestServer backend;
    lumora::Folders folders = lumora::Folders::from_environment();
    core::AsyncMutex config_lock;
    AppConfig config = AppConfig::defaults();
    RemoteConfigState state;
    std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
    FakeClientSlot slot;
    FakeWebSearch web;
    core::Notify model_ready;
    // Generous time limits keep a slow machine from turning an ordinary test into a transport
    // failure. The timeout test builds its own client with a short limit.
    RemoteConfigClient client{RemoteConfigOptions{.request_timeout = 30s, .connect_timeout = 30s}};
};

TEST_F(RemoteConfigRefresh, AppliesADocumentAndRemembersItsTag) {
    serve(ScriptedResponse::json(document(two_models, R"("api_keys": {"azure_speech_key": "speech-secret",
              "azure_speech_region": "westus", "brave_search_key": "brave-secret", "other": "x"})"))
              .with_header("ETag", "\"v1\""));
    ModelInfo retired;
    retired.id = "retired";
    retired.name = "Old";
    // Puts system-retired into the catalogue, an entry the served document does not name; the
    // check for exactly three models later shows that the list is replaced and not extended.
    config.ai_models.system_models.push_back(system_model_entry(retired));

    // A task waiting for a usable model client is woken by the rebuild.
    std::atomic<bool> woken = false;
    // The flag is declared before the thread, so if an assertion ends the test early, the thread's
    // destructor joins while the flag still exists. The deadline of 30 seconds bounds that wait
    // and makes a missing wake-up a failure instead of a hang. The loop after this line holds the
    // refresh back until the thread is really waiting.
    std::jthread waiter([&] { woken = model_ready.wait(core::CancellationToken::never(), core::deadline_in(30s)).has_value(); });
    while (model_ready.waiter_count() == 0) std::this_thread::sleep_for(1ms);

    auto result = refresh();
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_TRUE(*result);
    // The thread must have finished before the flag is read, or the check could run before the
    // result of the wait is stored.
    waiter.join();
    EXPECT_TRUE(woken);

    // The request: trailing slashes of backend_url removed, bearer token, no If-None-Match on the first fetch.
    auto request = backend.last_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->target, "/v1/config");
    EXPECT_EQ(request->header("Authorization"), std::string("Bearer ") + access_token);
    EXPECT_FALSE(request->has_header("If-None-Match"));

    // The catalogue: the old system entries replaced, in document order; the token limit capped, not wrapped.
    const auto& models = config.ai_models.system_models;
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].id, "system-o3-mini");
    EXPECT_EQ(models[0].capabilities.max_context_window, 200000u);
    EXPECT_EQ(models[1].id, "system-gpt-4o");
    EXPECT_EQ(models[1].capabilities.max_output_tokens, 4294967295u);
    EXPECT_EQ(models[2].id, "system-claude-sonnet");
    // The default selection is still published, so it stays although system-o3-mini is now first
    // in the list.
    EXPECT_EQ(config.ai_models.active_selection.model_entry_id, "system-gpt-4o");

    // The client was rebuilt for the active system model, through the configured back end.
    auto calls = slot.recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry_id, "system-gpt-4o");
    // The slot is given the address exactly as configured, with its trailing slashes; the trimming
    // checked above concerns the request for the configuration.
    EXPECT_EQ(calls[0].backend_url, config.backend_url);
    EXPECT_TRUE(calls[0].with_token_source);

    EXPECT_EQ(config.advanced.api_endpoints.azure_speech_key, "speech-secret");
    EXPECT_EQ(config.advanced.api_endpoints.azure_speech_region, "westus");
    EXPECT_EQ(web.keys, std::vector<std::string>{"brave-secret"});
    EXPECT_EQ(state.etag(), "\"v1\"");
    EXPECT_EQ(state.feature_flags(), (FeatureFlags{{"beta", false}, {"voice_mode", true}}));

    // config.json holds the new catalogue but never the speech pair.
    auto saved = load_app_config(folders);
    ASSERT_TRUE(saved.has_value()) << saved.error().chain();
    EXPECT_EQ(saved->ai_models.system_models, config.ai_models.system_models);
    std::string file = testing_support::read_file(*folders.app_config_path());
    EXPECT_EQ(file.find("speech-secret"), std::string::npos);
    EXPECT_EQ(file.find("westus"), std::string::npos);

    // No secret reaches the log.
    std::string log = session_log();
    // Two flags are counted because the document helper always sends voice_mode and beta, whatever
    // their values.
    EXPECT_NE(log.find("Fetched remote config: 3 models, 2 flags"), std::string::npos);
    EXPECT_NE(log.find("LLM client rebuilt for model: system-gpt-4o"), std::string::npos);
    EXPECT_NE(log.find("Brave Search API key updated"), std::string::npos);
    for (const char* secret : {access_token, "speech-secret", "brave-secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(RemoteConfigRefresh, NotModifiedChangesNothing) {
    // Answers 304 only to a request that carries the stored tag, so the first refresh gets the
    // full document and the second, if it sends the tag, gets no body.
    backend.route("GET", "/v1/config", [](const testing_support::RecordedRequest& request) {
        if (request.header("If-None-Match") == "\"v1\"") return ScriptedResponse::status_only(304);
        return ScriptedResponse::json(document(two_models)).with_header("ETag", "\"v1\"");
    });
    // The macro contains a fatal assertion that returns from the test, so it can be used only in
    // functions returning void, and the lines after it can rely on an applied document.
    EXPECT_APPLIED(refresh());
    const auto saved_before = testing_support::read_file(*folders.app_config_path());
    // Changes the selection in memory without saving it, so memory and file now differ. If a 304
    // caused a save, the file comparison at the end would notice it.
    config.ai_models.active_selection = ActiveModelSelection{.model_entry_id = "system-o3-mini", .is_system = true};
    const AppConfig before = config;

    auto result = refresh();
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    // False means the back end had nothing new; it is a success and distinct from an error.
    EXPECT_FALSE(*result);
    EXPECT_EQ(backend.last_request()->header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(config, before);
    EXPECT_EQ(slot.recorded().size(), 1u);  // only the first refresh rebuilt the client
    EXPECT_EQ(state.etag(), "\"v1\"");
    EXPECT_EQ(state.feature_flags(), (FeatureFlags{{"beta", false}, {"voice_mode", true}}));
    EXPECT_EQ(testing_support::read_file(*folders.app_config_path()), saved_before);
}

TEST_F(RemoteConfigRefresh, AnswerWithoutUsableTagForgetsTheStoredOne) {
    struct Case {
        const char* name;
        ScriptedResponse response;
    };
    const Case cases[] = {
        {"no ETag header", ScriptedResponse::json(document("[]"))},
        {"ETag with a control character", ScriptedResponse::json(document("[]")).with_header("ETag", "\"a\x01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plants a tag as if an earlier document had been applied, so there is something to
        // forget. The answer's own tag is either missing or not fit to be sent in a header.
        state.apply({}, "\"old\"");
        serve(c.response);
        EXPECT_APPLIED(refresh());
        EXPECT_EQ(state.etag(), std::nullopt);
        // The second refresh shows the effect on the wire: with no tag stored, the request goes
        // out without a condition. Had the old tag survived, the back end could answer 304 for a
        // document other than the one last applied.
        EXPECT_APPLIED(refresh());
        EXPECT_FALSE(backend.last_request()->has_header("If-None-Match"));
    }
}

TEST_F(RemoteConfigRefresh, FailedFetchAppliesNothing) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string error;  // whole answer, or its start when `prefix_only`
        bool prefix_only;
        RemoteConfigError inner;
        const char* log_line;
    };
    // The whole message is the outer text followed by the inner error: a 401 with the body "token
    // expired" gives "Remote config error (401 Unauthorized): token expired" behind the prefix. A
    // byte that is not UTF-8 is replaced by U+FFFD, written as EF BF BD. A 204 counts as a success
    // status, so its empty body fails in the parser and not as a service error.
    const Case cases[] = {
        {"unauthorised", ScriptedResponse::text("token expired", 401),
         "Failed to fetch remote config: Remote config error (401 Unauthorized): token expired", false,
         RemoteConfigError::ServiceError, "Config fetch failed (401 Unauthorized): token expired"},
        {"server error", ScriptedResponse::text("boom", 500),
         "Failed to fetch remote config: Remote config error (500 Internal Server Error): boom", false,
         RemoteConfigError::ServiceError, "Config fetch failed (500 Internal Server Error): boom"},
        {"error body that is not UTF-8", ScriptedResponse::text("bad \xFF gateway", 502),
         "Failed to fetch remote config: Remote config error (502 Bad Gateway): bad \xEF\xBF\xBD gateway", false,
         RemoteConfigError::ServiceError, "Config fetch failed (502 Bad Gateway): bad \ufffd gateway"},
        {"empty 204", ScriptedResponse::status_only(204),
         "Failed to fetch remote config: Failed to parse remote config: EOF while parsing a value", true,
         RemoteConfigError::ParseFailed, "Failed to parse config: EOF while parsing a value"},
        {"not JSON", ScriptedResponse::text("<html>gateway</html>"),
         "Failed to fetch remote config: Failed to parse remote config: ", true, RemoteConfigError::ParseFailed,
         "Failed to parse config: "},
        {"no min_app_version",
         ScriptedResponse::json(R"({"models": [], "feature_flags": {}, "rate_limits": {"daily_token_budget": 1}})"),
         "Failed to fetch remote config: Failed to parse remote config: missing field `min_app_version`", true,
         RemoteConfigError::ParseFailed, "Failed to parse config: missing field `min_app_version`"},
        {"model without name", ScriptedResponse::json(document(R"([{"id": "x"}])")),
         "Failed to fetch remote config: Failed to parse remote config: missing field `name`", true,
         RemoteConfigError::ParseFailed, "Failed to parse config: missing field `name`"},
    };
    // Starts from a selection, a tag and a flag that no served answer contains, so an accidental
    // change to one of them would show up in the comparisons at the end of the loop.
    config.ai_models.active_selection = ActiveModelSelection{.model_entry_id = "system-gone", .is_system = true};
    state.apply({{"kept", true}}, "\"kept\"");
    const std::string file_before = testing_support::read_file(*folders.app_config_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.response);
        // Copied before the refresh so that the whole configuration can be compared afterwards,
        // not just the catalogue.
        const AppConfig before = config;
        auto result = refresh();
        ASSERT_FALSE(result.has_value());
        const core::Error& error = result.error();
        if (c.prefix_only) {
            EXPECT_EQ(error.message().rfind(c.error, 0), 0u) << error.message();
        } else {
            EXPECT_EQ(error.message(), c.error);
        }
        // The outer error has its own kind in all cases; what went wrong is told by the cause, so
        // code that needs the reason must look there. The null check comes first because the cause
        // is then dereferenced.
        EXPECT_TRUE(error.is(RemoteConfigError::FetchFailed));
        ASSERT_NE(error.cause(), nullptr);
        EXPECT_TRUE(error.cause()->is(c.inner));
        EXPECT_NE(session_log().find(c.log_line), std::string::npos) << c.log_line;

        EXPECT_EQ(config, before);
        EXPECT_TRUE(slot.recorded().empty());
        EXPECT_TRUE(web.keys.empty());
        EXPECT_EQ(state.etag(), "\"kept\"");
        EXPECT_EQ(state.feature_flags(), (FeatureFlags{{"kept", true}}));
        EXPECT_EQ(testing_support::read_file(*folders.app_config_path()), file_before);
    }
}

TEST_F(RemoteConfigRefresh, OversizedAnswersAreRefusedOrCut) {
    // Sets just the two size limits and leaves the other options at their defaults. Documents and
    // error bodies have separate limits: too long a document is refused, too long an error body is
    // shortened.
    RemoteConfigClient small(RemoteConfigOptions{.max_document_bytes = 4096, .max_error_body_bytes = 64});
    // A valid document, only too long: it is refused before it is parsed or applied.
    serve(ScriptedResponse::json(document(R"([{"id": "big", "name": ")" + std::string(5000, 'n') + R"("}])")));
    auto too_long = small.refresh_remote_config(handles());
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message().rfind("Failed to fetch remote config: Remote config fetch failed: ", 0), 0u)
        << too_long.error().message();
    EXPECT_NE(too_long.error().message().find("exceeds the limit of 4096 bytes"), std::string::npos);
    // The document would have been valid, so an empty list shows that nothing of it was applied.
    EXPECT_TRUE(config.ai_models.system_models.empty());

    // An error body is quoted up to its limit, without the character the cut split ("é" is two bytes).
    serve(ScriptedResponse::text(std::string(63, 'x') + "Ã©" + std::string(100000, 'y'), 500));
    auto failed = small.refresh_remote_config(handles());
    ASSERT_FALSE(failed.has_value());
    // The 63 letters leave one byte of the 64 for the next character, which needs more than one.
    // That partial character is dropped and an ellipsis marks the cut, so the quoted text ends
    // after the letters.
    const std::string quoted = "Remote config error (500 Internal Server Error): " + std::string(63, 'x') + "\u2026";
    EXPECT_EQ(failed.error().message(), "Failed to fetch remote config: " + quoted);
    EXPECT_NE(session_log().find("Config fetch failed (500 Internal Server Error): " + std::string(63, 'x') + "\u2026"),
              std::string::npos);
    // Shows that the log is given the shortened body too, not only the returned error.
    EXPECT_EQ(session_log().find("yyyy"), std::string::npos);
}

TEST_F(RemoteConfigRefresh, RefusesBeforeAnyRequestWhenItCannotAuthenticateSafely) {
    struct Case {
        const char* name;
        std::string backend_url;
        std::optional<std::string> token_error;
        std::string answer;
    };
    // The expected messages show the order of the refusals: routing and sign-in have answers of
    // their own, while a bad address is reported as a failed fetch. Plain http is refused here
    // although the fixture's loopback server uses it, so the host decides as well as the scheme.
    // The quoted addresses have lost their trailing slash.
    const Case cases[] = {
        {"routing off", "", std::nullopt, "Backend routing not enabled"},
        {"signed out", backend.url("/"), "User not authenticated. Please sign in with Microsoft.",
         "No token available: User not authenticated. Please sign in with Microsoft."},
        {"plain http off the machine", "http://config.lumora.example/", std::nullopt,
         "Failed to fetch remote config: Remote config fetch failed: refusing to send the access token to "
         "http://config.lumora.example: the back end must use https"},
        {"other scheme", "ftp://127.0.0.1/", std::nullopt,
         "Failed to fetch remote config: Remote config fetch failed: refusing to send the access token to "
         "ftp://127.0.0.1: the back end must use https"},
        {"not a URL", "config.lumora.example", std::nullopt,
         "Failed to fetch remote config: Remote config fetch failed: the back-end URL is not an absolute http(s) URL"},
    };
    // A good document is ready on purpose: if a refresh did reach the server, it would succeed and
    // fail the checks below.
    serve(ScriptedResponse::json(document(two_models)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.backend_url = c.backend_url;
        // Also clears the error left by the row before, so the rows after "signed out" get a token
        // again and fail for their address alone.
        tokens->error = c.token_error;
        auto result = refresh();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.answer);
        EXPECT_TRUE(config.ai_models.system_models.empty());
    }
    // Counted once after the loop, so it covers all rows, including the one that names the real
    // test server.
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_EQ(session_log().find(access_token), std::string::npos);
}

TEST_F(RemoteConfigRefresh, UnreachableOrSlowBackEndIsATransportFailure) {
    // The answer is held back for 5 seconds and the whole request may take 200 milliseconds, so
    // the timeout comes well before the answer. The connect limit is longer because the connection
    // itself should succeed.
    RemoteConfigClient impatient(RemoteConfigOptions{.request_timeout = 200ms, .connect_timeout = 2s});
    serve(ScriptedResponse::json(document("[]")).with_delay(5s));
    auto slow = impatient.refresh_remote_config(handles());
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().message().rfind("Failed to fetch remote config: Remote config fetch failed: ", 0), 0u)
        << slow.error().message();
    ASSERT_NE(slow.error().cause(), nullptr);
    EXPECT_TRUE(slow.error().cause()->is(RemoteConfigError::RequestFailed));

    // Relies on nothing listening on this loopback port, so the connection fails at once without
    // leaving the machine.
    config.backend_url = "http://127.0.0.1:1";
    auto refused = client.refresh_remote_config(handles());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message().rfind("Failed to fetch remote config: Remote config fetch failed: ", 0), 0u);
    EXPECT_NE(session_log().find("Failed to fetch config: "), std::string::npos);
    // The log form of the error names the transport failure once, though each layer quotes the one below.
    EXPECT_EQ(refused.error().chain(), refused.error().message());
}

TEST_F(RemoteConfigRefresh, ActiveSystemSelectionFallsBackWhenItsModelIsGone) {
    struct Case {
        const char* name;
        ActiveModelSelection before;
        std::string models;
        std::string after;
        std::vector<std::string> rebuilt_for;
    };
    const std::string o1 = R"({"id": "o1", "name": "o1"})";
    const std::string o3 = R"({"id": "o3", "name": "o3"})";
    const std::string gpt = R"({"id": "gpt-4o", "name": "GPT-4o"})";
    // With o1 and gpt-4o published, a lost system-old moves to system-gpt-4o although o1 is first;
    // with o1 and o3 it moves to system-o1. An empty list offers nothing to move to, so the
    // selection stays and no client is rebuilt. A user selection is not looked up among the
    // published models and causes no rebuild.
    const Case cases[] = {
        {"default model preferred to the first", {"system-old", true}, "[" + o1 + "," + gpt + "]", "system-gpt-4o",
         {"system-gpt-4o"}},
        {"first model when none is the default", {"system-old", true}, "[" + o1 + "," + o3 + "]", "system-o1",
         {"system-o1"}},
        {"nothing published keeps the selection", {"system-old", true}, "[]", "system-old", {}},
        {"still published keeps the selection", {"system-o3", true}, "[" + gpt + "," + o3 + "]", "system-o3",
         {"system-o3"}},
        {"a user model keeps its client", {"my-local-model", false}, "[" + gpt + "]", "my-local-model", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slot.calls.clear();
        // Set again for each row, since the refresh before may have moved it. The answers carry no
        // tag, so each request is unconditional and each document is applied.
        config.ai_models.active_selection = c.before;
        serve(ScriptedResponse::json(document(c.models)));
        EXPECT_APPLIED(refresh());
        EXPECT_EQ(config.ai_models.active_selection.model_entry_id, c.after);
        // The fallback changes the identifier and leaves the flag alone: system selections stay
        // system selections, and user ones stay user ones.
        EXPECT_EQ(config.ai_models.active_selection.is_system, c.before.is_system);
        std::vector<std::string> rebuilt;
        for (const auto& call : slot.recorded()) rebuilt.push_back(call.entry_id);
        EXPECT_EQ(rebuilt, c.rebuilt_for);
    }
    EXPECT_NE(session_log().find("Active model 'system-old' no longer available, falling back to 'system-gpt-4o'"),
              std::string::npos);
}

TEST_F(RemoteConfigRefresh, DuplicatePublishedIdsAreKeptAndTheFirstIsUsed) {
    serve(ScriptedResponse::json(document(R"([{"id": "gpt-4o", "name": "First"}, {"id": "gpt-4o", "name": "Second"}])")));
    EXPECT_APPLIED(refresh());
    // Identifiers need not be unique in the list, so code that looks a model up has to go through
    // the same first-match rule.
    ASSERT_EQ(config.ai_models.system_models.size(), 2u);
    EXPECT_EQ(find_model_entry(config.ai_models, "system-gpt-4o")->name, "First");
}

TEST_F(RemoteConfigRefresh, ServiceKeysFollowTheirRules) {
    struct Case {
        const char* name;
        std::string api_keys;
        std::string speech_key;
        std::string speech_region;
        std::vector<std::string> web_keys;
    };
    // The speech key leads: a region without a key is ignored, and a key without a region leaves
    // the region as it was, so k2 keeps eastus. The web-search key is passed on whenever it is
    // present, even when empty, while a missing one leads to no call.
    const Case cases[] = {
        {"key and region", R"({"azure_speech_key": "k1", "azure_speech_region": "brazilsouth"})", "k1", "brazilsouth", {}},
        {"key alone keeps the region", R"({"azure_speech_key": "k2"})", "k2", "eastus", {}},
        {"empty region is applied", R"({"azure_speech_key": "k3", "azure_speech_region": ""})", "k3", "", {}},
        {"region without key", R"({"azure_speech_region": "westus"})", "", "eastus", {}},
        {"region with empty key", R"({"azure_speech_key": "", "azure_speech_region": "westus"})", "", "eastus", {}},
        {"empty web-search key empties the slot", R"({"brave_search_key": ""})", "", "eastus", {""}},
        {"no keys at all", "", "", "eastus", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the speech pair and the recorded keys back to a known start, because an applied key
        // from one row would otherwise still be there in a row that expects none.
        config.advanced.api_endpoints.azure_speech_key.clear();
        config.advanced.api_endpoints.azure_speech_region = "eastus";
        web.keys.clear();
        // The row without keys passes an empty extra text, which leaves api_keys out of the
        // document altogether; this differs from sending it as an empty object.
        serve(ScriptedResponse::json(document("[]", c.api_keys.empty() ? "" : R"("api_keys": )" + c.api_keys)));
        EXPECT_APPLIED(refresh());
        EXPECT_EQ(config.advanced.api_endpoints.azure_speech_key, c.speech_key);
        EXPECT_EQ(config.advanced.api_endpoints.azure_speech_region, c.speech_region);
        EXPECT_EQ(web.keys, c.web_keys);
    }
}

TEST_F(RemoteConfigRefresh, FailedRebuildOrSaveStillAppliesTheDocument) {
    serve(ScriptedResponse::json(document(two_models, R"("api_keys": {"brave_search_key": "b"})"))
              .with_header("ETag", "\"v2\""));
    // Makes the rebuild fail in addition to the save, so one refresh has to get past both and
    // still finish its other steps.
    slot.failure = "Failed to create HTTP client";
    lumora::Folders nowhere{lumora::Folders::Environment{}};  // config.json cannot be placed
    RemoteConfigHandles h = handles();
    // The same handles with only the folders exchanged. The values are given by position, so they
    // must stay in the order used in handles().
    RemoteConfigHandles broken{h.token_manager, h.config_lock, h.config, nowhere, h.remote_state,
                               h.llm_client,    h.web_search,  h.model_ready};

    auto result = client.refresh_remote_config(broken);
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_TRUE(*result);
    EXPECT_EQ(config.ai_models.system_models.size(), 3u);
    EXPECT_EQ(web.keys, std::vector<std::string>{"b"});
    // The tag is remembered although the save failed, because the document has been applied in
    // memory; the two problems show up in the log and not in the result.
    EXPECT_EQ(state.etag(), "\"v2\"");
    std::string log = session_log();
    EXPECT_NE(log.find("Failed to rebuild LLM client for 'system-gpt-4o': Failed to create HTTP client"),
              std::string::npos);
    EXPECT_NE(log.find("Failed to save config after model update: "), std::string::npos);
}

TEST_F(RemoteConfigRefresh, ConcurrentRefreshesApplyOneAfterAnother) {
    // Always answers with the full document, whatever tag a request carries, so all four refreshes
    // are expected to apply it. The delay makes them overlap.
    serve(ScriptedResponse::json(document(two_models)).with_header("ETag", "\"v1\"").with_delay(20ms));
    // Sized before the threads start and not resized afterwards, so each thread can write to its
    // own element without a lock.
    std::vector<core::Result<bool>> results(4, false);
    {
        // The inner block ends by destroying the threads, which joins them, so the results are
        // read only after all of them are written.
        std::vector<std::jthread> threads;
        // Capturing result by reference binds to the vector element itself, not to the loop
        // variable, so it stays valid after the iteration ends.
        for (auto& result : results) threads.emplace_back([&] { result = refresh(); });
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error().chain();
        EXPECT_TRUE(*result);
    }
    EXPECT_EQ(slot.recorded().size(), 4u);
    // Three and not twelve: each refresh replaces the system list, and the rounds do not mix their
    // entries.
    EXPECT_EQ(config.ai_models.system_models.size(), 3u);
    EXPECT_EQ(state.etag(), "\"v1\"");
}

}  // namespace
