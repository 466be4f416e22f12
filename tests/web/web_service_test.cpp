/*
 * Runs the web service against loopback HTTP servers and checks both sides: the JSON text it
 * returns and the requests the servers recorded. A test routes the answers, builds a service from
 * options() and calls it. Failures come back as JSON too, with error and message, so they are
 * parsed like any other answer. Request counts show that a refusal came before a connection. Tests
 * on host names swap in a resolver with scripted answers, and the last test calls the address
 * check directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>

#include "support/http_test_server.h"
#include "web/web_fetch.h"
#include "web/web_service.h"

namespace {

using namespace lumora::web;
using testing_support::HttpTestServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

constexpr const char* kDuckPage = R"(<html><body>
  <div class="result"><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F&amp;rut=1">Uno</a>
    <a class="result__snippet">Primer resumen</a></div>
  <div class="result"><a class="result__a" href="https://b.example/">Dos</a></div>
</body></html>)";

// Pages meant to be parsed need this type: the /plain route below uses text() as it is, and its
// body comes back untouched.
ScriptedResponse html(std::string body) {
    auto r = ScriptedResponse::text(std::move(body));
    r.content_type = "text/html; charset=utf-8";
    return r;
}

// GoogleTest builds a new fixture for each test, so routes, request counts and the key don't carry
// over. The two search backends and the pages have separate servers, so a count tells which one
// was contacted.
struct WebFixture : ::testing::Test {
    HttpTestServer duck;
    HttpTestServer brave;
    HttpTestServer pages;
    std::shared_ptr<WebSearchConfig> config = std::make_shared<WebSearchConfig>();

    // Returns a new value that a test can change before it builds a service. The config pointer is
    // shared, so a key set later still reaches that service. Loopback pages are allowed because
    // the test servers listen there; otherwise scraping them would be refused.
    WebServiceOptions options() {
        WebServiceOptions o;
        o.config = config;
        o.duckduckgo_url = duck.url("");
        o.brave_search_url = brave.url("");
        o.allow_loopback_pages = true;
        return o;
    }
    static nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }
};

TEST_F(WebFixture, SearchesDuckDuckGoWithoutAKey) {
    duck.route("POST", "/html/", html(kDuckPage));
    WebService service(options());
    // The raw text is kept because nlohmann::json sorts object keys when it parses, so the order
    // sent can be checked in the text alone.
    const std::string text = service.search_web({"clima en Madrid", {}}, core::CancellationToken::never());
    const auto answer = parsed(text);
    EXPECT_EQ(answer["count"], 2);
    EXPECT_EQ(answer["query"], "clima en Madrid");
    EXPECT_EQ(answer["type"], "web_search");
    EXPECT_EQ(answer["results"][0]["url"], "https://a.example/");
    EXPECT_TRUE(answer["results"][0]["score"].is_null());
    EXPECT_EQ(answer["results"][0]["engine"], "DuckDuckGo");
    // Keys sorted, every result listing engine before score.
    EXPECT_LT(text.find("\"count\""), text.find("\"query\""));
    EXPECT_LT(text.find("\"engine\""), text.find("\"score\""));

    const auto request = duck.last_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, "q=clima+en+Madrid");
    EXPECT_EQ(request->header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_NE(request->header("user-agent").find("Chrome/120"), std::string::npos);
    EXPECT_EQ(brave.request_count(), 0u);

    // A limit of 0 is honoured and gives no results; it isn't taken as no limit given.
    EXPECT_EQ(parsed(service.search_web({"x", 0}, core::CancellationToken::never()))["count"], 0);
}

TEST_F(WebFixture, SearchFailuresBecomeErrorTexts) {
    struct Case {
        ScriptedResponse answer;
        const char* message_start;
        // Only the slow answer meets a short time-out: on a busy machine a short one would cut the others.
        std::chrono::milliseconds search_timeout{30'000};
    };
    auto slow = html(kDuckPage).with_delay(std::chrono::milliseconds(1500));
    // Four times the 16 KiB body limit set below, so the search ends in an error instead of using
    // part of the page.
    auto huge = html(std::string(64 * 1024, 'x'));
    const Case cases[] = {
        {ScriptedResponse::status_only(403), "Search failed: DuckDuckGo returned status 403 Forbidden"},
        {slow, "Search failed: DuckDuckGo request failed: ", std::chrono::milliseconds(300)},
        {huge, "Search failed: Failed to read response: response too large"},
    };
    for (const auto& c : cases) {
        duck.route("POST", "/html/", c.answer);
        auto o = options();
        o.search_timeout = c.search_timeout;
        o.max_search_body_bytes = 16 * 1024;
        const auto answer = parsed(WebService(o).search_web({"q", {}}, core::CancellationToken::never()));
        EXPECT_EQ(answer["error"], true);
        EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message_start)) << answer["message"];
    }
}

TEST_F(WebFixture, SearchesBraveWithTheConfiguredKeyAndBackToDuckDuckGoWhenEmptied) {
    brave.route("GET", "/res/v1/web/search",
                ScriptedResponse::json(R"({"web":{"results":[{"title":"B","url":"https://b/","description":null}]}})"));
    duck.route("POST", "/html/", html(kDuckPage));
    config->set_web_search_key("clave-brave");
    WebService service(options());
    // Asks for 50 results, but the request carries count=20. In the query the space becomes + and
    // ñ becomes its two UTF-8 bytes, %C3%B1.
    const auto answer = parsed(service.search_web({"año nuevo", 50}, core::CancellationToken::never()));
    EXPECT_EQ(answer["count"], 1);
    EXPECT_EQ(answer["results"][0]["engine"], "Brave");
    EXPECT_EQ(answer["results"][0]["snippet"], "");
    const auto request = brave.last_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "q=a%C3%B1o+nuevo&count=20");
    EXPECT_EQ(request->header("x-subscription-token"), "clave-brave");
    EXPECT_EQ(request->header("accept"), "application/json");

    // With a key set, a Brave failure is reported with its status and body; the search doesn't
    // fall back to DuckDuckGo, though that route would answer.
    brave.route("GET", "/res/v1/web/search", ScriptedResponse::json(R"({"error":"rate"})", 429));
    EXPECT_EQ(parsed(service.search_web({"q", {}}, core::CancellationToken::never()))["message"],
              R"(Search failed: Brave returned status 429 Too Many Requests : {"error":"rate"})");

    // The service built above sees this change, so the key is looked up at search time and not
    // fixed at construction.
    config->set_web_search_key("");
    EXPECT_EQ(parsed(service.search_web({"q", {}}, core::CancellationToken::never()))["results"][0]["engine"],
              "DuckDuckGo");
}

TEST_F(WebFixture, ScrapesHtmlAndPlainText) {
    pages.route("GET", "/article", html("<title>Guía</title><nav>menú</nav><article><p>Hola mundo</p></article>"));
    pages.route("GET", "/plain", ScriptedResponse::text("  dos  palabras \n\n\n"));
    WebService service(options());
    // Key order is again checked in the raw text. Here url comes before title, the reverse of the
    // sorted order the search answer has.
    const std::string text = service.scrape_url({pages.url("/article")}, core::CancellationToken::never());
    const auto page = parsed(text);
    EXPECT_EQ(page["title"], "Guía");
    EXPECT_EQ(page["content"], "Hola mundo");
    EXPECT_EQ(page["word_count"], 2);
    EXPECT_EQ(page["url"], pages.url("/article"));
    // Fields in their record order.
    EXPECT_LT(text.find("\"url\""), text.find("\"title\""));
    EXPECT_LT(text.find("\"content\""), text.find("\"word_count\""));
    EXPECT_EQ(pages.last_request()->header("user-agent"), "Mozilla/5.0 (compatible; LumoraBot/1.0)");

    const auto plain = parsed(service.scrape_url({pages.url("/plain")}, core::CancellationToken::never()));
    EXPECT_TRUE(plain["title"].is_null());
    EXPECT_EQ(plain["content"], "  dos  palabras \n\n\n");  // plain text is returned as sent
    EXPECT_EQ(plain["word_count"], 2);
}

TEST_F(WebFixture, ScrapeDecodesTheNamedCharset) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // next letter, a, is one. Byte F1 is ñ in ISO-8859-1 but isn't valid UTF-8 here, so the
    // expected text needs a conversion by the charset in the header.
    auto latin = ScriptedResponse::text("<p>Espa\xF1" "a</p>");
    latin.content_type = "text/html; charset=ISO-8859-1";
    pages.route("GET", "/latin", latin);
    const auto page = parsed(WebService(options()).scrape_url({pages.url("/latin")}, core::CancellationToken::never()));
    EXPECT_EQ(page["content"], "España");
}

TEST_F(WebFixture, ScrapeFailuresBecomeErrorTexts) {
    auto typed = [](const char* type) {
        auto r = ScriptedResponse::text("x");
        r.content_type = type;
        return r;
    };
    auto untyped = ScriptedResponse::text("x");
    untyped.content_type = "";
    pages.route("GET", "/missing", ScriptedResponse::status_only(404));
    pages.route("GET", "/xhtml", typed("application/xhtml+xml"));
    pages.route("GET", "/upper", typed("TEXT/HTML"));
    pages.route("GET", "/untyped", untyped);
    pages.route("GET", "/huge", html(std::string(64 * 1024, 'x')));
    pages.route("GET", "/slow", html("<p>tarde</p>").with_delay(std::chrono::milliseconds(1500)));
    // Redirects to itself, so the redirect limit is what ends the fetch. The relative Location is
    // resolved against the current URL.
    pages.route("GET", "/loop", ScriptedResponse::status_only(302).with_header("Location", "/loop"));
    auto o = options();
    o.max_page_body_bytes = 16 * 1024;
    WebService service(o);
    // Only the slow page meets a short time-out: on a busy machine a short one would cut the others.
    auto impatient_options = o;
    impatient_options.scrape_timeout = std::chrono::milliseconds(300);
    WebService impatient(impatient_options);
    const std::pair<std::string, std::string> cases[] = {
        {pages.url("/missing"), "Scrape failed: HTTP 404 Not Found: " + pages.url("/missing")},
        {pages.url("/xhtml"),
         "Scrape failed: Unsupported content type 'application/xhtml+xml'. Only HTML and plain text are supported."},
        {pages.url("/upper"), "Scrape failed: Unsupported content type 'TEXT/HTML'. Only HTML and plain text are supported."},
        {pages.url("/untyped"), "Scrape failed: Unsupported content type ''. Only HTML and plain text are supported."},
        {pages.url("/huge"), "Scrape failed: Failed to read response body: response too large"},
        {pages.url("/slow"), "Scrape failed: Failed to fetch URL: "},
        {pages.url("/loop"), "Scrape failed: Failed to fetch URL: too many redirects"},
        {"ftp://example.com/file", "Scrape failed: Failed to fetch URL: unsupported URL scheme 'ftp'"},
        {"no es una url", "Scrape failed: Failed to fetch URL: "},
    };
    for (const auto& [url, message] : cases) {
        auto& scraper = url == pages.url("/slow") ? impatient : service;
        const auto answer = parsed(scraper.scrape_url({url}, core::CancellationToken::never()));
        EXPECT_EQ(answer["error"], true) << url;
        EXPECT_TRUE(answer["message"].get<std::string>().starts_with(message)) << url << ": " << answer["message"];
    }
}

TEST_F(WebFixture, ScrapeRefusesLocalAddressesAtEveryHop) {
    pages.route("GET", "/page", html("<p>local</p>"));
    pages.route("GET", "/to-private", ScriptedResponse::status_only(302).with_header("Location", "http://10.1.2.3/x"));
    pages.route("GET", "/to-metadata",
                ScriptedResponse::status_only(301).with_header("Location", "http://169.254.169.254/latest/"));
    pages.route("GET", "/to-page", ScriptedResponse::status_only(307).with_header("Location", "/page"));
    const std::string refused = "Scrape failed: Failed to fetch URL: address not allowed";

    auto strict = options();
    // Makes the service refuse the page server itself. The request count of zero below shows that
    // the check comes before the connection.
    strict.allow_loopback_pages = false;
    EXPECT_EQ(parsed(WebService(strict).scrape_url({pages.url("/page")}, core::CancellationToken::never()))["message"],
              refused);
    EXPECT_EQ(pages.request_count(), 0u);

    // Allowing loopback doesn't open private or link-local addresses. The first hop is served,
    // then the Location target goes through the address check as well.
    WebService service(options());
    for (auto path : {"/to-private", "/to-metadata"})
        EXPECT_EQ(parsed(service.scrape_url({pages.url(path)}, core::CancellationToken::never()))["message"], refused)
            << path;
    const auto followed = parsed(service.scrape_url({pages.url("/to-page")}, core::CancellationToken::never()));
    EXPECT_EQ(followed["content"], "local");
    EXPECT_EQ(followed["url"], pages.url("/to-page"));  // the URL of the call, not the last hop
}

// A resolver whose answers change between lookups, as a rebinding name server's do.
struct ChangingResolver {
    std::map<std::string, std::vector<std::vector<std::string>>> answers;  // per name, one answer per lookup
    // Held by pointer so that every copy of the returned function counts in the same map that the
    // test reads.
    std::shared_ptr<std::map<std::string, int>> lookups = std::make_shared<std::map<std::string, int>>();

    // Copies the answers when called, so they have to be filled in first; later changes don't
    // reach the function already returned.
    HostResolver resolver() const {
        return [answers = answers, lookups = lookups](const std::string& host) -> std::vector<std::string> {
            auto found = answers.find(host);
            if (found == answers.end()) return resolve_host(host);
            const int n = (*lookups)[host]++;
            // Past the end, the last answer repeats: with two answers, lookups 0, 1, 2 and 3 give
            // answers 0, 1, 1 and 1. A scripted name needs at least one answer, as size() - 1
            // would wrap round on an empty list.
            return found->second[std::min<std::size_t>(n, found->second.size() - 1)];
        };
    }
};

TEST_F(WebFixture, ScrapeConnectsToTheAddressItChecked) {
    pages.route("GET", "/page", html("<p>comprobada</p>"));
    const std::string port = std::to_string(pages.port());
    pages.route("GET", "/to-rebinding",
                ScriptedResponse::status_only(302).with_header("Location", "http://cambia.test:" + port + "/page"));
    // The first answer passes the check, every later one points inside the network.
    ChangingResolver names;
    names.answers["cambia.test"] = {{"127.0.0.1"}, {"10.0.0.9"}};
    names.answers["interna.test"] = {{"10.0.0.9"}};
    // One address that passes and one that doesn't: the whole name is refused, instead of the
    // acceptable address being picked.
    names.answers["mixta.test"] = {{"127.0.0.1", "169.254.169.254"}};
    auto o = options();
    o.resolver = names.resolver();
    WebService service(o);

    const auto direct = parsed(service.scrape_url({"http://cambia.test:" + port + "/page"}, core::CancellationToken::never()));
    EXPECT_EQ(direct["content"], "comprobada") << direct;
    EXPECT_EQ((*names.lookups)["cambia.test"], 1);  // checked once; the connection used that answer
    // The connection goes to the checked address, but the Host header still carries the name.
    EXPECT_EQ(pages.last_request()->header("host"), "cambia.test:" + port);

    // After a redirect the name is looked up again; the rebinding answer is refused before any connection.
    const auto rebound = parsed(service.scrape_url({pages.url("/to-rebinding")}, core::CancellationToken::never()));
    EXPECT_EQ(rebound["message"], "Scrape failed: Failed to fetch URL: address not allowed");
    // Two by now: the direct page and the redirect. The loop below must add none.
    const std::size_t seen = pages.request_count();
    for (auto name : {"interna.test", "mixta.test"}) {
        const auto answer = parsed(service.scrape_url({"http://" + std::string(name) + ":" + port + "/page"},
                                                      core::CancellationToken::never()));
        EXPECT_EQ(answer["message"], "Scrape failed: Failed to fetch URL: address not allowed") << name;
    }
    EXPECT_EQ(pages.request_count(), seen);
}

TEST_F(WebFixture, SearchRedirectsGetTheAddressCheck) {
    const std::string port = std::to_string(pages.port());
    // A 307 keeps the method and body, so the redirected search arrives as a POST and needs a POST
    // route here.
    pages.route("POST", "/html/", html(kDuckPage));
    ChangingResolver names;
    names.answers["interna.test"] = {{"192.168.1.20"}};
    names.answers["buscador.test"] = {{"127.0.0.1"}};
    auto o = options();
    o.resolver = names.resolver();
    const std::string refused = "Search failed: DuckDuckGo request failed: address not allowed";
    // Two literal addresses and one name that resolves to a private one, so the check has to look
    // at the resolved address and not just at the text of the URL.
    for (const std::string& location : std::vector<std::string>{"http://10.1.2.3/html/", "http://169.254.169.254/latest/",
                                                                "http://interna.test:" + port + "/html/"}) {
        duck.route("POST", "/html/", ScriptedResponse::status_only(307).with_header("Location", location));
        EXPECT_EQ(parsed(WebService(o).search_web({"q", {}}, core::CancellationToken::never()))["message"], refused)
            << location;
    }
    EXPECT_EQ(pages.request_count(), 0u);
    // A redirect to a name that checks out is followed, to the address that was checked.
    duck.route("POST", "/html/",
               ScriptedResponse::status_only(307).with_header("Location", "http://buscador.test:" + port + "/html/"));
    EXPECT_EQ(parsed(WebService(o).search_web({"q", {}}, core::CancellationToken::never()))["count"], 2);
    EXPECT_EQ(pages.request_count(), 1u);
}

TEST(AddressCheck, RefusesEveryNonPublicRange) {
    const std::tuple<const char*, bool, bool> cases[] = {
        // host, allowed without loopback, allowed with loopback
        {"127.0.0.1", false, true},     {"::1", false, true},          {"10.0.0.7", false, false},
        {"172.20.1.1", false, false},   {"192.168.1.1", false, false}, {"169.254.169.254", false, false},
        {"100.64.0.1", false, false},   {"0.0.0.0", false, false},     {"fe80::1", false, false},
        {"fd00::1", false, false},      {"::ffff:10.0.0.1", false, false}, {"::ffff:127.0.0.1", false, true},
        {"224.0.0.1", false, false},    {"93.184.216.34", true, true}, {"2606:4700::1111", true, true},
        // IPv6 forms that carry an IPv4 address are judged by it.
        {"::ffff:0:127.0.0.1", false, true},          // IPv4-translated
        {"::ffff:0:10.0.0.1", false, false},          {"::ffff:0:93.184.216.34", true, true},
        {"::10.0.0.1", false, false},                 // IPv4-compatible
        {"2002:7f00:1::1", false, false},             // 6to4 of 127.0.0.1: never loopback through a tunnel
        {"2002:c0a8:101::1", false, false},           {"2002:5db8:d822::1", true, true},
        {"2001::7f00:1", false, false},               // Teredo with server 0.0.0.0
        {"2001:0:404:404::80ff:fffe", false, false},  // Teredo client 127.0.0.1 (inverted)
        {"2001:0:404:404::f5ff:fefe", false, false},  // Teredo client 10.0.1.1 (inverted)
        {"2001:0:404:404::f7f7:f7f7", true, true},    // Teredo server 4.4.4.4, client 8.8.8.8
        {"64:ff9b::7f00:1", false, false},            // NAT64 of 127.0.0.1
        {"64:ff9b::a9fe:a9fe", false, false},         {"64:ff9b::5db8:d822", true, true},
        {"64:ff9b:1:c0a8:1:100::", false, false},     // local NAT64, /48 place: 192.168.1.1
        {"64:ff9b:1::a00:1", false, false},           // local NAT64, /96 place: 10.0.0.1
        {"64:ff9b:1:5db8:d8:2200:5db8:d822", true, true},
    };
    for (auto [host, strict, loose] : cases) {
        EXPECT_EQ(host_is_public(host, false), strict) << host;
        EXPECT_EQ(host_is_public(host, true), loose) << host;
    }
}

}  // namespace
