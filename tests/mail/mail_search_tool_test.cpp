// The agent's mail search tool reads dates as the mail search service does: local days of the configured zone,
// mapped to UTC bounds, so mail received just after local midnight belongs to its local day.
#include <nlohmann/json.hpp>

#include "auth/token_provider.h"
#include "mail_index_fixture.h"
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

}  // namespace
}  // namespace mail_index_test
