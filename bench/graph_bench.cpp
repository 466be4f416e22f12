// Graph reading costs: a page of 100 calendar events and one of 50 full mail messages read into their records
// next to a plain nlohmann parse of the same bytes; a cache hit for a month of events; a 10-page listing against
// the loopback Graph peer next to fetching the same pages without reading them.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "graph/calendar_records.h"
#include "graph/content_records.h"
#include "graph/list_pages.h"
#include "graph/response_cache.h"
#include "store/init_database.h"
#include "support/graph_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::graph;

std::string event_json(int i) {
    return fmt::format(
        R"({{"@odata.etag":"W/\"DwAAABYAAAA{0}\"","id":"AAMkADQ0ZjE2MjU1LWI4ZTQtNGY2Mi1hZDRkLTk2ZDk1YjY0NTQ0NgBGAAAAAAC{0}",)"
        R"("subject":"Revisión semanal del proyecto {0}","bodyPreview":"Orden del día: estado, riesgos y próximos pasos.",)"
        R"("body":{{"contentType":"html","content":"<html><body><p>Orden del día</p><ul><li>Estado</li><li>Riesgos</li></ul></body></html>"}},)"
        R"("start":{{"dateTime":"2025-03-{1:02}T09:00:00.0000000","timeZone":"UTC"}},"end":{{"dateTime":"2025-03-{1:02}T10:00:00.0000000","timeZone":"UTC"}},)"
        R"("location":{{"displayName":"Sala Norte","locationType":"default","uniqueId":"Sala Norte","uniqueIdType":"private","address":{{"street":"Calle Mayor 1","city":"Madrid","state":"M","countryOrRegion":"ES","postalCode":"28013"}},"coordinates":{{"latitude":40.4168,"longitude":-3.7038}}}},)"
        R"("locations":[{{"displayName":"Sala Norte","locationType":"default"}}],"isAllDay":false,"isCancelled":false,"isOnlineMeeting":true,)"
        R"("onlineMeeting":{{"joinUrl":"https://teams.microsoft.com/l/meetup-join/19%3ameeting_{0}","conferenceId":"123","tollNumber":"+34 900","tollFreeNumbers":[]}},)"
        R"("onlineMeetingUrl":null,"organizer":{{"emailAddress":{{"name":"Ana Ruiz","address":"ana@example.com"}}}},)"
        R"("attendees":[{{"type":"required","status":{{"response":"accepted","time":"2025-02-20T10:00:00Z"}},"emailAddress":{{"name":"Luis Gil","address":"luis@example.com"}}}},)"
        R"({{"type":"optional","status":{{"response":"none","time":"0001-01-01T00:00:00Z"}},"emailAddress":{{"name":"Eva Sanz","address":"eva@example.com"}}}}],)"
        R"("categories":["Proyecto"],"importance":"normal","sensitivity":"normal","showAs":"busy","responseStatus":{{"response":"organizer","time":"0001-01-01T00:00:00Z"}},)"
        R"("webLink":"https://outlook.office365.com/owa/?itemid=AAMk{0}","seriesMasterId":"AAMkSeries","recurrence":null,)"
        R"("createdDateTime":"2025-02-01T08:00:00Z","lastModifiedDateTime":"2025-02-02T08:00:00Z","type":"occurrence","iCalUId":"040000008200E00074C5B7101A82E008{0}"}})",
        i, i % 28 + 1);
}

std::string message_json(int i) {
    std::string body = "<html><body>";
    for (int p = 0; p < 20; ++p) body += fmt::format("<p>Párrafo {} del mensaje {} con algo de texto corriente.</p>", p, i);
    body += "</body></html>";
    return fmt::format(
        R"({{"@odata.etag":"W/\"CQAAABYAAA\"","id":"AAMkAGI2TG93AAA{0}","subject":"Informe trimestral {0}","bodyPreview":"Adjunto el informe.",)"
        R"("body":{{"contentType":"html","content":"{1}"}},"from":{{"emailAddress":{{"name":"Ana Ruiz","address":"ana@example.com"}}}},)"
        R"("toRecipients":[{{"emailAddress":{{"name":"Luis Gil","address":"luis@example.com"}}}},{{"emailAddress":{{"address":"eva@example.com"}}}}],)"
        R"("ccRecipients":[],"receivedDateTime":"2025-03-01T10:00:00Z","sentDateTime":"2025-03-01T09:59:00Z","hasAttachments":true,)"
        R"("importance":"normal","isRead":false,"categories":[],"conversationId":"AAQkAGI2{0}","webLink":"https://outlook.office365.com/owa/?ItemID={0}"}})",
        i, body);
}

std::string page_of(int count, std::string (*item)(int)) {
    std::string out = R"({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('x')/events","value":[)";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + item(i);
    return out + "]}";
}

template <class T>
void read_page_bench(benchmark::State& state, const std::string& text, int count) {
    for (auto _ : state) {
        auto page = read_page<T>(text);
        if (!page || page->value.size() != static_cast<std::size_t>(count)) state.SkipWithError("page did not read");
        benchmark::DoNotOptimize(page);
    }
    state.counters["time_per_record"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_bench(benchmark::State& state, const std::string& text, int count) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.counters["time_per_record"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& event_page() {
    static const std::string text = page_of(100, event_json);
    return text;
}
const std::string& mail_page() {
    static const std::string text = page_of(50, message_json);
    return text;
}

void BM_EventPage100_Records(benchmark::State& s) { read_page_bench<CalendarEvent>(s, event_page(), 100); }
void BM_EventPage100_NlohmannParse(benchmark::State& s) { nlohmann_bench(s, event_page(), 100); }
void BM_MailPage50_Records(benchmark::State& s) { read_page_bench<GraphMessage>(s, mail_page(), 50); }
void BM_MailPage50_NlohmannParse(benchmark::State& s) { nlohmann_bench(s, mail_page(), 50); }
BENCHMARK(BM_EventPage100_Records);
BENCHMARK(BM_EventPage100_NlohmannParse);
BENCHMARK(BM_MailPage50_Records);
BENCHMARK(BM_MailPage50_NlohmannParse);

// A month of 300 events, fresh in the cache: SQLite lookup plus reading the cached text.
void BM_CacheHitMonthOf300Events(benchmark::State& state) {
    testing_support::TempDir dir;
    lumora::store::DbPoolOptions options;
    options.database_file = dir.path() / "lumora.db";
    auto pool = lumora::store::init_database(options);
    if (!pool) {
        state.SkipWithError("database did not open");
        return;
    }
    GraphCache cache(*pool, "tenant/user");
    std::vector<CalendarEvent> month;
    for (int i = 0; i < 300; ++i) month.push_back(core::json::parse_record<CalendarEvent>(event_json(i)).value());
    auto fetch = [&]() -> core::Result<std::vector<CalendarEvent>> { return month; };
    (void)cache.get_or_fetch<std::vector<CalendarEvent>>("calendar:events:2025-03", "calendar", 900, fetch);
    for (auto _ : state) {
        auto hit = cache.get_or_fetch<std::vector<CalendarEvent>>(
            "calendar:events:2025-03", "calendar", 900, []() -> core::Result<std::vector<CalendarEvent>> {
                return core::fail("not a hit");
            });
        if (!hit) state.SkipWithError("cache miss");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_CacheHitMonthOf300Events)->Unit(benchmark::kMicrosecond);

struct ListingPeer {
    testing_support::GraphPeer peer;
    GraphClient client;
    ListingPeer() : client(GraphClient::from_access_token(peer.token(), options())) {
        std::vector<std::string> pages;
        for (int p = 0; p < 10; ++p) {
            std::string items = "[";
            for (int i = 0; i < 100; ++i) items += (i ? "," : "") + event_json(p * 100 + i);
            pages.push_back(items + "]");
        }
        peer.pages("/me/calendarView", pages);
    }
    GraphClientOptions options() {
        GraphClientOptions o;
        o.base_url = peer.base_url();
        return o;
    }
};

// Ten pages of 100 events, next links followed and every event read.
void BM_TenPageListing_Records(benchmark::State& state) {
    ListingPeer listing;
    for (auto _ : state) {
        auto all = fetch_all_pages<CalendarEvent>(listing.client, GraphRequest::get("/me/calendarView"));
        if (!all || all->value.size() != 1000) state.SkipWithError("listing failed");
    }
}
// The same ten requests with their bodies only fetched: the peer's and the transport's share.
void BM_TenPageListing_FetchOnly(benchmark::State& state) {
    ListingPeer listing;
    for (auto _ : state) {
        for (int p = 0; p < 10; ++p) {
            auto text = listing.client.fetch_text(GraphRequest::get(
                p == 0 ? std::string("/me/calendarView") : fmt::format("/me/calendarView?$skiptoken={}", p)));
            if (!text) state.SkipWithError("fetch failed");
        }
    }
}
BENCHMARK(BM_TenPageListing_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenPageListing_FetchOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
