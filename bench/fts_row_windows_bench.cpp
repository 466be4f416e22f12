// Whether the best-rows walk could keep its tables to a window of row ids at a time, as FTS5 is installed here: the
// cost of walking one word's postings (each row's positions read, as the walk reads them) at 1M rows,
//  - in one xQueryPhrase walk (what the walk does now, with tables for the whole table),
//  - in 8 statements "MATCH ? AND rowid BETWEEN ? AND ?", an auxiliary function reading each row (the windows),
//  - in one such statement over the whole match (the same, without windows: the per-row statement's own cost),
//  - in 8 xQueryPhrase walks that each stop past their window (xQueryPhrase cannot start inside the doclist),
// and the last window alone (whether the row-id range is sought in the doclist rather than walked to). The four run
// in turn, three rounds, for words in about 74 %, 44 %, 27 % and 14 % of the rows.
// The table: FTS_WINDOWS_ROWS rows (1,000,000 unless set) of the keyword bench's law (30 to 80 words, Zipf over the
// 3,000 made-up words, a repeated topic word, a title of two words), with the chunks' table's four columns.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "made_up_words.h"
#include "store/fts_bm25.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Walked {
    long long rows = 0, instances = 0;
    long long first = 0, last = 0;  // the window of the restarted walks
};

void read_row(const Fts5ExtensionApi* api, Fts5Context* fts, Walked& walked) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    api->xPhraseFirst(fts, 0, &iter, &column, &offset);
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) ++walked.instances;
    ++walked.rows;
}

int every_posting(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
    read_row(api, fts, *static_cast<Walked*>(user));
    return SQLITE_OK;
}

int window_posting(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
    auto& walked = *static_cast<Walked*>(user);
    const auto rowid = api->xRowid(fts);
    if (rowid < walked.first) return SQLITE_OK;
    if (rowid > walked.last) return SQLITE_DONE;
    read_row(api, fts, walked);
    return SQLITE_OK;
}

// probe_walk(t, ?): the whole walk from the first row; probe_restart(t, ?): the window's walk; probe_row(t, ?): one
// row of the statement.
void probe_walk(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context*, int, sqlite3_value** argv) {
    api->xQueryPhrase(fts, 0, sqlite3_value_pointer(argv[0], "walked"), &every_posting);
}
void probe_restart(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context*, int, sqlite3_value** argv) {
    api->xQueryPhrase(fts, 0, sqlite3_value_pointer(argv[0], "walked"), &window_posting);
}
void probe_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context*, int, sqlite3_value** argv) {
    read_row(api, fts, *static_cast<Walked*>(sqlite3_value_pointer(argv[0], "walked")));
}

// Steps `sql` (?1 the word, ?2 the pointer, ?3/?4 a row-id range when given) to its end.
void run(sqlite3* db, const char* sql, const std::string& word, Walked& walked, long long first = 0,
         long long last = 0) {
    Statement statement(db, sql);
    sqlite3_bind_text(statement.stmt, 1, word.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_pointer(statement.stmt, 2, &walked, "walked", nullptr);
    if (last > 0) {
        sqlite3_bind_int64(statement.stmt, 3, first);
        sqlite3_bind_int64(statement.stmt, 4, last);
    }
    while (sqlite3_step(statement.stmt) == SQLITE_ROW) {
    }
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const long long rows = std::getenv("FTS_WINDOWS_ROWS") ? std::atoll(std::getenv("FTS_WINDOWS_ROWS")) : 1'000'000;
    constexpr long long windows = 8;
    testing_support::TempDir dir("lumora-fts-windows");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path() / "windows.db").c_str(), &db) != SQLITE_OK) return 1;
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "CREATE VIRTUAL TABLE t USING fts5(chunk_text, content_id UNINDEXED, source_type UNINDEXED, "
             "section_title, tokenize='porter unicode61 remove_diacritics 2')");
    const auto words = made_up_words();
    {
        std::vector<double> weights;
        for (std::size_t r = 0; r < words.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 2));
        std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
        std::mt19937 rng(17);
        Statement insert(db, "INSERT INTO t (rowid, chunk_text, content_id, source_type, section_title) VALUES "
                             "(?, ?, 'c', 'LocalFile', ?)");
        const auto start = Clock::now();
        for (long long i = 0; i < rows; ++i) {
            if (i % 20'000 == 0) exec(db, "BEGIN");
            const std::size_t length = 30 + rng() % 51;
            const std::string& topic = words[1500 + rng() % 1500];
            const std::size_t repeats = 2 + rng() % 4;
            std::string text;
            for (std::size_t w = 0; w < length; ++w) {
                text += (w ? " " : "") + (w % (length / repeats) == 1 ? topic : words[zipf(rng)]);
            }
            insert.integer(1, i + 1).text(2, text).text(3, words[zipf(rng) % 400] + " " + words[zipf(rng) % 400]);
            if (sqlite3_step(insert.stmt) != SQLITE_DONE) return 1;
            sqlite3_reset(insert.stmt);
            if (i % 20'000 == 19'999 || i + 1 == rows) exec(db, "COMMIT");
        }
        std::printf("generated %lld rows in %.1f s\n", rows, ms_since(start) / 1000);
    }
    fts5_api* api = lumora::store::detail::fts5_api_of(db);
    if (api == nullptr) return 1;
    api->xCreateFunction(api, "probe_walk", nullptr, &probe_walk, nullptr);
    api->xCreateFunction(api, "probe_restart", nullptr, &probe_restart, nullptr);
    api->xCreateFunction(api, "probe_row", nullptr, &probe_row, nullptr);
    auto bound = [&](long long w) { return std::pair{1 + rows * w / windows, rows * (w + 1) / windows}; };
    for (const int rank : {3, 10, 20, 45}) {
        const std::string& word = words[static_cast<std::size_t>(rank)];
        std::vector<double> walk_ms, windowed_ms, statement_ms, restarted_ms, last_ms;
        long long postings = 0;
        bool same = true;
        for (int round = 0; round < 3; ++round) {
            Walked walk, windowed, statement, restarted, last;
            auto start = Clock::now();
            run(db, "SELECT probe_walk(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1", word, walk);
            walk_ms.push_back(ms_since(start));
            start = Clock::now();
            for (long long w = 0; w < windows; ++w) {
                const auto [first, end] = bound(w);
                run(db, "SELECT probe_row(t, ?2) FROM t WHERE t MATCH ?1 AND rowid BETWEEN ?3 AND ?4", word, windowed,
                    first, end);
            }
            windowed_ms.push_back(ms_since(start));
            start = Clock::now();
            run(db, "SELECT probe_row(t, ?2) FROM t WHERE t MATCH ?1", word, statement);
            statement_ms.push_back(ms_since(start));
            start = Clock::now();
            for (long long w = 0; w < windows; ++w) {
                std::tie(restarted.first, restarted.last) = bound(w);
                run(db, "SELECT probe_restart(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1", word, restarted);
            }
            restarted_ms.push_back(ms_since(start));
            start = Clock::now();
            const auto [first, end] = bound(windows - 1);
            run(db, "SELECT probe_row(t, ?2) FROM t WHERE t MATCH ?1 AND rowid BETWEEN ?3 AND ?4", word, last, first,
                end);
            last_ms.push_back(ms_since(start));
            postings = walk.rows;
            same = same && windowed.rows == walk.rows && statement.rows == walk.rows && restarted.rows == walk.rows &&
                   windowed.instances == walk.instances && restarted.instances == walk.instances;
        }
        std::printf("word in %4.1f %% of the rows | one walk %6.1f ms | %lld windowed statements %6.1f ms (x%.2f) | "
                    "one statement %6.1f ms (x%.2f) | walks restarted per window %6.1f ms (x%.2f) | the last window "
                    "alone %5.1f ms | every way the same postings: %s\n",
                    100.0 * static_cast<double>(postings) / static_cast<double>(rows), median(walk_ms), windows,
                    median(windowed_ms), median(windowed_ms) / median(walk_ms), median(statement_ms),
                    median(statement_ms) / median(walk_ms), median(restarted_ms),
                    median(restarted_ms) / median(walk_ms), median(last_ms), same ? "yes" : "NO");
        std::fflush(stdout);
    }
    sqlite3_close(db);
    return 0;
}
