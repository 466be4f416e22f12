// The profile read from the loopback Graph peer.
#include <gtest/gtest.h>

#include "auth/microsoft_auth_client.h"
#include "auth/sign_in_error.h"
#include "core/codec/base64.h"
#include "sign_in_test_support.h"

namespace {

using namespace lumora::auth;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

using UserProfileTest = lumora::auth::testing::ClientFixture;

// Reads the signed-in user's profile from the Graph peer and checks both the requests sent and the
// user built from the answers. One fetch asks for the user, then the photo, then the manager, with
// the same bearer token. The user request decides the outcome: its failure, or an email domain
// that is not allowed, fails the fetch and leaves current_user() empty, while a 404 for the photo
// or manager just leaves that field empty.
TEST_F(UserProfileTest, ReadsTheUserPhotoAndManager) {
    // The bytes are not valid UTF-8, so the photo must be handled as binary. They hold no NUL, at
    // which building a std::string from a literal would stop.
    std::string png = "\x89PNG\r\n\x1a\n-bytes";
    peer.set_photo(ScriptedResponse::text(png).with_header("Content-Type", "image/png"));
    peer.set_manager(ScriptedResponse::json(R"({"displayName":"Luis Gómez","id":"m1"})"));
    auto user = client.fetch_user_profile("tok-1");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->email, "ana.perez@lumora.edu.example");
    EXPECT_EQ(user->name, "Ana Pérez");
    EXPECT_EQ(user->picture, "data:image/jpeg;base64," + core::base64_encode(png));
    EXPECT_EQ(user->manager_name, "Luis Gómez");
    EXPECT_EQ(client.current_user(), user);

    auto requests = peer.graph_requests();
    ASSERT_EQ(requests.size(), 3u);
    // target includes the query, so the $select list and its order are pinned here; the other two
    // requests are compared by path.
    EXPECT_EQ(requests[0].target,
              "/v1.0/me?$select=id,displayName,givenName,surname,mail,userPrincipalName,jobTitle,department,"
              "officeLocation,preferredLanguage");
    EXPECT_EQ(requests[1].path, "/v1.0/me/photo/$value");
    EXPECT_EQ(requests[2].path, "/v1.0/me/manager");
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[2].header("Accept"), "application/json");

    EXPECT_TRUE(core::json::write_record(*user).starts_with(R"({"id":"5f1c0a2e-user","email":)"));
}

TEST_F(UserProfileTest, FallsBackForMissingValuesAndKeepsElevenKeys) {
    // mail is null, so the email comes from userPrincipalName; with no displayName the name
    // becomes Usuario, and the unknown key extra is ignored.
    peer.set_me(ScriptedResponse::json(
        R"({"id":"u2","userPrincipalName":"upn@negocios-lumora.example","mail":null,"extra":{"x":1}})"));
    auto user = client.fetch_user_profile("tok");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->email, "upn@negocios-lumora.example");
    EXPECT_EQ(user->name, "Usuario");
    EXPECT_FALSE(user->picture);   // photo 404
    EXPECT_FALSE(user->manager_name);  // manager 404
    // Empty fields are written as null, not left out, so a reader finds the eleven keys in a fixed
    // order even for a sparse profile.
    EXPECT_EQ(core::json::write_record(*user),
              R"({"id":"u2","email":"upn@negocios-lumora.example","name":"Usuario","given_name":null,)"
              R"("family_name":null,"picture":null,"job_title":null,"department":null,"office_location":null,)"
              R"("preferred_language":null,"manager_name":null})");
}

TEST_F(UserProfileTest, FailuresOfTheUserRequestAndRefusedDomains) {
    struct Case {
        ScriptedResponse me;
        std::string message_prefix;
    };
    std::vector<Case> cases;
    cases.push_back({ScriptedResponse::json(R"({"error":{"code":"InvalidAuthenticationToken"}})", 401),
                     "Failed to fetch user profile: 401 Unauthorized - InvalidAuthenticationToken"});
    cases.push_back({ScriptedResponse::json(R"({"id":"u"})"), "Failed to parse user profile: missing field `userPrincipalName`"});
    // This answer parses; the refusal comes from the domain after the @, and the message quotes
    // the whole address.
    cases.push_back({ScriptedResponse::json(MicrosoftIdentityPeer::me_json("eve@unknown.example")),
                     "Acceso denegado. El dominio del email 'eve@unknown.example' no está autorizado. Lumora está "
                     "disponible únicamente para la comunidad del Valdoria."});
    for (auto& c : cases) {
        SCOPED_TRACE(c.message_prefix);
        peer.set_me(c.me);
        auto user = client.fetch_user_profile("tok");
        ASSERT_FALSE(user);
        EXPECT_TRUE(user.error().message().starts_with(c.message_prefix)) << user.error().message();
        EXPECT_FALSE(client.current_user());
    }
}

}  // namespace
