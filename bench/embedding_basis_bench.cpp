// What an embedding round holds and does to tell a rewritten item from its own text, for mails with long bodies
// (64 mails, 256 KiB of body HTML each, their composed embedding text beside it): the bytes of the basis the round's
// jobs carry, and the time of the "still current" check that runs inside the write transaction of each item
// (one transaction a mail, rolled back). The reference is the basis as the columns' length-prefixed text; the
// subject is the store's digest of the same columns. Both run alternately in one run, over the same rows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_run.h"
#include "store/email_storage.h"
#include "store/fake_sync_item.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/table_storage.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;
using bench_run::must;
using Clock = std::chrono::steady_clock;

constexpr std::size_t mails = 64;
constexpr std::size_t body_bytes = 256 * 1024;
constexpr std::string_view basis_columns =
    "SELECT embedding_content, subject, body_content, from_name, from_email, to_recipients, folder_id FROM emails "
    "WHERE id = ? AND message_id = ?";

std::string body(std::size_t n) {
    std::string html = "<html><body>";
    while (html.size() < body_bytes) html += fmt::format("<p>Informe {} de la reunión trimestral con cifras.</p>", n++);
    return html + "</body></html>";
}

// The basis as the columns' text, each with its length, NULL apart.
std::string text_basis(const store::Row& row) {
    std::string out;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&row.at(i))) {
            fmt::format_to(std::back_inserter(out), "{}:", text->size());
            out += *text;
        } else {
            out += "-;";
        }
    }
    return out;
}

struct Round {
    testing_support::TempDir dir;
    std::shared_ptr<store::DbPool> pool;
    std::vector<store::EmbeddingJob> jobs;
    std::vector<std::string> text_bases;

    Round() {
        store::DbPoolOptions options;
        options.database_file = dir / "lumora.db";
        pool = must(store::init_database(options));
        must(store::ensure_pipeline_schema(*pool));
        const store::EmailStorage storage(pool);
        for (std::size_t i = 0; i < mails; ++i) {
            const auto html = body(i);
            store_test::FakeItem item(fmt::format("m{}", i),
                                      {{"subject", "Reunión"}, {"from_name", "Ana"}, {"body_content", html},
                                       {"received_datetime", "2024-05-01T10:00:00+00:00"}},
                                      "Asunto: Reunión\n\n" + html);
            must(storage.upsert(item));
        }
        jobs = must(storage.pending_embeddings(static_cast<std::int64_t>(mails)));
        auto c = must(pool->acquire());
        for (const auto& job : jobs) {
            text_bases.push_back(text_basis(must(c->fetch_one(basis_columns, {job.local_id, job.content_id}))));
        }
    }
};

Round& round() {
    static Round shared;
    return shared;
}

// The reference check: the columns read back as text and compared in full, then the same mark.
bool text_check(store::Connection& c, const store::EmbeddingJob& job, const std::string& basis) {
    if (text_basis(must(c.fetch_one(basis_columns, {job.local_id, job.content_id}))) != basis) return false;
    must(c.execute("UPDATE emails SET needs_embedding = 0, has_embeddings = 1 WHERE id = ?", {job.local_id}));
    return true;
}

void BasisHeldByARound(benchmark::State& state) {
    auto& r = round();
    std::size_t text_bytes = 0, digest_bytes = 0, texts = 0;
    for (std::size_t i = 0; i < r.jobs.size(); ++i) {
        text_bytes += r.text_bases[i].size();
        digest_bytes += r.jobs[i].basis.size();
        texts += r.jobs[i].text.size();
    }
    for (auto _ : state) benchmark::DoNotOptimize(digest_bytes);
    state.counters["jobs"] = static_cast<double>(r.jobs.size());
    state.counters["text_KiB"] = static_cast<double>(texts) / 1024.0;
    state.counters["basis_reference_KiB"] = static_cast<double>(text_bytes) / 1024.0;
    state.counters["basis_digest_B"] = static_cast<double>(digest_bytes);
}
BENCHMARK(BasisHeldByARound)->Iterations(1);

// Each iteration checks every job of the round twice, reference then subject, each in a write transaction of its own
// that is rolled back.
void CurrentCheckInsideTheWriteTransaction(benchmark::State& state) {
    auto& r = round();
    auto c = must(r.pool->acquire());
    Clock::duration reference{}, subject{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < r.jobs.size(); ++i) {
            auto started = Clock::now();
            {
                auto transaction = must(c->begin_immediate());
                if (!text_check(*c, r.jobs[i], r.text_bases[i])) state.SkipWithError("reference check failed");
            }
            reference += Clock::now() - started;
            started = Clock::now();
            {
                auto transaction = must(c->begin_immediate());
                if (!must(store::mark_embedded_if_current(*c, r.jobs[i]))) state.SkipWithError("digest check failed");
            }
            subject += Clock::now() - started;
        }
    }
    const auto per_item_us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() /
               static_cast<double>(state.iterations() * r.jobs.size());
    };
    state.counters["reference_us_per_item"] = per_item_us(reference);
    state.counters["digest_us_per_item"] = per_item_us(subject);
}
BENCHMARK(CurrentCheckInsideTheWriteTransaction)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
