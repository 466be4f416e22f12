// Organisation resolution, domain membership, the authorization URL and the URL text forms.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "auth/microsoft_auth_client.h"
#include "auth/oauth_callback_server.h"
#include "auth/tenant_config.h"
#include "auth/url_codec.h"
#include "core/codec/base64.h"
#include "core/codec/sha256.h"
#include "sign_in_test_support.h"

namespace {

using namespace lumora::auth;

const lumora::config::Endpoints endpoints;

TEST(TenantConfig, ResolutionAndMembershipFollowTheDomainRules) {
    struct Case {
        const char* email;
        bool secondary;
        bool allowed;
    };
    const Case cases[] = {
        {"ana@negocios-lumora.example", true, true},
        {"Ana@Mail.NEGOCIOS-LUMORA.example", true, true},          // subdomain, mixed case
        {"ana@xnegocios-lumora.example", false, false},            // glued prefix is no subdomain
        {"ana@negocios-lumora.example ", true, false},             // resolve trims, membership does not
        {"no-at-sign", false, false},
        {"a@negocios-lumora.example@lumora.example", true, true},  // judged by the text between the signs
        {"ana@lumora.edu.example", false, true},                   // default organisation's own domain
        {"ana@servicios.lumora.edu.example", false, true},
        {"ana@unknown.example", false, false},
    };
    TenantConfig secondary = secondary_tenant_config(endpoints);
    TenantConfig fallback = default_tenant_config(endpoints);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(resolve_tenant_config(c.email, endpoints), c.secondary ? secondary : fallback);
        EXPECT_EQ(is_allowed_email_domain(c.email), c.allowed);
    }
    EXPECT_EQ(fallback.allowed_domains.size(), 5u);
    EXPECT_EQ(secondary.allowed_domains.size(), 2u);
    EXPECT_EQ(fallback.authority, "https://login.microsoftonline.com/" + fallback.tenant_id);
}

TEST(UrlCodec, EncodesAndDecodesTheSignInForms) {
    EXPECT_EQ(form_urlencode("a b+c/d=e*-._~"), "a+b%2Bc%2Fd%3De*-._%7E");
    EXPECT_EQ(percent_encode_rfc3986("a+b@c d.-_~é"), "a%2Bb%40c%20d.-_~%C3%A9");
    const std::pair<const char*, const char*> decodes[] = {
        {"%41", "A"}, {"%C3%A9", "\xC3\xA9"}, {"ab%4", "ab%4"}, {"%zz", "%zz"}, {"%FF", "\xEF\xBF\xBD"},
        {"a+b%20c", "a b c"},
    };
    for (auto [in, out] : decodes) EXPECT_EQ(form_urldecode_lossy(in), out) << in;
}

TEST(UrlCodec, CallbackQueryKeepsTheLastValueAndSkipsPiecesWithoutEquals) {
    auto params = parse_callback_query("code=one&flag&code=two&x=b=c&state=s%2B1");
    std::map<std::string, std::string> map(params.begin(), params.end());
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(map["code"], "two");
    EXPECT_EQ(map["x"], "b");
    EXPECT_EQ(map["state"], "s+1");
}

std::map<std::string, std::string> query_of(const std::string& url, std::vector<std::string>* keys) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : parse_callback_query(url.substr(url.find('?') + 1))) {
        keys->push_back(k);
        out[k] = v;
    }
    return out;
}

TEST(AuthorizationUrl, CarriesThePkceChallengeAndStateInOrder) {
    testing_support::TempDir dir;
    auto services = SignInServices::make(endpoints, lumora::auth::testing::make_store(dir.path()));
    auto client = MicrosoftAuthClient::create_default(services);
    ASSERT_TRUE(client) << client.error().message();
    std::string url = client->get_authorization_url(std::string_view("ana+x@lumora.edu.example ~ok"));

    EXPECT_TRUE(url.starts_with(client->config().authority + "/oauth2/v2.0/authorize?response_type=code&client_id="));
    EXPECT_TRUE(url.ends_with("&login_hint=ana%2Bx%40lumora.edu.example%20~ok"));
    std::vector<std::string> keys;
    auto query = query_of(url, &keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                              "code_challenge_method", "redirect_uri", "scope", "login_hint"}));
    EXPECT_NE(url.find("&scope=openid+profile+email+offline_access+User.Read+Notes.Read+Notes.Read.All+Chat.Read+"
                       "ChannelMessage.Read.All+Team.ReadBasic.All+Channel.ReadBasic.All+Mail.Read+Mail.ReadBasic+"
                       "Calendars.Read+Files.Read+Files.Read.All&login_hint="),
              std::string::npos);
    EXPECT_EQ(query["redirect_uri"], "http://localhost:9898/auth/callback");
    EXPECT_EQ(query["code_challenge_method"], "S256");

    SignInSession session = client->session_snapshot();
    ASSERT_TRUE(session.csrf_token && session.pkce_verifier);
    EXPECT_EQ(session.csrf_token->size(), 22u);
    EXPECT_EQ(session.pkce_verifier->size(), 43u);
    EXPECT_EQ(query["state"], *session.csrf_token);
    EXPECT_EQ(query["code_challenge"],
              core::base64_encode(core::sha256(*session.pkce_verifier), core::Base64Variant::UrlSafeNoPad));

    // A second URL replaces the state and verifier; an empty hint still appends the key.
    std::string second = client->get_authorization_url(std::string_view());
    EXPECT_TRUE(second.ends_with("&login_hint="));
    SignInSession after = client->session_snapshot();
    EXPECT_NE(after.csrf_token, session.csrf_token);
    EXPECT_NE(after.pkce_verifier, session.pkce_verifier);
}

TEST(AuthClient, RefusesAnAuthorityThatIsNoUrl) {
    testing_support::TempDir dir;
    auto services = SignInServices::make(endpoints, lumora::auth::testing::make_store(dir.path()));
    TenantConfig broken = default_tenant_config(endpoints);
    broken.authority = "not a url";
    auto client = MicrosoftAuthClient::create(broken, services);
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().message().starts_with("Invalid auth URL: ")) << client.error().message();
}

}  // namespace

namespace {

TEST(SignInEndpoints, TheOverrideFileNamesTheSignInAddressesAndPort) {
    auto endpoints = lumora::config::Endpoints::from_json_text(
        R"({"microsoft_identity_url":"http://127.0.0.1:1","microsoft_graph_url":"http://127.0.0.1:2/v1.0",)"
        R"("sign_in_callback_port":"49152"})");
    ASSERT_TRUE(endpoints) << endpoints.error().message();
    EXPECT_EQ(lumora::auth::default_tenant_config(*endpoints).authority.rfind("http://127.0.0.1:1/", 0), 0u);
    EXPECT_EQ(lumora::auth::OAuthCallbackOptions::from_endpoints(*endpoints)->port, 49152);
    for (const char* bad : {"", "0", "65536", "98x"}) {
        endpoints->sign_in_callback_port = bad;
        EXPECT_FALSE(lumora::auth::OAuthCallbackOptions::from_endpoints(*endpoints)) << bad;
    }
    EXPECT_EQ(lumora::auth::OAuthCallbackOptions::from_endpoints(lumora::config::Endpoints{})->port, 9898);
}

}  // namespace
