// The sign-in commands reach the sign-in library through the table with the page's arguments and result forms.
#include "auth/sign_in_test_support.h"
#include "commands_fixture.h"
#include "config/sign_in_build_settings.h"
#include "llm/client_factory.h"

namespace commands_test {
namespace {

class SignInThroughTableTest : public CommandsFixture {
protected:
    SignInThroughTableTest() { context.sign_in = &harness.context; }
    lumora::auth::testing::SignInHarness harness;
};

TEST_F(SignInThroughTableTest, TheSignInCommandsAnswerThroughTheHost) {
    EXPECT_EQ(value("check_auth_status").dump(), R"({"is_authenticated":false,"user":null,"has_stored_tokens":false})");
    EXPECT_TRUE(value("get_current_user").is_null());
    const std::string address = "ana@" + std::string(lumora::config::build::default_sign_in_domains[0]);
    const std::string url = value("start_microsoft_login", {{"email", address}}).get<std::string>();
    EXPECT_TRUE(url.starts_with(harness.peer.identity_url())) << url;
    EXPECT_EQ(error("complete_microsoft_login", {{"state", "s"}}),
              "invalid args `code` for command `complete_microsoft_login`: command complete_microsoft_login missing "
              "required key code");
    EXPECT_FALSE(call("restore_microsoft_session").ok);
    EXPECT_TRUE(value("logout_microsoft").is_null());
}

TEST_F(SignInThroughTableTest, SigningOutPutsThePlaceholderBackForTheOrganisationsModels) {
    lumora::config::AIModelEntry entry;
    entry.model_id = "m";
    entry.provider_config.value = lumora::config::ProviderConfig::OpenAI{"http://127.0.0.1:1/v1", "k"};
    struct Case {
        bool system_selected;
        const char* expected_model;
    };
    for (const Case c : {Case{true, "pending-auth"}, Case{false, "m"}}) {
        SCOPED_TRACE(c.system_selected);
        config.ai_models.active_selection = {c.system_selected ? "system-gpt-4o" : "custom-1", c.system_selected};
        model.install(lumora::llm::create_client_from_model_entry(entry).value(), client_ready);
        EXPECT_TRUE(value("logout_microsoft").is_null());
        EXPECT_EQ(model.get()->model_name(), c.expected_model);
    }
}

TEST_F(SignInThroughTableTest, TheRemoteConfigurationCommandsAnswerThroughTheHost) {
    EXPECT_EQ(value("get_feature_flags"), core::Json::object());
    EXPECT_TRUE(value("refetch_system_models").is_null());
    EXPECT_EQ(harness.events.named("system-models-updated").size(), 1u);
    EXPECT_EQ(value("get_feature_flags").dump(), R"({"voice_mode":true})");
    EXPECT_EQ(error("ensure_voice_credentials"), "No se pudieron obtener las credenciales de voz del servidor");
    harness.remote_config.key_on_fetch = true;
    EXPECT_TRUE(value("ensure_voice_credentials").is_null());
}

}  // namespace
}  // namespace commands_test
