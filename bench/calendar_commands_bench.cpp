// The month view's command, calendar_get_events_by_period, through the command table: a month of 300 events
// answered from the response cache (a fresh hit) and fetched from the loopback Graph peer in three pages (the
// cache emptied before every call), each converted into the records the screen receives.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "auth/token_manager.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "config/app_config.h"
#include "core/concurrency/task_pool.h"
#include "graph/calendar_caches.h"
#include "graph/rate_limiter.h"
#include "log/folders.h"
#include "state/llm_client_slot.h"
#include "store/init_database.h"
#include "support/graph_peer.h"
#include "support/temp_dir.h"

namespace {

// Measures one command from dispatch to answer against a fixture that owns the loopback peer, the
// database, the caches and the command table. Both benchmarks go through MonthView::month, which
// blocks until the answer arrives and returns its size, so a count of 300 doubles as the check
// that all three pages came back. They differ only in the state of the response cache: one fills
// it with an untimed first call, the other empties it with the clock stopped before each timed
// call.
std::string event_json(int i) {
    // This is an fmt format string, so literal JSON braces are doubled and single ones mark
    // arguments. The day is i % 28 + 1 padded to two digits, which stays valid for March: i = 0
    // gives 2025-03-01, i = 27 gives 2025-03-28 and i = 28 starts again at 2025-03-01. The number
    // i itself goes into the id, so no two events share one.
    return fmt::format(
        R"({{"id":"AAMkADQ0ZjE2MjU1LWI4ZTQtNGY2Mi1hZDRkLTk2ZDk1YjY0NTQ0NgBGAAAAAAC{0}","subject":"Revisión semanal {0}",)"
        R"("bodyPreview":"Orden del día: estado, riesgos y próximos pasos.",)"
        R"("body":{{"contentType":"html","content":"<html><body><p>Orden del día</p><ul><li>Estado</li></ul></body></html>"}},)"
        R"("start":{{"dateTime":"2025-03-{1:02}T09:00:00.0000000","timeZone":"UTC"}},)"
        R"("end":{{"dateTime":"2025-03-{1:02}T10:00:00.0000000","timeZone":"UTC"}},)"
        R"("location":{{"displayName":"Sala Norte"}},"isAllDay":false,"isCancelled":false,"isOnlineMeeting":true,)"
        R"("onlineMeeting":{{"joinUrl":"https://teams.microsoft.com/l/meetup-join/19%3ameeting_{0}"}},)"
        R"("organizer":{{"emailAddress":{{"name":"Ana Ruiz","address":"ana@example.com"}}}},)"
        R"("attendees":[{{"type":"required","status":{{"response":"accepted"}},"emailAddress":{{"name":"Luis Gil","address":"luis@example.com"}}}},)"
        R"({{"type":"optional","status":{{"response":"none"}},"emailAddress":{{"name":"Eva Sanz","address":"eva@example.com"}}}}],)"
        R"("categories":["Proyecto"],"importance":"normal","sensitivity":"normal","showAs":"busy",)"
        R"("webLink":"https://outlook.office365.com/owa/?itemid=AAMk{0}","type":"occurrence"}})",
        i, i % 28 + 1);
}

// Declaration order matters: the objects handed to context are constructed before it, and
// destruction runs in reverse, so table goes first and the peer and the temporary directory go
// last.
struct MonthView {
    testing_support::TempDir dir;
    testing_support::GraphPeer peer;
    std::shared_ptr<lumora::store::DbPool> db;
    lumora::Folders folders = lumora::Folders::from_environment();
    core::AsyncMutex config_lock;
    lumora::config::AppConfig config = lumora::config::AppConfig::defaults();
    lumora::app::LlmClientSlot model;
    core::Notify client_ready;
    core::TaskPool pool{4};
    lumora::commands::CommandContext context{folders, config_lock, config, model, client_ready};
    std::unique_ptr<lumora::commands::CommandTable> table;

    MonthView() {
        std::vector<std::string> pages;
        for (int p = 0; p < 3; ++p) {
            std::string items = "[";
            // Numbering continues across pages, so page p holds events p * 100 to p * 100 + 99;
            // the comma is left out before the first item to keep the array valid JSON.
            for (int i = 0; i < 100; ++i) items += (i ? "," : "") + event_json(p * 100 + i);
            pages.push_back(items + "]");
        }
        peer.pages("/me/calendarView", pages);
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        db = lumora::store::init_database(options).value();
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.token_manager->update_cached_token(peer.token(), std::chrono::system_clock::now() + std::chrono::hours(1));
        context.graph_url = peer.base_url();
        // A plain pointer: ownership stays with the db member, which must outlive its use through
        // the context.
        context.db = db.get();
        context.calendar_caches = std::make_shared<lumora::graph::CalendarCaches>(db);
        context.graph_rate_limiter = std::make_shared<lumora::graph::GraphRateLimiter>();
        context.calendar_zone = "Europe/Madrid";
        // Built here and not in a member initialiser, so that the context's fields are filled in
        // before the table receives it.
        table = std::make_unique<lumora::commands::CommandTable>(context, pool);
        lumora::commands::register_all_commands(*table);
    }

    // The number of events answered, or -1.
    long long month() {
        // The callback refers to this local promise, which is sound because the function waits for
        // the answer before returning. The callback has to run exactly once: a second set_value
        // would throw, and no call at all would block here forever.
        std::promise<lumora::commands::CommandResult> answer;
        table->dispatch_command("calendar_get_events_by_period", core::Json{{"year", 2025}, {"month", 3}},
                                [&](lumora::commands::CommandResult r) { answer.set_value(std::move(r)); });
        auto result = answer.get_future().get();
        // An error becomes -1, which stays distinct from 0, a successful answer with no events.
        return result ? static_cast<long long>(result->size()) : -1;
    }
};

void BM_MonthOf300Events_FromCache(benchmark::State& state) {
    MonthView view;
    // Runs before the timed loop, so the cost of fetching the pages and filling the cache is not
    // measured.
    if (view.month() != 300) {
        state.SkipWithError("first read failed");
        return;
    }
    for (auto _ : state) {
        if (view.month() != 300) state.SkipWithError("cached read failed");
    }
}
BENCHMARK(BM_MonthOf300Events_FromCache)->Unit(benchmark::kMillisecond);

void BM_MonthOf300Events_FromLoopbackGraph(benchmark::State& state) {
    MonthView view;
    for (auto _ : state) {
        state.PauseTiming();
        (void)view.context.calendar_caches->clear_namespace("calendar");
        state.ResumeTiming();
        if (view.month() != 300) state.SkipWithError("fetch failed");
    }
}
BENCHMARK(BM_MonthOf300Events_FromLoopbackGraph)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
