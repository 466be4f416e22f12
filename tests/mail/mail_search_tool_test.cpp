// The agent's mail search tool reads dates as the mail search service does: local days of the configured zone,
// mapped to UTC bounds, so mail received just after local midnight belongs to its local day.
#include <nlohmann/json.hpp>

#include "auth/token_provider.h"
#include "mail_index_fixture.h"
#include "search/hybrid_search.h"
#include "store/unified_store.h"
#include "tools/m365/m365_tools.h"

namespace mail_index_test {
namespace {

class FixedToken final : public auth::TokenProvider {
public:
    core::Result<std::string> get_token() override { return std::string("token"); }
    core::Result<std::string> force_refresh() override { return get_token(); }
};

class MailSearchToolTest : public MailIndexFixture {};

TEST_F(MailSearchToolTest, DatesAreLocalDaysOfTheMailZone) {
    // 2024-03-01 in Madrid runs from 2024-02-29T23:00Z to 2024-03-01T23:00Z.
    add_email("antes", "cuerpo", "inbox", true, "Antes", "2024-02-29T22:59:59Z");
    add_email("primera-hora", "cuerpo", "inbox", true, "Primera hora", "2024-02-29T23:30:00Z");
    add_email("noche", "cuerpo", "inbox", true, "Noche", "2024-03-01T22:59:59Z");
    add_email("siguiente", "cuerpo", "inbox", true, "Siguiente", "2024-03-01T23:30:00Z");
    tools::M365ToolServices services;
    services.pool = db;
    services.tokens = std::make_shared<FixedToken>();
    services.mail_time_zone = "Europe/Madrid";
    tools::M365Tools tool(services);
    tools::SearchEmailsRequest request;
    request.start_date = "2024-03-01";
    request.end_date = "2024-03-01";
    const auto answer = core::Json::parse(tool.search_emails(request, core::CancellationToken::never()));
    std::vector<std::string> subjects;
    for (const auto& hit : answer.at("results")) subjects.push_back(hit.at("subject").get<std::string>());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Noche", "Primera hora"})) << answer.dump();
}

// The filters choose first and the index only orders what they admit: one e-mail inside the window, from the
// sender, in the folder, ranked below many others that hold the word more plainly, is still found.
TEST_F(MailSearchToolTest, FiltersChooseBeforeTheRankingLimits) {
    // Query and decoys share the first axis; the wanted e-mail lies on another, and its long body ranks it last
    // among keyword matches too.
    generator->rule("urgente", testing_support::unit_vector(1));
    generator->rule("pendiente", testing_support::unit_vector(2));
    generator->rule("factura", testing_support::unit_vector(1));
    run("INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('bills', 'Facturas', 1)");
    for (int i = 0; i < 80; ++i) {
        const auto id = fmt::format("decoy-{}", i);
        add_email(id, fmt::format("factura urgente {} del proveedor habitual, revisar antes del viernes", i), "inbox", true, "Aviso", fmt::format("2024-05-{:02}T10:00:00Z", 1 + i % 28));
        value("email_generate_single_embeddings", {{"messageId", id}});
    }
    std::string filler;
    for (int i = 0; i < 60; ++i) filler += " texto de relleno";
    add_email("wanted", "factura pendiente" + filler, "bills", true, "Aviso", "2024-03-01T10:00:00Z");
    run("UPDATE emails SET from_name = 'Luis', from_email = 'luis@fabrikam.com' WHERE message_id = 'wanted'");
    value("email_generate_single_embeddings", {{"messageId", "wanted"}});

    tools::M365ToolServices services;
    services.pool = db;
    services.tokens = std::make_shared<FixedToken>();
    services.mail_time_zone = "Europe/Madrid";
    services.search =
        std::make_shared<search::HybridSearch>(db, std::make_shared<store::UnifiedStore>(db), generator, nullptr);
    tools::M365Tools tool(services);
    struct Case {
        std::string name;
        tools::SearchEmailsRequest request;
    };
    std::vector<Case> cases(3);
    cases[0].name = "day";
    cases[0].request.start_date = cases[0].request.end_date = "2024-03-01";
    cases[1].name = "sender";
    cases[1].request.sender = "fabrikam";
    cases[2].name = "folder";
    cases[2].request.folder = "facturas";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.request.query = "factura";
        const auto answer = core::Json::parse(tool.search_emails(c.request, core::CancellationToken::never()));
        ASSERT_EQ(answer.at("count"), 1) << answer.dump();
        EXPECT_EQ(answer.at("results").at(0).at("from_email"), "luis@fabrikam.com");
        EXPECT_EQ(answer.at("results").at(0).at("folder_name"), "Facturas");
    }
    // The premise: the index alone ranks it below three times the default limit.
    auto ranked = services.search->search("factura", std::vector<store::SourceType>{store::SourceType::Email}, 60);
    ASSERT_TRUE(ranked);
    EXPECT_FALSE(ranked->results.empty());
    for (const auto& hit : ranked->results) EXPECT_NE(hit.content_id, "wanted");
}

}  // namespace
}  // namespace mail_index_test
