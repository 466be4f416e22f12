// The sign-in's remote configuration over the configuration library's real client, a loopback back end and the
// token manager as the source of the bearer token.
#include <gtest/gtest.h>

#include "auth/remote_config_poller.h"
#include "auth/token_manager.h"
#include "config/app_config_file.h"
#include "core/concurrency/notify.h"
#include "log/folders.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

class NoClientSlot final : public config::ModelClientSlot {
public:
    core::Result<void> replace_with_backend_routed_client(const config::AIModelEntry&, const std::string&,
                                                          std::shared_ptr<config::AccessTokenSource>) override {
        return {};
    }
};

class NoWebSearch final : public config::WebSearchKeySlot {
public:
    void set_web_search_key(std::string) override {}
};

TEST(RemoteConfigService, VoiceCredentialsAreFetchedWithTheSessionTokenAndKeptInMemory) {
    HttpTestServer backend;
    backend.route("GET", "/v1/config",
                  ScriptedResponse::json(R"({"models":[],"feature_flags":{"voice_mode":true},"rate_limits":{"daily_token_budget":1000},)"
                                         R"("api_keys":{"azure_speech_key":"speech-secret","azure_speech_region":"westeurope"},)"
                                         R"("min_app_version":"1.0.0"})")
                      .with_header("ETag", "\"v1\""));
    Folders folders = Folders::from_environment();
    config::AppConfig app_config = *config::load_app_config(folders);
    app_config.backend_url = backend.url("");
    core::AsyncMutex config_lock;
    config::RemoteConfigState state;
    NoClientSlot slot;
    NoWebSearch web;
    core::Notify ready;
    auto tokens = std::make_shared<auth::TokenManager>();
    auth::ClientRemoteConfigService service(
        config::RemoteConfigClient(config::RemoteConfigOptions{.request_timeout = 30s, .connect_timeout = 30s}),
        config::RemoteConfigHandles{tokens, config_lock, app_config, folders, state, slot, web, ready});

    // Nobody signed in: the token manager's text comes through.
    auto signed_out = auth::ensure_voice_credentials(service);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message(), "No token available: User not authenticated. Please sign in with Microsoft.");

    tokens->update_cached_token("session-token", std::chrono::system_clock::now() + 1h);
    auto ensured = auth::ensure_voice_credentials(service);
    ASSERT_TRUE(ensured) << ensured.error().chain();
    EXPECT_EQ(backend.last_request()->header("Authorization"), "Bearer session-token");
    EXPECT_TRUE(service.speech_key_present());
    EXPECT_EQ(auth::get_feature_flags(service).dump(), R"({"voice_mode":true})");
    // The key lives in memory only.
    EXPECT_EQ(testing_support::read_file(*folders.app_config_path()).find("speech-secret"), std::string::npos);
}

}  // namespace
