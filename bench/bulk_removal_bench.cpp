// A source switched off at scale (the mail's chunks among other sources' chunks) with two writers beside it: one
// with the program's 30 s busy time-out and one that does not wait at all, each asking for the write lock every
// 200 ms. Subject: the program's removal (fenced, transactions bounded by time, a pause between them). Reference:
// the earlier form, every chunk of the type in one transaction. They alternate in one run, each on a fresh copy
// of one generated database; the figures are each writer's longest wait and refusals. After each removal the copy
// is checked whole (SQLite's and the keyword tables' own checks, the search tables against the chunks).
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "store/bulk_removal.h"
#include "store/cjk_grams.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/init_database.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "support/database_integrity.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

// The value, or the bench ends with the error's text.
template <typename T>
T must(core::Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "failed: %s\n", result.error().chain().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A writer asking for the lock every 200 ms on a plain connection with `busy_timeout`; a refusal is a failed
// BEGIN IMMEDIATE.
class Writer {
public:
    Writer(const fs::path& file, std::chrono::milliseconds busy_timeout) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
        sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS bench_writer (at INTEGER)", nullptr, nullptr, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        stop_ = true;
        thread_.join();
        sqlite3_close(db_);
    }
    double longest_ms() const { return longest_ms_; }
    int refused() const { return refused_; }
    int written() const { return written_; }
    double longest_refused_s() const { return longest_refused_s_; }

private:
    void run() {
        std::optional<Clock::time_point> refused_since;
        while (!stop_) {
            const auto asked = Clock::now();
            const bool begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            longest_ms_ = std::max(longest_ms_.load(), std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            if (begun && sqlite3_exec(db_, "INSERT INTO bench_writer (at) VALUES (1); COMMIT", nullptr, nullptr,
                                      nullptr) == SQLITE_OK) {
                ++written_;
                refused_since.reset();
            } else {
                ++refused_;
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (!refused_since) refused_since = asked;
                longest_refused_s_ = std::max(longest_refused_s_.load(), seconds_since(*refused_since));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<double> longest_ms_ = 0, longest_refused_s_ = 0;
    std::atomic<int> refused_ = 0, written_ = 0;
};

fs::path template_file(std::size_t chunks) {
    return fs::temp_directory_path() / fmt::format("lumora-bulk-removal-{}.db", chunks);
}

// Half the chunks are mails' (five a mail), the rest local files'; each with its vector and keyword row.
void fill(const fs::path& file, std::size_t chunks) {
    store::DbPoolOptions options;
    options.database_file = file;
    auto db = must(store::init_database(options));
    auto c = must(db->acquire());
    auto tx = must(c->begin_immediate());
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    const std::size_t mails = chunks / 2 / 5;
    must(c->execute("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox', "
                    "'Bandeja de entrada', 1, 1)"));
    for (std::size_t m = 0; m < mails; ++m) {
        must(c->execute("INSERT INTO emails (message_id, subject, folder_id, received_datetime, has_embeddings) VALUES "
                        "(?, ?, 'inbox', '2026-01-01T00:00:00Z', 1)",
                        {fmt::format("mail-{}", m), fmt::format("Asunto {}", m)}));
    }
    for (std::size_t i = 0; i < chunks; ++i) {
        const bool mail = i % 2 == 0;
        const std::string type = mail ? "Email" : "LocalFile";
        std::vector<float> v(384);
        for (auto& x : v) x = normal(rng);
        const auto blob = store::vector_to_blob(v);
        const std::string content = mail ? fmt::format("mail-{}", i / 10) : fmt::format("/datos/f{}.txt", i / 10);
        const std::string text = fmt::format("informe de ventas del trimestre {} presupuesto {}", i % 97, i % 13);
        const auto row = must(c->execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, "
                                         "chunk_index, chunk_text, start_token, end_token, vector) VALUES (?, ?, ?, ?, "
                                         "?, 0, 60, ?)",
                                         {content, type, std::int64_t(i / 10), std::int64_t(i % 5), text, blob}));
        must(c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                        {row.last_insert_rowid, blob, type}));
        must(c->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, ?, "
                        "?)",
                        {row.last_insert_rowid, text, content, type}));
    }
    must(store::rebuild_vector_signs(*c));
    must(tx.commit());
    must(c->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Written under a name of this process's own and renamed when whole, so a run beside this one never copies half a
// file.
void generate(const fs::path& target, std::size_t chunks) {
    const fs::path file = fs::path(target).concat(fmt::format(".{}.part", ::getpid()));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::fprintf(stderr, "generating %zu chunks into %s …\n", chunks, target.c_str());
    const auto started = Clock::now();
    fill(file, chunks);
    fs::rename(file, target);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::fprintf(stderr, "generated in %.0f s\n", seconds_since(started));
}

// The earlier form: the type's chunks and their rows in one transaction, then the mails.
void remove_in_one_transaction(store::DbPool& pool) {
    auto c = must(pool.acquire());
    {
        auto tx = must(c->begin_immediate());
        const std::array<store::Param, 1> type{std::string("Email")};
        must(c->execute("DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings "
                        "WHERE source_type = ?)",
                        type));
        must(c->execute(store::delete_signs_of_type_sql, type));
        must(c->execute(store::delete_cjk_grams_of_type_sql, type));
        must(c->execute("DELETE FROM unified_embeddings WHERE source_type = ?", type));
        must(store::note_fts_rows_of_type(*c, "Email", store::FtsRowChange::Removed));
        must(c->execute("DELETE FROM unified_chunks_fts WHERE source_type = ?", type));
        must(tx.commit());
    }
    must(c->execute("DELETE FROM emails"));
    must(c->execute("DELETE FROM email_folders"));
}

void BM_SourceSwitchedOff(benchmark::State& state) {
    const auto chunks = static_cast<std::size_t>(state.range(0));
    const fs::path source = template_file(chunks);
    if (!fs::exists(source)) generate(source, chunks);
    // The copy worked on is this run's own: two runs side by side on one file would each replace the other's.
    const fs::path work = fs::temp_directory_path() / fmt::format("lumora-bulk-removal-work-{}.db", ::getpid());
    for (auto _ : state) {
        std::printf("switching the mail off at %zu chunks (%zu of them the mail's), two writers beside it:\n", chunks,
                    chunks / 2);
        for (int round = 0; round < 4; ++round) {
            const bool subject = round % 2 == 1;
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work.string() + suffix);
            fs::copy_file(source, work);
            store::DbPoolOptions options;
            options.database_file = work;
            auto pool = must(store::open_database(options));
            double took = 0;
            int program_refused = 0, instant_refused = 0, instant_written = 0;
            double program_longest = 0, instant_longest_refused = 0;
            {
                Writer program(work, std::chrono::seconds(30));
                Writer instant(work, std::chrono::milliseconds(0));
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const auto started = Clock::now();
                if (subject) {
                    must(store::run_bulk_removal(*pool, store::removal_outlook));
                } else {
                    remove_in_one_transaction(*pool);
                }
                took = seconds_since(started);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                program_longest = program.longest_ms();
                program_refused = program.refused();
                instant_refused = instant.refused();
                instant_written = instant.written();
                instant_longest_refused = instant.longest_refused_s();
            }
            const auto check_started = Clock::now();
            const auto faults = [&] {
                auto checker = must(store::DbPool::open(options));
                auto c = must(checker->acquire());
                return must(testing_support::database_faults(*c));
            }();
            std::printf("  %-34s %7.1f s; 30 s writer: longest wait %7.0f ms, %d refused; 0 ms writer: %d refused "
                        "of %d, longest refused %.1f s\n",
                        subject ? "fenced, batches of ~250 ms + pause" : "one transaction (earlier form)", took,
                        program_longest, program_refused, instant_refused, instant_refused + instant_written,
                        instant_longest_refused);
            std::printf("  %-34s %s (checked in %.1f s)\n", "", faults.empty() ? "database whole" : "DATABASE DAMAGED",
                        seconds_since(check_started));
            for (const auto& fault : faults) std::printf("    %s\n", fault.c_str());
            std::fflush(stdout);
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work.string() + suffix);
}

}  // namespace

BENCHMARK(BM_SourceSwitchedOff)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-bulk-removal-bench");
    return run_registered_benchmarks(argc, argv);
}
