// The stored mail list's page of 100 at 40 % depth over 50,000 e-mails, read after the last row seen (keyset) and
// by offset, alternated keyset, offset, keyset, offset... so that both meet the same machine load; the figures are
// the medians. One folder holds most of the mail (a large inbox); the all-folders form lists the folders switched
// on. Bodies of about 2 KB, as mirrored mail has.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "mail/mail_list.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;

constexpr int email_count = 50'000;
constexpr int page_size = 100;
constexpr int rounds = 21;

// The columns the mail list command reads.
constexpr std::string_view columns =
    "SELECT e.id, e.message_id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, "
    "e.body_content, e.body_preview, e.received_datetime, e.web_link, e.importance, e.is_read, "
    "e.has_attachments, e.folder_id, e.include_in_rag, COALESCE(e.has_embeddings, 0) as has_embeddings FROM "
    "emails e ";

// Folder 0 holds 80 % of the mail; folders 1 to 4 a fifth of the rest each, 1 and 3 switched off.
std::string folder_of(int i) { return i % 5 == 0 ? fmt::format("folder-{}", 1 + i / 5 % 4) : "folder-0"; }

struct Mirror {
    testing_support::TempDir dir{"lumora-mail-keyset-bench"};
    std::shared_ptr<store::DbPool> pool;

    Mirror() {
        store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = store::DbPool::open(options).value();
        if (!store::initialize_schema(*pool)) throw std::runtime_error("schema set-up failed");
        auto connection = pool->acquire().value();
        auto tx = connection->begin_immediate().value();
        for (int f = 0; f < 5; ++f) {
            (void)connection->execute("INSERT INTO email_folders (id, display_name, sync_enabled) VALUES (?, ?, ?)",
                                      {fmt::format("folder-{}", f), fmt::format("Carpeta {}", f), f % 2 == 0});
        }
        const std::string body(2'000, 'x');
        for (int i = 0; i < email_count; ++i) {
            const std::string id = fmt::format("AAMk-{:06}", i);
            // Received in an order unlike the insertion order, about one in eight sharing its minute with another.
            const int minute = (i * 7919) % email_count * 7 / 8;
            (void)connection->execute(
                "INSERT INTO emails (message_id, subject, from_name, from_email, to_recipients, cc_recipients, "
                "body_content, body_preview, received_datetime, web_link, folder_id) VALUES (?, ?, 'Ana', "
                "'ana@example.com', '[\"Bo <bo@example.com>\",\"cy@example.com\"]', '[]', ?, ?, ?, ?, ?)",
                {id, fmt::format("Asunto {}", i), body, body.substr(0, 200),
                 fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00Z", 1 + minute / 40'320 % 12, 1 + minute / 1'440 % 28,
                             minute / 60 % 24, minute % 60),
                 "https://outlook.office.com/mail/" + id, folder_of(i)});
        }
        (void)tx.commit();
    }
};

Mirror& mirror() {
    static Mirror m;
    return m;
}

std::vector<store::Row> read_page(store::Connection& connection, const mail::MailListPage& page) {
    const auto query = mail::mail_list_query(columns, page);
    return connection.fetch_all(query.sql, query.params).value();
}

double milliseconds_of(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run_deep_page(benchmark::State& state, std::optional<std::string> folder) {
    auto& m = mirror();
    auto connection = m.pool->acquire().value();
    mail::MailListPage everything{.folder_id = folder, .limit = -1};
    const auto listed = read_page(*connection, everything);
    const auto depth = static_cast<std::int32_t>(listed.size() * 4 / 10);
    // The last row of the page before: where a reader paging from the start stands.
    const auto& seen = listed[static_cast<std::size_t>(depth) - 1];
    const mail::MailListPage by_key{.folder_id = folder,
                                    .after = mail::MailListKey{seen.get<std::string>("received_datetime").value(),
                                                               seen.get<std::int64_t>("id").value()},
                                    .limit = page_size};
    const mail::MailListPage by_offset{.folder_id = folder, .skip = depth, .limit = page_size};
    if (read_page(*connection, by_key).size() != page_size ||
        read_page(*connection, by_key).front().get<std::int64_t>("id").value() !=
            read_page(*connection, by_offset).front().get<std::int64_t>("id").value()) {
        state.SkipWithError("the two forms read different pages");
        return;
    }
    std::vector<double> keyset, offset;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            keyset.push_back(milliseconds_of([&] { benchmark::DoNotOptimize(read_page(*connection, by_key)); }));
            offset.push_back(milliseconds_of([&] { benchmark::DoNotOptimize(read_page(*connection, by_offset)); }));
        }
    }
    state.counters["listed"] = static_cast<double>(listed.size());
    state.counters["depth"] = depth;
    state.counters["keyset_ms_median"] = median(keyset);
    state.counters["offset_ms_median"] = median(offset);
}

void BM_MailPageAt40PercentOneFolder(benchmark::State& state) { run_deep_page(state, std::string("folder-0")); }
void BM_MailPageAt40PercentEnabledFolders(benchmark::State& state) { run_deep_page(state, std::nullopt); }

BENCHMARK(BM_MailPageAt40PercentOneFolder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailPageAt40PercentEnabledFolders)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-mail-keyset-bench-data");
    return run_registered_benchmarks(argc, argv);
}
