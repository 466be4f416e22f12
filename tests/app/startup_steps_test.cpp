#include "startup/startup_steps.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/fakes.h"
#include "auth/microsoft_auth_client.h"
#include "auth/sign_in_services.h"
#include "auth/token_store.h"
#include "config/data_protector.h"
#include "core/json/json_value.h"
#include "support/model_peer.h"
#include "support/recording_event_sink.h"

namespace {

using app_test::FakeClient;
using lumora::app::SharedConfig;

std::shared_ptr<lumora::llm::LlmClient> placeholder() { return std::make_shared<FakeClient>(false, "pending-auth"); }

lumora::config::AIModelEntry local_entry(std::string id) {
    lumora::config::AIModelEntry entry;
    entry.id = std::move(id);
    entry.name = "Local Llama";
    entry.model_id = "llama3";
    entry.provider_config.value = lumora::config::OllamaProvider{};
    return entry;
}

TEST(RestoreModelSelection, KeepsThePlaceholderUnlessTheSelectionCanBeBuilt) {
    auto tokens = std::make_shared<lumora::auth::TokenManager>();
    struct Case {
        const char* what;
        bool is_system;
        std::string id;
        std::string backend_url;
        bool placeholder_kept;
    } cases[] = {
        {"custom entry not configured", false, "nope", "https://b.example", true},
        {"custom entry configured", false, "custom-1", "", false},
        {"system model without back end", true, "custom-1", "", true},
        {"system model before sign-in", true, "custom-1", "https://b.example", true},
    };
    for (const auto& c : cases) {
        lumora::config::AppConfig config;
        config.ai_models.custom_models = {local_entry("custom-1")};
        config.ai_models.active_selection = {c.id, c.is_system};
        config.backend_url = c.backend_url;
        SharedConfig shared(config);
        auto kept = placeholder();
        auto client = lumora::app::restore_model_selection(kept, shared, tokens, {});
        EXPECT_EQ(client == kept, c.placeholder_kept) << c.what;
        if (!c.placeholder_kept) {
            EXPECT_EQ(client->model_name(), "llama3") << c.what;
        }
    }
}

TEST(RestoreModelSelection, ASignedInSystemSelectionTalksThroughTheBackEndAsTheUser) {
    testing_support::TempDir dir;
    testing_support::ModelPeer peer;
    peer.answer(testing_support::ScriptedResponse::json(testing_support::chat_response_body("hola")));
    // Signed in: an auth client and a token that is still valid, so no identity request is made.
    auto protector = lumora::config::DataProtector::open_in(dir.path());
    ASSERT_TRUE(protector);
    auto store = std::make_shared<const lumora::auth::TokenStore>(dir.path() / "tokens", std::move(*protector));
    auto services = lumora::auth::SignInServices::make(lumora::config::Endpoints{}, store);
    auto tokens = std::make_shared<lumora::auth::TokenManager>();
    tokens->set_auth_client(*lumora::auth::MicrosoftAuthClient::create_default(services));
    tokens->update_cached_token("tok-1", std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(testing_support::write_file(dir.path() / ".user_email", " ana@example.org \n"));

    lumora::config::AppConfig config;
    lumora::config::AIModelEntry entry = local_entry("system-gpt-x");
    entry.model_id = "gpt-x";
    entry.is_system = true;
    config.ai_models.system_models = {entry};
    config.ai_models.active_selection = {"system-gpt-x", true};
    config.backend_url = peer.url();
    SharedConfig shared(config);
    lumora::llm::ClientFactoryOptions options;
    options.user_email_file = dir.path() / ".user_email";
    auto kept = placeholder();
    auto client = lumora::app::restore_model_selection(kept, shared, tokens, options);
    ASSERT_NE(client, kept);

    lumora::llm::LlmRequest request;
    request.messages.push_back(lumora::llm::LlmMessage{"user", std::string("hola")});
    ASSERT_TRUE(client->chat(std::move(request), core::CancellationToken::never()));
    const auto received = peer.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(received[0].header("X-User-Email"), "ana@example.org");
}

TEST(InstallActiveClient, OnlyAReadyClientWakesTheWaiters) {
    for (bool ready : {false, true}) {
        lumora::app::LlmClientSlot slot;
        core::Notify client_ready;
        core::CancellationToken stop;
        std::atomic<bool> woken = false;
        std::thread waiter([&] { woken = client_ready.wait(stop).has_value(); });
        while (client_ready.waiter_count() == 0) std::this_thread::yield();
        auto client = std::make_shared<FakeClient>(ready, "m");
        lumora::app::install_active_client(slot, client, client_ready);
        EXPECT_EQ(slot.get(), client);
        if (!ready) stop.cancel();
        waiter.join();
        EXPECT_EQ(woken.load(), ready);
    }
}

TEST(EnabledFeatures, IntegrationSwitchesAndTheTwoAlwaysOn) {
    lumora::config::AppConfig config;
    config.integrations.calendar_enabled = true;
    config.integrations.outlook_enabled = true;
    auto features = lumora::app::enabled_features_from(config);
    EXPECT_TRUE(features.calendar);
    EXPECT_TRUE(features.email);
    EXPECT_FALSE(features.teams);
    EXPECT_FALSE(features.onenote);
    EXPECT_TRUE(features.orgnav);
    EXPECT_TRUE(features.web_search);
}

TEST(ToolProgressSink, EmitsTheToolNameAndTheDataUnchanged) {
    auto sink = std::make_shared<testing_support::RecordingEventSink>();
    auto progress = lumora::app::make_tool_progress_sink(sink);
    progress("generate_video", "progress", core::Json{{"status", "running"}, {"progress", 40}});
    auto events = sink->named("mcp-tool-progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.size(), 2u);
    EXPECT_EQ(events[0].payload["tool_name"], "generate_video");
    EXPECT_EQ(events[0].payload["data"]["progress"], 40);
}

}  // namespace
