// The Microsoft 365 tools through the agent loop: a scripted model calls each tool, the tools answer from the
// index the providers filled and from the loopback Graph peer, and the run's citations name what was found.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../chat/run_fixture.h"
#include "m365_fixture.h"
#include "tools/internal_servers.h"
#include "tools/m365/m365_tools.h"
#include "tools/m365/orgnav_server.h"

namespace m365_test {
namespace {

using namespace lumora;

// A token provider that can be signed out.
class SwitchableTokens final : public auth::TokenProvider {
public:
    explicit SwitchableTokens(std::string token) : token_(std::move(token)) {}
    core::Result<std::string> get_token() override {
        // The flag is read on every request, and force_refresh takes the same path, so signing out
        // stops both from the next call on.
        if (!signed_in) return core::fail("not signed in");
        return token_;
    }
    core::Result<std::string> force_refresh() override { return get_token(); }
    std::atomic<bool> signed_in{true};

private:
    std::string token_;
};

// Fills the index by real provider runs and then builds the tool servers over the same database,
// so each test starts with two mails and one chat of two messages already synchronised.
class M365ToolsTest : public M365Test {
protected:
    // The order matters: the base fixture prepares the database, the tenant is scripted before the
    // runs that read it, and the tools come last. A failed run ends the set-up through ASSERT, and
    // GoogleTest then skips the test body.
    void SetUp() override {
        M365Test::SetUp();
        // This mail is a day newer than the lunch mail, which the newest-first check relies on;
        // both lie within the 30 days of history the mail provider is configured with.
        tenant_.add_mail(mail("m-budget", 1));
        auto other = mail("m-lunch", 2);
        other.subject = "Comida del viernes";
        other.body_html = "<p>Reserva para seis</p>";
        tenant_.add_mail(other);
        tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1), {"Vaz", "Eva"});
        tenant_.add_chat_message("chat-1", {"c1", "Vaz", "<p>El informe trimestral está listo</p>", days_ago_text(1, 60),
                                            std::nullopt});
        tenant_.add_chat_message("chat-1", {"c2", "Eva", "<p>Gracias, lo reviso</p>", days_ago_text(1), std::nullopt});
        auto c = coordinator();
        c->register_provider(email_provider());
        c->register_provider(teams_provider());
        ASSERT_TRUE(c->coordinator_run(sync::IntegrationKind::Email));
        ASSERT_TRUE(c->coordinator_run(sync::IntegrationKind::Teams));

        tools::M365ToolServices services;
        services.pool = pool_;
        services.tokens = tokens_;
        // Evaluated when a tool asks for it and not here. It captures the fixture, so the tools
        // must not call it once the fixture is gone.
        services.graph_options = [this] { return core::Result<graph::GraphClientOptions>(graph_options()); };
        m365_ = std::make_shared<tools::M365Tools>(services);
        // Both servers share one token provider, so a single sign-out reaches the two of them.
        orgnav_ = std::make_shared<tools::OrgNavServer>(tokens_, services.graph_options);
        tools::InternalServerHandles handles;
        // The fixture keeps its own pointers to both servers, so that a test can set a sync
        // service or announce a token change after the servers have been built.
        handles.integrations = m365_;
        handles.orgnav = orgnav_;
        tools::EnabledFeatures features;
        features.email = features.teams = features.calendar = features.onenote = true;
        servers_ = tools::build_internal_servers(std::move(handles), std::make_shared<tools::FeatureSwitches>(features));
    }

    // One run in which the model calls `name` with `arguments` and then answers: the tool's result text and the
    // run's citations.
    struct ToolRun {
        // Stays empty when the run recorded no call of the tool, which parsed then reports as a
        // failure.
        std::string result;
        std::vector<chat::Citation> citations;
    };
    // Goes through the whole agent loop instead of calling the tool directly, because the
    // citations and the source notes come from the run.
    ToolRun call_tool(const std::string& name, const std::string& arguments) {
        run::ScriptedModel model(false);
        // Two replies are scripted: the first makes the loop run the tool, the second is plain
        // text and ends the loop.
        model.push_tool_call("call-1", name, arguments);
        model.push_text("Hecho.");
        auto channel = chat::chat_stream_channel();
        auto config = chat::chat_config_with_stream_tx({}, std::move(channel.sender));
        auto result = chat::send_message(std::move(config), {chat::ChatMessage{"Busca", {}, std::nullopt, chat::Role::User}},
                                         "model-x", model.client(), servers_, run::test_environment());
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions can't be used in a function
        // that returns a value; the uses of the result below are guarded instead.
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        ToolRun out;
        (void)run::drain_events(channel.receiver);
        if (result) {
            // Should the history hold several calls of the same tool, the last one wins.
            for (const auto& record : result->tool_history) {
                if (record.name == name) out.result = record.result;
            }
        }
        if (result) out.citations = result->citations;
        return out;
    }

    std::shared_ptr<SwitchableTokens> tokens_ = std::make_shared<SwitchableTokens>(peer_.token());
    std::shared_ptr<tools::M365Tools> m365_;
    std::shared_ptr<tools::OrgNavServer> orgnav_;
    std::shared_ptr<const tools::InternalServers> servers_;
};

// The tool's JSON, without the source notes the run appends for the model ("Fuente [1]: …").
core::Json parsed(const std::string& text) {
    // The cut can't fall inside a value, because a JSON string never contains a raw line break.
    // Without notes, find returns npos and substr keeps the whole text.
    const auto notes = text.find("\nFuente [");
    // Parsing without exceptions lets the check below print the offending text.
    auto value = core::Json::parse(text.substr(0, notes), nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value.is_discarded() ? core::Json::object() : value;
}

TEST_F(M365ToolsTest, MailSearchAndReadCarryCitableSources) {
    const auto found = call_tool("search_emails", R"({"query":"Comida"})");
    const auto answer = parsed(found.result);
    ASSERT_EQ(answer["count"], 1) << found.result;
    const auto hit = answer["results"][0];
    EXPECT_EQ(hit["subject"], "Comida del viernes");
    // Search returns the mail's id as a number, while the read tool is given it as text; the
    // format call below does that conversion, its doubled braces becoming single ones.
    EXPECT_TRUE(hit["email_id"].is_number_integer());
    ASSERT_EQ(found.citations.size(), 1u);
    EXPECT_EQ(found.citations[0].name, "Comida del viernes");

    // Without a query the search lists the folder, so both mails come back.
    const auto recent = parsed(call_tool("search_emails", R"({"folder":"inbox","limit":5})").result);
    EXPECT_EQ(recent["count"], 2);
    EXPECT_EQ(recent["results"][0]["subject"], "Asunto m-budget");  // newest first

    const auto read = call_tool("get_email_content", fmt::format(R"({{"email_ids":["{}"]}})", hit["email_id"].get<int>()));
    const auto mail = parsed(read.result)["emails"][0];
    // The mail was scripted as an HTML paragraph; the tool returns its text without markup.
    EXPECT_EQ(mail["body"], "Reserva para seis");
    // The display name contains "; " and still comes back as one recipient, so it survived both
    // storage and reading.
    EXPECT_EQ(mail["to_recipients"][0], "Ana; jefa <ana@example.com>");
    // Six ids are answered with an error, not with a shortened list.
    const auto too_many = parsed(call_tool("get_email_content", R"({"email_ids":["1","2","3","4","5","6"]})").result);
    EXPECT_EQ(too_many["error"], true);
}

TEST_F(M365ToolsTest, TeamsSearchAndConversation) {
    const auto found = call_tool("search_messages", R"({"query":"informe"})");
    const auto answer = parsed(found.result);
    ASSERT_EQ(answer["count"], 1) << found.result;
    EXPECT_EQ(answer["results"][0]["chat_title"], "Proyecto");
    ASSERT_EQ(found.citations.size(), 1u);
    // A message is cited under the title of its chat, as it has no title of its own.
    EXPECT_EQ(found.citations[0].name, "Proyecto");

    const auto id = answer["results"][0]["message_id"].get<std::int64_t>();
    const auto thread = parsed(call_tool("get_message_content", fmt::format(R"({{"message_id":"{}"}})", id)).result);
    EXPECT_EQ(thread["content"], "El informe trimestral está listo");
    // The chat has two messages, and the context holds just the other one: the requested message
    // is not repeated in it.
    ASSERT_EQ(thread["context"].size(), 1u);
    EXPECT_EQ(thread["context"][0]["content"], "Gracias, lo reviso");
    // The same argument accepts the id Graph gave the message as well as the number from the
    // search.
    const auto by_graph_id = parsed(call_tool("get_message_content", R"({"message_id":"c2"})").result);
    EXPECT_EQ(by_graph_id["from_user_name"], "Eva");
}

// Nothing here comes from the index. The transcript tools get only the event id and must follow
// the scripted chain: the event's join URL, the online meeting with that URL, its transcripts, and
// the content of one.
TEST_F(M365ToolsTest, CalendarTranscriptsAndOrganisation) {
    peer_.json("/me/calendarView", R"({"value":[{"id":"ev-1","subject":"Revisión","isOnlineMeeting":true,
        "onlineMeeting":{"joinUrl":"https://teams.example/join/1"},
        "start":{"dateTime":"2026-12-17T09:00:00.0000000","timeZone":"UTC"},
        "end":{"dateTime":"2026-12-17T10:00:00.0000000","timeZone":"UTC"},"webLink":"https://outlook.example/ev-1"}]})");
    peer_.json("/me/events/ev-1", R"({"id":"ev-1","subject":"Revisión","isOnlineMeeting":true,
        "onlineMeeting":{"joinUrl":"https://teams.example/join/1"},
        "attendees":[{"emailAddress":{"name":"Vaz","address":"vaz@example.com"},"type":"required"}]})");
    // The join URL must equal the one in the event, as it is the only link between the event and
    // "meet-1".
    peer_.json("/me/onlineMeetings", R"({"value":[{"id":"meet-1","joinWebUrl":"https://teams.example/join/1"}]})");
    peer_.json("/me/onlineMeetings/meet-1/transcripts", R"({"value":[{"id":"tr-1"}]})");
    // Registered on the server itself because the body is WebVTT text and not JSON; here the path
    // has to include the version prefix.
    peer_.server().route("GET", "/v1.0/me/onlineMeetings/meet-1/transcripts/tr-1/content",
                         testing_support::ScriptedResponse::text(
                             "WEBVTT\n\n00:00:01.000 --> 00:00:05.000\n<v Vaz>Empezamos con el presupuesto</v>\n\n"
                             "00:01:00.000 --> 00:01:04.000\n<v Eva>Aprobado</v>\n"));

    const auto events = call_tool("search_calendar", R"({"start_date":"NOW"})");
    const auto calendar = parsed(events.result);
    ASSERT_EQ(calendar["count"], 1) << events.result;
    EXPECT_EQ(calendar["events"][0]["event_id"], "ev-1");
    ASSERT_EQ(events.citations.size(), 1u);
    EXPECT_EQ(events.citations[0].name, "Revisión");

    const auto details = parsed(call_tool("get_event_details", R"({"event_id":"ev-1"})").result);
    EXPECT_EQ(details["attendees"][0]["name"], "Vaz");
    const auto listed = parsed(call_tool("list_meeting_transcripts", R"({"event_id":"ev-1"})").result);
    // Two cues by two different speakers make two turns.
    EXPECT_EQ(listed["transcripts"][0]["turn_count"], 2);
    // No range is given, so the segment covers both cues.
    const auto segment = parsed(call_tool("get_meeting_transcript_segment", R"({"event_id":"ev-1"})").result);
    EXPECT_EQ(segment["cues"].size(), 2u);
    // The query is in capitals and the cue is not: matching ignores case, and only the first cue
    // contains the word.
    const auto search = parsed(call_tool("search_meeting_transcript", R"({"event_id":"ev-1","query":"PRESUPUESTO"})").result);
    EXPECT_EQ(search["count"], 1);

    const auto me = parsed(call_tool("get_my_profile", "{}").result);
    EXPECT_EQ(me["email"], "ana@example.com");
}

TEST_F(M365ToolsTest, SyncToolRunsThePipelineOrExplainsItsAbsence) {
    const auto absent = parsed(call_tool("sync_integration", R"({"integration":"email"})").result);
    EXPECT_EQ(absent["message"], "Sync not available in this context");
    // Set after the servers were built and still effective, since they hold the same tool object.
    m365_->set_sync_service([](std::string_view name) -> std::expected<core::Json, std::string> {
        if (name != "email") return std::unexpected("Sync failed: Integration 'teams' is disabled");
        return core::Json{{"integration", "email"}, {"items_synced", 2}};
    });
    EXPECT_EQ(parsed(call_tool("sync_integration", R"({"integration":"email"})").result)["items_synced"], 2);
    // The service's error text reaches the model unchanged, as the message.
    EXPECT_EQ(parsed(call_tool("sync_integration", R"({"integration":"teams"})").result)["message"],
              "Sync failed: Integration 'teams' is disabled");
}

// A synchronisation longer than the tool waits for is not cut short: the model hears it goes on, and it ends on
// its own (the tools wait for it when they are torn down).
TEST(M365SyncToolTest, ALongSyncGoesOnInTheBackground) {
    // These are declared outside the block that owns the tool because the background work refers
    // to them; they have to outlive it. Both flags are touched only under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool completed = false;
    {
        tools::M365ToolServices services;
        // With no waiting time the tool has to answer while the service is still blocked, so the
        // test doesn't depend on timing.
        services.sync_wait = std::chrono::milliseconds(0);
        tools::M365Tools tool(services);
        tool.set_sync_service([&](std::string_view) -> std::expected<core::Json, std::string> {
            std::unique_lock lock(mutex);
            // The predicate covers a release that comes before this wait begins, as well as
            // spurious wake-ups.
            changed.wait(lock, [&] { return release; });
            completed = true;
            return core::Json{{"items_synced", 3}};
        });
        tools::SyncIntegrationRequest request;
        request.integration = "email";
        const auto answer = core::Json::parse(tool.sync_integration(request, core::CancellationToken::never()));
        EXPECT_EQ(answer["status"], "running") << answer.dump();
        // Still running is not a failure, so the model must not be handed an error.
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        {
            // The release has to come before the end of the enclosing block: the tool's destructor
            // waits for the service, which would otherwise block for good.
            std::lock_guard lock(mutex);
            EXPECT_FALSE(completed);
            release = true;
        }
        changed.notify_all();
    }
    // The tool has been destroyed by now, so a set flag shows that its destructor waited for the
    // work to end instead of abandoning it.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(completed);
}

TEST(M365SyncToolTest, ASyncWithinTheWaitAnswersItsResult) {
    tools::M365ToolServices services;
    // A ceiling and not a delay: the service returns at once, and the tool answers as soon as it
    // has the result.
    services.sync_wait = std::chrono::seconds(60);
    tools::M365Tools tool(services);
    tool.set_sync_service([](std::string_view) -> std::expected<core::Json, std::string> {
        return core::Json{{"items_synced", 3}};
    });
    tools::SyncIntegrationRequest request;
    request.integration = "email";
    // The second round shows that a finished synchronisation does not stand in the way of the next
    // one on the same tool.
    for (int i = 0; i < 2; ++i) {
        const auto answer = core::Json::parse(tool.sync_integration(request, core::CancellationToken::never()));
        EXPECT_EQ(answer["items_synced"], 3) << answer.dump();
    }
}

TEST_F(M365ToolsTest, SignedOutOrSwitchedOffShowsNothing) {
    tokens_->signed_in = false;
    // Clearing the flag is not enough for this server, which is also told of token changes by
    // notification.
    orgnav_->on_token_cleared();
    // The mails are still in the local index; the refusal comes from the missing sign-in, not from
    // an empty search.
    const auto refused = parsed(call_tool("search_emails", R"({"query":"Comida"})").result);
    EXPECT_EQ(refused["error"], true);
    EXPECT_TRUE(call_tool("search_emails", R"({"query":"Comida"})").citations.empty());
    EXPECT_EQ(parsed(call_tool("get_my_profile", "{}").result)["message"], "No access token available");
    // The provider is still signed out at this point, so the profile is fetched with the token
    // handed over here.
    orgnav_->on_token_updated(peer_.token());
    EXPECT_EQ(parsed(call_tool("get_my_profile", "{}").result)["email"], "ana@example.com");

    tools::EnabledFeatures off;
    off.email = false;
    // Changes the switches of servers already in use; nothing is rebuilt, and the next listing of
    // tools reflects it.
    tools::set_enabled_features(*servers_, off);
    std::vector<std::string> offered;
    for (const auto& tool : tools::collect_mcp_tools(*servers_)) offered.push_back(tool.name);
    // Switching mail off hides the mail search alone: the sync tool, which also serves other
    // integrations, and the profile tool remain on offer.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "search_emails"), 0);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "sync_integration"), 1);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "get_my_profile"), 1);
}

}  // namespace
}  // namespace m365_test

#include "sync/m365/account_owner.h"

namespace m365_test {
namespace {

// Ownership is recorded once for the whole index. The test walks through three states: data of the
// current account, data of another account, and the index after a new claim.
TEST_F(M365ToolsTest, AnotherAccountNeverSeesThePreviousAccountsData) {
    ASSERT_TRUE(lumora::sync::claim_synced_data(*pool_, "me-1"));
    EXPECT_EQ(parsed(call_tool("search_emails", R"({"query":"Comida"})").result)["count"], 1);

    // The index was synchronised for someone else: the tools refuse to show it.
    ASSERT_TRUE(lumora::sync::claim_synced_data(*pool_, "me-1"));
    // Changes only the owner and leaves every mail and message in place, so the errors below can
    // come from nothing but the ownership check.
    run("UPDATE m365_data_owner SET account_id = 'previous-user'");
    const auto refused = parsed(call_tool("search_emails", R"({"query":"Comida"})").result);
    EXPECT_EQ(refused["error"], true);
    EXPECT_EQ(parsed(call_tool("search_messages", R"({"query":"informe"})").result)["error"], true);

    // The next claim, made before a run for the signed-in account, removes the previous account's data.
    auto removed = lumora::sync::claim_synced_data(*pool_, "me-1");
    // The result has two levels: whether the claim worked at all, and, inside it, whether earlier
    // data had to be removed.
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 0);
    // The embeddings have to go together with their rows, or a search could still match text of
    // the previous account.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type IN ('Email', 'TeamsMessage')"), 0);
    // Back to an ordinary empty answer in place of an error: the owner matches again and there is
    // nothing left to find.
    EXPECT_EQ(parsed(call_tool("search_emails", R"({"query":"Comida"})").result)["count"], 0);
}

}  // namespace
}  // namespace m365_test
