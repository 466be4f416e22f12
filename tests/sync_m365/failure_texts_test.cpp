// What a Microsoft 365 run that could not list its source ends with, for each kind of failure and each provider,
// through the pipeline's run: the text names the kind (the status with the service's own message, a time-out, no
// connection), as the window tells the user one sentence for each.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "m365_fixture.h"
#include "sync/m365/onenote_provider.h"
#include "sync/sync_contract.h"

namespace m365_test {
namespace {

using namespace lumora;
using testing_support::ScriptedResponse;

// The order matters: case_name turns the enumerator's number into an index for its own array of
// names, so a new source has to go in the same place in both.
enum class Source { Email, Teams, OneNote };

// How a case breaks the tenant: a scripted answer on the source's first listing, or the client's own options.
struct FailureCase {
    // Ends up in the test's name with its punctuation turned into underscores, so two cases must
    // still differ after that: "a time-out" becomes "a_time_out".
    const char* name;
    std::function<void(testing_support::GraphPeer&, const std::string& listing)> script;
    // Runs on the result of graph_options(), so what it sets replaces the fixture's values. The
    // time-out case adds a 300 ms idle limit, well below the peer's five-minute delay. An empty
    // function leaves the fixture's options alone.
    std::function<void(graph::GraphClientOptions&)> options;
    // The run's error for the mail provider, and for Teams and OneNote (which list through the same pages).
    std::string mail;
    // The mail text has one more piece of context, and that piece depends on where the run broke.
    // The status cases spoil just the folder listing, so the text names the mail folders. The
    // time-out and the refused connection hit every request, so the mail provider already stops at
    // the user info.
    std::string listed;
};

// Only the message is expected in the run's text: for 404 that is "Resource not found.", while the
// code "ResourceNotFound" appears in none of the expected strings.
ScriptedResponse odata(int status, std::string_view code, std::string_view message) {
    return ScriptedResponse::json(testing_support::odata_error(code, message), status);
}

const std::string denied_body = testing_support::odata_error("ErrorAccessDenied", "Access is denied. Check credentials and try again.");

// Tests refer to a row by its index, and the range at the end takes its length from this array, so
// a new row is run for each source without further changes. The seven rows and three sources make
// 21 tests. The 429 and 503 rows rely on graph_options() setting the retries to 0, so that the
// first answer ends the run.
const FailureCase cases[] = {
    {"401", [](auto& peer, const auto& path) { peer.raw(path, odata(401, "InvalidAuthenticationToken", "Access token has expired.")); },
     {},
     "Sync failed: provider error: Failed to fetch mail folders: Graph API returned error: 401 Unauthorized - Access token has expired.",
     "Sync failed: provider error: Graph API returned error: 401 Unauthorized - Access token has expired."},
    {"403 with an OData body", [](auto& peer, const auto& path) { peer.raw(path, ScriptedResponse::json(denied_body, 403)); },
     {},
     "Sync failed: provider error: Failed to fetch mail folders: Graph API returned error: 403 Forbidden - Access is denied. Check credentials and try again.",
     "Sync failed: provider error: Graph API returned error: 403 Forbidden - Access is denied. Check credentials and try again."},
    {"404", [](auto& peer, const auto& path) { peer.raw(path, odata(404, "ResourceNotFound", "Resource not found.")); },
     {},
     "Sync failed: provider error: Failed to fetch mail folders: Graph API returned error: 404 Not Found - Resource not found.",
     "Sync failed: provider error: Graph API returned error: 404 Not Found - Resource not found."},
    {"429", [](auto& peer, const auto& path) { peer.raw(path, odata(429, "TooManyRequests", "Too many requests.")); },
     {},
     "Sync failed: provider error: Failed to fetch mail folders: Graph API returned error: 429 Too Many Requests - Too many requests.",
     "Sync failed: provider error: Graph API returned error: 429 Too Many Requests - Too many requests."},
    {"503", [](auto& peer, const auto& path) { peer.raw(path, odata(503, "ServiceUnavailable", "Try later.")); },
     {},
     "Sync failed: provider error: Failed to fetch mail folders: Graph API returned error: 503 Service Unavailable - Try later.",
     "Sync failed: provider error: Graph API returned error: 503 Service Unavailable - Try later."},
    // Every route answers only after the test ends (the peer wakes its delays when it stops).
    {"a time-out",
     [](auto& peer, const auto&) { peer.server().route("*", "/v1.0/*", ScriptedResponse::json("{}").with_delay(std::chrono::minutes(5))); },
     // An idle limit, as the mail client sets its own total one.
     [](graph::GraphClientOptions& options) { options.http.with_idle_timeout(std::chrono::milliseconds(300)); },
     "Sync failed: provider error: Failed to fetch user info: Failed to send request to Graph API: the request timed out",
     "Sync failed: provider error: Failed to send request to Graph API: the request timed out"},
    // Nothing listens on port 1.
    {"no network", {}, [](graph::GraphClientOptions& options) { options.base_url = "http://127.0.0.1:1/v1.0"; },
     "Sync failed: provider error: Failed to fetch user info: Failed to send request to Graph API: could not connect",
     "Sync failed: provider error: Failed to send request to Graph API: could not connect"},
};

class FailureTextsTest : public M365Test, public ::testing::WithParamInterface<std::tuple<Source, std::size_t>> {
protected:
    // The mail provider takes the tokens and options themselves, while the other two take a client
    // already built from them. Passing the case's options both ways is what makes a broken address
    // or a short limit reach whichever source is under test.
    std::shared_ptr<sync::SyncProvider> provider(Source source, const graph::GraphClientOptions& options) {
        auto tokens = std::make_shared<auth::StaticTokenProvider>(peer_.token());
        auto graph = std::make_shared<const graph::GraphClient>(tokens, options);
        switch (source) {
            case Source::Email: return std::make_shared<sync::EmailProvider>(tokens, pool_, mail_config(), options);
            case Source::Teams: return std::make_shared<sync::TeamsProvider>(pool_, graph, config::TeamsSyncConfig{});
            case Source::OneNote: return std::make_shared<sync::OneNoteProvider>(pool_, graph, config::OneNoteSyncConfig{});
        }
        // Reached only by a value outside the three enumerators; it keeps the function from
        // running off its end without a result.
        return nullptr;
    }
};

TEST_P(FailureTextsTest, TheRunEndsWithTheKindOfFailure) {
    const auto [source, index] = GetParam();
    const FailureCase& c = cases[index];
    // Has to hold an entry for every source. One that is left out would keep the empty path below,
    // and the script would then not break that source's listing.
    static constexpr std::pair<Source, const char*> listings[] = {
        {Source::Email, "/me/mailFolders"}, {Source::Teams, "/me/chats"}, {Source::OneNote, "/me/onenote/notebooks"}};
    const char* listing = "";
    for (const auto& [s, path] : listings)
        if (s == source) listing = path;
    // The peer is scripted before the provider exists and the run starts, so the first listing
    // request already meets the failure. The no-network case has no script, and calling an empty
    // std::function would throw.
    if (c.script) c.script(peer_, listing);
    auto options = graph_options();
    if (c.options) c.options(options);

    auto run = coordinator();
    run->register_provider(provider(source, options));
    // Must name the same source as the provider just registered, as the run is asked for by kind.
    const sync::IntegrationKind kind = source == Source::Email   ? sync::IntegrationKind::Email
                                       : source == Source::Teams ? sync::IntegrationKind::Teams
                                                                 : sync::IntegrationKind::OneNote;
    auto result = run->coordinator_run(kind);
    // Has to be fatal: the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(result) << c.name;
    // Compares the whole text and not a part of it, so a change in any layer's prefix shows up
    // here too.
    EXPECT_EQ(result.error().message(), source == Source::Email ? c.mail : c.listed) << c.name;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and requires each
// to be unique. Teams with "403 with an OData body" gives "Teams_403_with_an_OData_body".
std::string case_name(const ::testing::TestParamInfo<std::tuple<Source, std::size_t>>& info) {
    static constexpr const char* sources[] = {"Email", "Teams", "OneNote"};
    std::string name = std::string(sources[static_cast<int>(std::get<0>(info.param))]) + "_" + cases[std::get<1>(info.param)].name;
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachSourceAndKind, FailureTextsTest,
                         ::testing::Combine(::testing::Values(Source::Email, Source::Teams, Source::OneNote),
                                            ::testing::Range<std::size_t>(0, std::size(cases))),
                         case_name);

}  // namespace
}  // namespace m365_test
