// The web tools as the agent loop calls them: a scripted model asks for a search and a page, the hub routes the
// calls to the real web service, which talks to loopback peers.
#include <gtest/gtest.h>

#include "../chat/run_fixture.h"
#include "support/http_test_server.h"
#include "tools/internal_servers.h"
#include "web/web_service.h"

namespace {

using namespace lumora;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

// The tool's JSON, without the source notes the run appends for the model ("Fuente [1]: …").
nlohmann::json tool_json(const std::string& text) { return nlohmann::json::parse(text.substr(0, text.find("\nFuente ["))); }

TEST(WebToolsInAgentRun, SearchThenReadAPage) {
    HttpTestServer search_peer;
    HttpTestServer page_peer;
    auto page = ScriptedResponse::text("<title>Receta</title><main><p>Mezclar harina y agua.</p></main>");
    page.content_type = "text/html";
    page_peer.route("GET", "/receta", page);
    const std::string result_link = page_peer.url("/receta");
    auto results = ScriptedResponse::text("<div class=\"result\"><a class=\"result__a\" href=\"" + result_link +
                                          "\">Receta de pan</a><a class=\"result__snippet\">Fácil</a></div>");
    results.content_type = "text/html";
    search_peer.route("POST", "/html/", results);

    auto config = std::make_shared<web::WebSearchConfig>();
    web::WebServiceOptions options;
    options.config = config;
    options.duckduckgo_url = search_peer.url("");
    options.brave_search_url = search_peer.url("/brave");
    options.allow_loopback_pages = true;
    tools::InternalServerHandles handles;
    handles.websearch = std::make_shared<web::WebService>(options);
    auto servers = tools::build_internal_servers(std::move(handles), std::make_shared<tools::FeatureSwitches>(tools::EnabledFeatures{}));

    run::ScriptedModel model(false);
    model.push_tool_call("call-1", "search_web", R"({"query":"pan casero","max_results":3})");
    model.push_tool_call("call-2", "scrape_url", nlohmann::json{{"url", result_link}}.dump());
    model.push_text("Listo.");
    auto channel = chat::chat_stream_channel();
    auto chat_config = chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    auto response = chat::send_message(std::move(chat_config),
                                       {chat::ChatMessage{"Busca una receta", {}, std::nullopt, chat::Role::User}},
                                       "model-x", model.client(), servers, run::test_environment());
    ASSERT_TRUE(response) << response.error().message();
    ASSERT_EQ(response->tool_history.size(), 2u);
    const auto found = tool_json(response->tool_history[0].result);
    EXPECT_EQ(found["results"][0]["url"], result_link);
    const auto read = tool_json(response->tool_history[1].result);
    EXPECT_EQ(read["title"], "Receta");
    EXPECT_EQ(read["content"], "Mezclar harina y agua.");
    // The model got the page text back.
    const auto bodies = model.request_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[2].dump().find("Mezclar harina y agua."), std::string::npos);
}

}  // namespace
