// The mail search service the assistant's mail search tool runs: its choice of search, the local-day window in
// UTC, and the hybrid search over chunks the index commands stored, folded into one hit per e-mail.
#include "mail/email_search_service.h"
#include "mail_index_fixture.h"
#include "search/hybrid_search.h"
#include "store/unified_store.h"

namespace mail_index_test {
namespace {

TEST(DayRangeUtc, LocalDaysBecomeUtcBounds) {
    struct Case {
        std::string day;
        std::string zone;
        std::optional<std::pair<std::string, std::string>> range;
    };
    const std::vector<Case> cases = {
        {"2024-03-01", "Europe/Madrid", std::pair{"2024-02-29T23:00:00", "2024-03-01T23:00:00"}},
        // The day the clocks go forward is 23 hours long.
        {"2024-03-31", "Europe/Madrid", std::pair{"2024-03-30T23:00:00", "2024-03-31T22:00:00"}},
        {"2024-12-31", "UTC", std::pair{"2024-12-31T00:00:00", "2025-01-01T00:00:00"}},
        {"01/03/2024", "UTC", std::nullopt},
        {"2024-02-30", "UTC", std::nullopt},
        {"2024-03-01", "Nowhere/Atlantis", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = mail::day_range_utc(c.day, c.zone);
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.day << " " << c.zone;
        if (range) {
            EXPECT_EQ(*range, *c.range) << c.day;
        }
    }
}

class EmailSearchServiceTest : public MailIndexFixture {
protected:
    EmailSearchServiceTest() {
        hybrid = std::make_shared<search::HybridSearch>(db, std::make_shared<store::UnifiedStore>(db), generator,
                                                        nullptr);
    }
    mail::EmailSearchService service(std::shared_ptr<const search::HybridSearch> with = {}) const {
        return mail::EmailSearchService(20, db, std::move(with), "Europe/Madrid");
    }
    std::vector<std::string> ids(const core::Result<std::vector<mail::EmailSearchHit>>& hits) {
        EXPECT_TRUE(hits) << hits.error().message();
        std::vector<std::string> out;
        if (hits) {
            for (const auto& hit : *hits) out.push_back(hit.message_id);
        }
        return out;
    }
    std::shared_ptr<search::HybridSearch> hybrid;
};

TEST_F(EmailSearchServiceTest, DateWindowsAreLocalDaysWithOptionalSenderAndText) {
    add_email("antes", "cuerpo", "inbox", true, "Factura", "2024-02-29T22:59:59Z");
    add_email("dentro", "cuerpo", "inbox", true, "Factura marzo", "2024-02-29T23:00:00Z");
    add_email("fin", "cuerpo", "inbox", true, "Otra cosa", "2024-03-01T22:59:59Z");
    add_email("despues", "cuerpo", "inbox", true, "Factura", "2024-03-01T23:00:00Z");
    run("UPDATE emails SET from_name = 'Luis', from_email = 'luis@fabrikam.com' WHERE message_id = 'fin'");
    const auto svc = service();
    const std::optional<std::string> day = "2024-03-01";
    EXPECT_EQ(ids(mail::run_email_search(std::nullopt, day, day, std::nullopt, svc)),
              (std::vector<std::string>{"fin", "dentro"}));
    EXPECT_EQ(ids(mail::run_email_search(std::string("factura"), day, day, std::nullopt, svc)),
              (std::vector<std::string>{"dentro"}));
    EXPECT_EQ(ids(mail::run_email_search(std::nullopt, day, day, std::string("FABRIKAM"), svc)),
              (std::vector<std::string>{"fin"}));
    // An end date in the past with no start: the window starts today and is empty.
    EXPECT_TRUE(ids(mail::run_email_search(std::nullopt, std::nullopt, day, std::nullopt, svc)).empty());
    // Sender only: the sender search, newest first, each hit scored 1.
    const auto by_sender = mail::run_email_search(std::nullopt, std::nullopt, std::nullopt, std::string("ana"), svc);
    EXPECT_EQ(ids(by_sender), (std::vector<std::string>{"despues", "dentro", "antes"}));
    EXPECT_EQ(by_sender->front().score, 1.0F);
    EXPECT_EQ(by_sender->front().folder_name, "Bandeja de entrada");
    EXPECT_EQ(by_sender->front().content_preview, "cuerpo");
}

TEST_F(EmailSearchServiceTest, HybridHitsOfOneEmailAreFoldedIntoOne) {
    // Two windows that both hold the words.
    const std::string body = "proyecto alfa " + std::string(1600, 'x') + " proyecto alfa final";
    add_email("largo", body);
    add_email("corto", "el proyecto alfa arranca el lunes");
    run("UPDATE emails SET from_email = 'luis@fabrikam.com' WHERE message_id = 'corto'");
    for (const auto* id : {"largo", "corto"}) value("email_generate_single_embeddings", {{"messageId", id}});
    const auto svc = service(hybrid);

    const auto hits = svc.search_hybrid("Proyecto  Alfa a");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    const auto largo = std::find_if(hits->begin(), hits->end(), [](const auto& h) { return h.message_id == "largo"; });
    ASSERT_NE(largo, hits->end());
    EXPECT_GE(largo->chunk_matches, 1u);
    EXPECT_EQ(largo->matched_keywords, (std::vector<std::string>{"proyecto", "alfa"}));
    EXPECT_EQ(largo->folder_name, "Bandeja de entrada");
    EXPECT_GT(largo->email_id, 0);

    // With a sender and a query: the hybrid search, then only that sender's hits.
    EXPECT_EQ(ids(mail::run_email_search(std::string("proyecto"), std::nullopt, std::nullopt, std::string("Fabrikam"),
                                         svc)),
              (std::vector<std::string>{"corto"}));
    // Without a search service: no hits and no error.
    EXPECT_TRUE(ids(mail::run_email_search(std::nullopt, std::nullopt, std::nullopt, std::nullopt, service())).empty());
}

}  // namespace
}  // namespace mail_index_test
