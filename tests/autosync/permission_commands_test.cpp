// The permission check against a stored sign-in and the loopback identity peer: a session whose access token is
// about to expire counts as usable when it can be refreshed, so a signed-in user is not sent through the browser.
#include "auth/sign_in_test_support.h"
#include "auth/token_manager.h"
#include "commands/commands_fixture.h"

namespace commands_test {
namespace {

using namespace std::chrono_literals;

// The command under test reads its session through `context.token_manager`, so the constructor
// puts this fixture's manager there and gives it the client. The members build on one another:
// `store` needs `dir`, `services` needs `peer`, `store` and `clock`, and `client` needs
// `services`. C++ initialises members in declaration order, so moving one above something it uses
// would read an object that does not exist yet.
class PermissionCommandsTest : public CommandsFixture {
protected:
    PermissionCommandsTest() {
        manager->set_auth_client(client);
        context.token_manager = manager;
    }
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    }
    // `expires_at` is an absolute time in epoch seconds, not a lifetime; an empty value stores a
    // session without an expiry.
    void store_tokens(std::optional<std::int64_t> expires_at, std::optional<std::string> refresh) {
        ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", {"stored-at", refresh, expires_at, std::nullopt}));
    }

    testing_support::TempDir dir{"permissions"};
    testing_support::MicrosoftIdentityPeer peer;
    testing_support::FakeClock clock;
    std::shared_ptr<const lumora::auth::TokenStore> store = lumora::auth::testing::make_store(dir.path());
    std::shared_ptr<lumora::auth::SignInServices> services = lumora::auth::testing::make_services(peer, store, clock);
    lumora::auth::MicrosoftAuthClient client = *lumora::auth::MicrosoftAuthClient::create_default(services);
    std::shared_ptr<lumora::auth::TokenManager> manager = std::make_shared<lumora::auth::TokenManager>(300, clock);
};

TEST_F(PermissionCommandsTest, ASessionThatCanBeRefreshedIsUsable) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> expires_in;
        std::optional<std::string> refresh;
        bool usable;
    };
    const Case cases[] = {
        {"valid for a while", 3600, "rt-0", true},
        {"about to expire, refreshable", 60, "rt-0", true},
        {"without expiry, refreshable", std::nullopt, "rt-0", true},
        {"expired, nothing to refresh with", -10, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The cases share one manager and one stored entry, so the manager is invalidated before
        // the next session is written.
        manager->invalidate();
        // Offsets become absolute against the fake clock: 60 is stored as `now() + 60`, -10 as ten
        // seconds ago.
        store_tokens(c.expires_in ? std::optional(now() + *c.expires_in) : std::nullopt, c.refresh);
        EXPECT_EQ(value("check_integration_permissions", {{"integration", "teams"}}), c.usable) << c.what;
    }
}

}  // namespace
}  // namespace commands_test
