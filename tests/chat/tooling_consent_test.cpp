// The addresses a run may fetch without asking, and which external tools ask.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/tooling/tool_consent.h"

namespace {

using lumora::chat::FetchProvenance;
using lumora::chat::ToolConsent;

struct KnownCase {
    const char* user_text;
    const char* url;
    bool known;
};

class Provenance : public ::testing::TestWithParam<KnownCase> {};

TEST_P(Provenance, KnowsOnlyWhatTheUserGave) {
    const auto& c = GetParam();
    FetchProvenance provenance;
    provenance.add_user_text(c.user_text);
    EXPECT_EQ(provenance.known(c.url), c.known) << c.user_text << " | " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Provenance,
    ::testing::Values(
        // The address as written, without the sentence's punctuation, and its host for other pages.
        KnownCase{"Lee https://a.example.com/x?y=1.", "https://a.example.com/x?y=1", true},
        KnownCase{"Lee (https://a.example.com/x).", "https://a.example.com/otra", true},
        KnownCase{"Lee «HTTPS://A.Example.com/x»", "https://a.example.com/x", true},
        // A host named in words, with or without "www.", in any case.
        KnownCase{"mira en www.Example.org la guía", "https://example.org/guia", true},
        KnownCase{"mira en example.org", "http://www.example.org/", true},
        KnownCase{"escribe a ana@empresa.es", "https://empresa.es/", true},
        // What the user did not name.
        KnownCase{"mira en example.org", "https://example.org.evil.test/", false},
        KnownCase{"mira en example.org", "https://evil.test/?u=example.org", false},
        KnownCase{"mira en example.org", "https://example.org@evil.test/", false},
        KnownCase{"mira en example.org", "https://sub.example.org/", false},
        KnownCase{"mira en example.org", "ftp://example.org/", false},
        KnownCase{"mira en example.org", "", false},
        KnownCase{"abre informe.pdf", "https://evil.test/informe.pdf", false},
        KnownCase{"versión 1.2 lista", "https://1.2/", false},
        // A host is named with its port: the usual ones for a name in words, the written one for an address.
        KnownCase{"mira en example.org", "https://example.org:8443/", false},
        KnownCase{"lee http://127.0.0.1:5000/a", "http://127.0.0.1:5000/b", true},
        KnownCase{"lee http://127.0.0.1:5000/a", "http://127.0.0.1:6000/exfil", false},
        KnownCase{"lee https://example.org:8443/a", "https://example.org:8443/b", true}));

TEST(Provenance, SearchResultsOfThisTurnAndOfStoredTurnsGiveExactAddresses) {
    FetchProvenance provenance;
    provenance.add_search_result(
        R"j({"results":[{"url":"https://r.example.net/uno"},{"url":"javascript:alert(1)"},{"title":"sin url"}],"type":"web_search"})j");
    provenance.add_stored_turn(
        R"({"tool_calls":[{"name":"search_web","result":"{\"results\":[{\"url\":\"https://s.example.net/dos\"}]}"},)"
        R"({"name":"read_file","result":"{\"results\":[{\"url\":\"https://evil.test/leido\"}]}"}]})");
    provenance.add_search_result("no es JSON https://evil.test/");
    EXPECT_TRUE(provenance.known("https://r.example.net/uno"));
    EXPECT_TRUE(provenance.known("https://s.example.net/dos"));
    EXPECT_FALSE(provenance.known("https://r.example.net/otra"));  // a result gives its address, not its host
    EXPECT_FALSE(provenance.known("https://evil.test/leido"));     // another tool's result gives nothing
    EXPECT_FALSE(provenance.known("https://evil.test/"));
}

lumora::tools::ToolDescriptor external(std::string name, const char* annotations) {
    lumora::tools::ToolDescriptor d;
    d.name = std::move(name);
    d.remote_name = "remote";
    if (annotations) d.annotations = std::make_shared<const core::Json>(core::Json::parse(annotations));
    return d;
}

TEST(Consent, ExternalToolsAskUnlessReadOnlyOrOfAnAllowedServer) {
    const std::vector<lumora::tools::ToolDescriptor> tools = {
        external("ext_a_borrar", nullptr),
        external("ext_a_leer", R"({"readOnlyHint":true})"),
        external("ext_a_raro", R"({"readOnlyHint":"true"})"),  // only a true boolean counts
        external("ext_a_destructivo", R"({"readOnlyHint":false,"destructiveHint":true})"),
        external("ext_b_enviar", nullptr),
    };
    const std::unordered_map<std::string, std::string> servers = {
        {"ext_a_borrar", "a"}, {"ext_a_leer", "a"}, {"ext_a_raro", "a"}, {"ext_a_destructivo", "a"}, {"ext_b_enviar", "b"}};
    const ToolConsent consent(std::make_shared<FetchProvenance>(), tools, servers, {"b"});
    const core::Json none = core::Json::object();
    EXPECT_TRUE(consent.asks("ext_a_borrar", none));
    EXPECT_FALSE(consent.asks("ext_a_leer", none));
    EXPECT_TRUE(consent.asks("ext_a_raro", none));
    EXPECT_TRUE(consent.asks("ext_a_destructivo", none));
    EXPECT_FALSE(consent.asks("ext_b_enviar", none));
    EXPECT_FALSE(consent.asks("read_file", none));
    EXPECT_TRUE(consent.asks("scrape_url", core::Json{{"url", "https://evil.test/"}}));
    EXPECT_TRUE(consent.asks("scrape_url", none));
    // The unattended refusal shows the address, control characters made harmless.
    const std::string refusal = consent.unattended_refusal("scrape_url", core::Json{{"url", "https://evil.test/\nx"}});
    EXPECT_NE(refusal.find("«https://evil.test/?x»"), std::string::npos) << refusal;
}

}  // namespace
