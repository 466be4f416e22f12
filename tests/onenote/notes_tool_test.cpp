// The agent's note search over the OneNote search service: one hit per page with its best chunk, narrowed by
// notebook and section names, with the keys the citation rules read.
#include <string>

#include "auth/token_provider.h"
#include "onenote_fixture.h"
#include "search/hybrid_search.h"
#include "store/unified_store.h"
#include "tools/m365/m365_tools.h"

namespace onenote_test {
namespace {

TEST_F(OneNoteFixture, TheNoteSearchToolAnswersWholePagesNarrowedByName) {
    notebook("nb", "Trabajo");
    notebook("nb2", "Casa");
    section("s1", "nb", "Proyectos");
    section("s2", "nb2", "Recetas");
    page("p1", "s1", "nb", "Plan", "");
    page("p2", "s2", "nb2", "Cocina", "");
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", std::string(1400, ' ') + "presupuesto del plan" +
                                                                             std::string(300, ' ') + "presupuesto", content_of("p1")));
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p2", "presupuesto de la compra", content_of("p2")));

    lumora::tools::M365ToolServices services;
    services.pool = pool;
    services.tokens = std::make_shared<lumora::auth::StaticTokenProvider>("t");
    services.search = std::make_shared<lumora::search::HybridSearch>(
        pool, std::make_shared<lumora::store::UnifiedStore>(pool), generator, nullptr);
    lumora::tools::M365Tools tools(services);

    lumora::tools::SearchNotesRequest request;
    request.query = "presupuesto";
    auto all = core::Json::parse(tools.search_notes(request, core::CancellationToken::never()));
    ASSERT_EQ(all["count"], 2) << all.dump();
    std::set<std::string> pages;
    for (const auto& hit : all["results"]) {
        pages.insert(hit["page_id"].get<std::string>());
        for (const char* key : {"note_id", "title", "content_preview", "web_url", "notebook_name", "section_name"}) {
            EXPECT_TRUE(hit.contains(key)) << key;
        }
    }
    EXPECT_EQ(pages, (std::set<std::string>{"p1", "p2"}));

    request.notebook = "trabajo";
    request.section = "PROYECTOS";
    auto narrowed = core::Json::parse(tools.search_notes(request, core::CancellationToken::never()));
    ASSERT_EQ(narrowed["count"], 1) << narrowed.dump();
    EXPECT_EQ(narrowed["results"][0]["page_id"], "p1");
    EXPECT_EQ(narrowed["results"][0]["title"], "Plan");

    // The names choose before the index's ranking: a page of the notebook that the index does not hold yet is
    // found by its words, even though other pages fill the ranking.
    page("p3", "s2", "nb2", "Compras", "presupuesto semanal");
    request.notebook = "casa";
    request.section = std::nullopt;
    auto home = core::Json::parse(tools.search_notes(request, core::CancellationToken::never()));
    std::set<std::string> home_pages;
    for (const auto& hit : home["results"]) home_pages.insert(hit["page_id"].get<std::string>());
    EXPECT_EQ(home_pages, (std::set<std::string>{"p2", "p3"})) << home.dump();
}

}  // namespace
}  // namespace onenote_test
