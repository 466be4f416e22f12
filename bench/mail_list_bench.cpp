// The stored mail list's page of 100 over a mirror of 50,000 e-mails in 10 folders (half of them switched on),
// each with recipients and a body of about 2 KB: the all-folders form, one folder, and a page deep in the list.
// Some e-mails have chunk rows, as a mirror in use would.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "mail/mail_list.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;

// With 10 folders and i % folder_count below, each folder gets 5,000 e-mails.
constexpr int email_count = 50'000;
constexpr int folder_count = 10;

// Fills the database in its constructor, with all rows in one transaction, so there is no commit
// for each of the 50,000 inserts. The directory is declared before the pool and so outlives the
// pool reference held here.
struct Mirror {
    testing_support::TempDir dir{"lumora-mail-list-bench"};
    std::shared_ptr<store::DbPool> pool;

    Mirror() {
        store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = store::DbPool::open(options).value();
        if (!store::initialize_schema(*pool)) throw std::runtime_error("schema set-up failed");
        auto connection = pool->acquire().value();
        auto tx = connection->begin_immediate().value();
        // sync_enabled is f % 2, so the odd folders are on. The all-folders form therefore has
        // 25,000 e-mails to list, and folder-3 is one of those switched on.
        for (int f = 0; f < folder_count; ++f) {
            (void)connection->execute("INSERT INTO email_folders (id, display_name, sync_enabled) VALUES (?, ?, ?)",
                                      {fmt::format("folder-{}", f), fmt::format("Carpeta {}", f), f % 2});
        }
        const std::string body(2'000, 'x');
        // For i = 1 the minute is 7,919, stored as 2025-01-06T11:59:00Z. The largest product,
        // 49,999 x 7,919 = 395,942,081, still fits an int; a much larger email_count would need a
        // wider type.
        for (int i = 0; i < email_count; ++i) {
            const std::string id = fmt::format("AAMk-{:06}", i);
            // Received one minute apart, in an order unlike the insertion order.
            const int minute = (i * 7919) % email_count;
            (void)connection->execute(
                "INSERT INTO emails (message_id, subject, from_name, from_email, to_recipients, cc_recipients, "
                "body_content, body_preview, received_datetime, web_link, folder_id) VALUES (?, ?, 'Ana', "
                "'ana@example.com', '[\"Bo <bo@example.com>\",\"cy@example.com\"]', '[]', ?, ?, ?, ?, ?)",
                {id, fmt::format("Asunto {}", i), body, body.substr(0, 200),
                 fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00Z", 1 + minute / 44'640 % 12, 1 + minute / 1'440 % 28,
                             minute / 60 % 24, minute % 60),
                 "https://outlook.office.com/mail/" + id, fmt::format("folder-{}", i % folder_count)});
            // One e-mail in ten gets a chunk row, 5,000 in all. local_id is i + 1 on the footing
            // that ids start at 1 and follow the insertion order in an empty table.
            if (i % 10 == 0) {
                (void)connection->execute(
                    "INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
                    "VALUES (?, 'Email', ?, 0, 't', zeroblob(1536))",
                    {id, i + 1});
            }
        }
        (void)tx.commit();
    }
};

// The first benchmark to run builds the mirror, before its timed loop; the others reuse it and
// must leave its rows unchanged.
Mirror& mirror() {
    static Mirror m;
    return m;
}

// The query text is built once and one connection is held throughout, so the loop times the fetch
// and the reading of rows, not the building of the query or the wait for a connection.
void run_page(benchmark::State& state, std::optional<std::string> folder, int skip) {
    auto& m = mirror();
    // The columns the mail list command reads.
    static constexpr std::string_view columns =
        "SELECT e.id, e.message_id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, "
        "e.body_content, e.body_preview, e.received_datetime, e.web_link, e.importance, e.is_read, "
        "e.has_attachments, e.folder_id, e.include_in_rag, COALESCE(e.has_embeddings, 0) as has_embeddings FROM "
        "emails e ";
    const mail::MailListPage request{.folder_id = folder, .skip = skip, .limit = 100};
    const auto query = mail::mail_list_query(columns, request);
    auto connection = m.pool->acquire().value();
    for (auto _ : state) {
        auto page = connection->fetch_all(query.sql, query.params);
        // A failed or short page marks the benchmark as an error, since a page with fewer rows
        // would look faster than it is.
        if (!page || page->size() != 100) state.SkipWithError("the page did not have 100 e-mails");
        benchmark::DoNotOptimize(page);
    }
}

void BM_LocalMailPageAllEnabledFolders(benchmark::State& state) { run_page(state, std::nullopt, 0); }
void BM_LocalMailPageOneFolder(benchmark::State& state) { run_page(state, std::string("folder-3"), 0); }
// Skipping 20,000 of the 25,000 listed e-mails leaves enough for a full page. A skip above 24,900
// would fail the check for 100 rows.
void BM_LocalMailPageDeepInTheList(benchmark::State& state) { run_page(state, std::nullopt, 20'000); }

BENCHMARK(BM_LocalMailPageAllEnabledFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalMailPageOneFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalMailPageDeepInTheList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
