// The calendar commands' test fixture: the command table with a signed-in session whose Graph is the loopback
// peer, a real database holding the response caches on a fake clock, the months in Madrid's zone, and an opener
// that records the addresses it is given.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "auth/token_manager.h"
#include "commands_fixture.h"
#include "files/desktop_opener.h"
#include "graph/calendar_caches.h"
#include "graph/rate_limiter.h"
#include "store/init_database.h"
#include "support/fake_clock.h"
#include "support/graph_peer.h"
#include "support/temp_dir.h"

namespace commands_test {

// The exact text the commands give without a session; tests compare it whole.
inline constexpr const char* not_signed_in = "User not authenticated. Please sign in with Microsoft.";

// Only open_url() can succeed. The other two calls fail, so a command that used them by mistake
// would return an error instead of passing unnoticed.
class UrlRecorder final : public lumora::files::DesktopOpener {
public:
    core::Result<void> open_path(const std::filesystem::path&) override { return core::fail("not a path opener"); }
    core::Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        // Recorded before the broken check, so a test of a failing opener can still see which
        // address was asked for.
        urls.push_back(url);
        if (broken) return core::fail("xdg-open not found");
        return {};
    }
    core::Result<void> show_item(const std::filesystem::path&) override { return core::fail("no file manager"); }
    std::mutex mutex;
    std::vector<std::string> urls;
    bool broken = false;
};

class CalendarCommandsTest : public CommandsFixture {
protected:
    // Leaves the user signed out: the token manager starts empty, and a test that needs Graph
    // calls sign_in() first.
    CalendarCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = lumora::store::init_database(options).value();
        caches = std::make_shared<lumora::graph::CalendarCaches>(pool, clock);
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.graph_url = peer.base_url();
        // The context gets plain pointers to the pool and, below, the opener; both stay owned by
        // this fixture.
        context.db = pool.get();
        context.calendar_caches = caches;
        context.graph_rate_limiter = std::make_shared<lumora::graph::GraphRateLimiter>();
        context.calendar_zone = "Europe/Madrid";
        context.opener = &opener;
    }
    void sign_in(const std::string& token) {
        // The expiry is measured on the system clock, so advancing the fake clock ages the cached
        // answers without bringing the token nearer its end.
        context.token_manager->update_cached_token(token, std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    void sign_in() { sign_in(peer.token()); }
    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        // Compares the path without its query. Each page is a request of its own, so a list in two
        // pages counts as 2.
        for (const auto& r : peer.requests()) n += r.path == std::string("/v1.0") + std::string(path) ? 1 : 0;
        return n;
    }
    // Waits only for the caches of the peer's own token, not for those of another session.
    void wait_for_refreshes() { caches->for_token(peer.token())->wait_for_refreshes(); }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool;
    std::shared_ptr<testing_support::FakeClock> clock = std::make_shared<testing_support::FakeClock>();
    std::shared_ptr<lumora::graph::CalendarCaches> caches;
    testing_support::GraphPeer peer;
    UrlRecorder opener;
};

}  // namespace commands_test
