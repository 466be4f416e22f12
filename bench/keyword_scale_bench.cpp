// The keyword searches of every source on one large index, each beside the old form of the same query (FTS5's
// bm25() or rank over the whole match, ordered, then cut) run alternately with it in this program, and the goal. Every line prints the load average of the moment.
//
// The index: KEYWORD_SCALE_ROWS chunk rows (1,000,000 unless set), a tenth of them OneNote pages (one chunk per
// page, with their pages, sections and notebooks), a tenth e-mails (with their mail rows), one in fifty Teams
// messages (with their message rows), the rest local files' chunks; no calendar chunk at all. No chunk has a
// vector: the hybrid figures are the keyword half, the fusion and the look-ups, with a vector half that finds
// nothing. Beside it, KEYWORD_SCALE_FILES rows of the files table (100,000 unless set) and their files_fts rows.
// The index is generated once into build-bench/keyword-scale-data (or KEYWORD_SCALE_CACHE) and copied for each run.
//
// Texts: 30 to 80 words drawn from the 3,000 made-up words by a Zipf law (weight 1/(rank + 2)), so the first
// words are in nearly every chunk and rank 40 in about a fifth of them; each chunk has a topic word (ranks
// 1,500-3,000) repeated two to five times, and a section title of two to four words from the first 400.
// Queries: one to eight common words (KEYWORD_SCALE_WORDS caps it; ranks 3-49, each word in a tenth to two fifths
// of the rows); the goal p95 at most 50 ms for one and two, at most 250 ms and no slower than the old form for
// three to eight.
//
// Figures, in this order:
//  - first use at once after the fresh build (no heads yet, the upkeep woken as the writers' notes wake it): the
//    mail search, its second use, and the use after the background upkeep went idle;
//  - mail search (mail::fts_search_emails, 20 hits) with 100k mails, then with 10k (90k of them turned into file
//    chunks through noted writes, a bulk rewrite whose first use is printed too);
//  - OneNote keyword search (OneNoteSearchService::fts_search, 20 pages) at 100k pages;
//  - search::keyword_search (20 chunks) of every type, restricted to the calendar (no rows), to OneNote pages,
//    to e-mails (10 % each) and to Teams messages (2 %), and through HybridSearch::search (limit 10) with the same types (latency only);
//  - the walk behind the heads alone, its tables now against the former walk's, one query at a time and eight at
//    once (time, agreement, memory);
//  - the bulk keyword rebuilds (mail, OneNote, Teams: rows in step, every Teams row written again, and the old
//    one-transaction form), each with a writer beside it (whether its writes succeed, and the longest wait), then
//    the first Teams keyword search and mail search;
//  - the mail search while a writer adds noted chunks in transactions of 500;
//  - the two files_fts searches (store::search_visible_files and the files tool's keyword mode), beside the
//    visible files' match ordered by rank (paths compared).
// Beside each latency: the top-10 overlap with the old form's order (a row outside its ten counts when its score
// equals the tenth's: ties are equally right) and how many queries had their ten scores equal, in order, to the
// old form's first ten.
#include <malloc.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench_data_dir.h"
#include "bench_sqlite.h"
#include "former_best_walk.h"
#include "core/json/json_value.h"
#include "embeddings/embedding_generator.h"
#include "mail/mail_index.h"
#include "onenote/page_index.h"
#include "made_up_words.h"
#include "mail/mail_retrieval_search.h"
#include "onenote/onenote_search.h"
#include "search/hybrid_search.h"
#include "search/retrieval_stage.h"
#include "store/file_queries.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "support/temp_dir.h"
#include "teams/teams_embedding.h"
#include "teams/teams_search.h"
#include "tools/files/files_service.h"

// The bytes the program's C++ code holds (operator new), and the most since the last reset: the best-rows pass's
// memory per query is the peak over its start. SQLite's own allocations are not counted.
namespace {
namespace allocated {
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void add(void* at) {
    if (at == nullptr) return;
    const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(at))) +
                     static_cast<std::int64_t>(malloc_usable_size(at));
    for (auto seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
}
void remove(void* at) {
    if (at != nullptr) live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(at)));
}
// Starts a measure: the peak from now on, over the bytes held now.
std::int64_t start() {
    const auto now = live.load();
    peak.store(now);
    return now;
}
}  // namespace allocated

}  // namespace

// (The replaced operators pair malloc with free themselves.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* at = std::malloc(size == 0 ? 1 : size);
    if (at == nullptr) throw std::bad_alloc();
    allocated::add(at);
    return at;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* at) noexcept {
    allocated::remove(at);
    std::free(at);
}
void operator delete[](void* at) noexcept { operator delete(at); }
void operator delete(void* at, std::size_t) noexcept { operator delete(at); }
void operator delete[](void* at, std::size_t) noexcept { operator delete(at); }

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return fmt::format("load {:.1f}", one);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

// A result reduced to what the comparison needs: an id and bm25()'s score (lower is better).
struct Ranked {
    std::string id;
    double score = 0;
};

// Overlap and exactness of one query's first ten against the old form's order.
struct Agreement {
    double overlap = 1;
    bool same_scores = true;
};

Agreement agree(const std::vector<Ranked>& subject, const std::vector<Ranked>& reference) {
    Agreement out;
    const std::size_t top = std::min<std::size_t>(10, reference.size());
    if (top == 0) {
        out.same_scores = subject.empty();
        out.overlap = subject.empty() ? 1 : 0;
        return out;
    }
    const double tenth = reference[top - 1].score;
    // The services report scores in single precision.
    auto same = [](double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b)); };
    std::size_t matched = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(10, subject.size()); ++i) {
        const auto at = std::ranges::find(reference, subject[i].id, &Ranked::id);
        if (at == reference.end()) continue;
        if (at - reference.begin() < static_cast<std::ptrdiff_t>(top) || same(at->score, tenth)) ++matched;
    }
    out.overlap = static_cast<double>(matched) / static_cast<double>(top);
    if (subject.size() < top) out.same_scores = false;
    for (std::size_t i = 0; i < top && out.same_scores; ++i) out.same_scores = same(subject[i].score, reference[i].score);
    return out;
}

// The subject's and the reference's times and agreement over a list of queries, run alternately.
struct Figures {
    std::vector<double> subject_ms, reference_ms, overlap;
    std::size_t exact = 0, queries = 0;
    // The goal: p95 at most this, and for three words also no slower than the reference.
    double goal_ms = 50;
    bool no_slower = false;
    Figures& goal(double ms, bool and_no_slower) {
        goal_ms = ms;
        no_slower = and_no_slower;
        return *this;
    }
    void print(std::string_view what, std::string_view reference = "old form", bool agreement = true) const {
        double mean = 0;
        for (double o : overlap) mean += o;
        mean = overlap.empty() ? 0 : mean / static_cast<double>(overlap.size());
        const std::string agreed =
            agreement ? fmt::format("top-10 overlap {:.3f}, ten scores equal {}/{}", mean, exact, queries)
                      : std::string("order not compared");
        const double p95 = percentile(subject_ms, 0.95);
        const bool met = p95 <= goal_ms && (!no_slower || p95 <= percentile(reference_ms, 0.95));
        const std::string goal = fmt::format("goal p95 <= {:.0f} ms{}", goal_ms, no_slower ? " and <= old" : "");
        std::printf("%-58s | p50 %7.1f p95 %7.1f ms | %s p50 %7.1f p95 %7.1f ms | %s %-3s | %s | %s\n",
                    std::string(what).c_str(), percentile(subject_ms, 0.5), p95, std::string(reference).c_str(),
                    percentile(reference_ms, 0.5), percentile(reference_ms, 0.95), goal.c_str(), met ? "met" : "NOT",
                    agreed.c_str(), load().c_str());
        std::fflush(stdout);
    }
};

template <class T>
T must(core::Result<T> result, std::string_view what) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", std::string(what).c_str(), result.error().message().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

using Run = std::function<std::vector<Ranked>(const std::string&)>;

Figures compare(const std::vector<std::string>& queries, const Run& subject, const Run& reference) {
    Figures f;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        std::vector<Ranked> got, want;
        auto run_subject = [&] {
            const auto start = Clock::now();
            got = subject(queries[q]);
            f.subject_ms.push_back(ms_since(start));
        };
        auto run_reference = [&] {
            const auto start = Clock::now();
            want = reference(queries[q]);
            f.reference_ms.push_back(ms_since(start));
        };
        if (q % 2 == 0) {
            run_subject();
            run_reference();
        } else {
            run_reference();
            run_subject();
        }
        const auto a = agree(got, want);
        f.overlap.push_back(a.overlap);
        f.exact += a.same_scores ? 1 : 0;
        ++f.queries;
    }
    return f;
}

// Rows of a raw statement as (text of column 0, number of column 1), the query bound as ?1.
std::vector<Ranked> raw_rows(sqlite3* db, const char* sql, const std::string& expression, int limit = -1) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_bind_text(stmt, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    if (limit >= 0) sqlite3_bind_int(stmt, 2, limit);
    std::vector<Ranked> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        out.push_back({text ? reinterpret_cast<const char*>(text) : "", sqlite3_column_double(stmt, 1)});
    }
    sqlite3_finalize(stmt);
    return out;
}

// Every query gets the same vector; no chunk has one, so the vector half finds nothing.
class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return embeddings::Vector(384, 0.051F); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view q) override { return embed(q); }
    std::uint64_t dimension() const override { return 384; }
};

// The texts' law: Zipf over the made-up words, a repeated topic word, and section titles.
class Texts {
public:
    Texts() : words_(made_up_words()) {
        std::vector<double> weights;
        for (std::size_t r = 0; r < words_.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 2));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
        std::vector<double> title_weights(weights.begin(), weights.begin() + 400);
        title_ = std::discrete_distribution<std::size_t>(title_weights.begin(), title_weights.end());
    }
    const std::string& word(std::size_t rank) const { return words_[rank]; }
    std::string chunk(std::mt19937& rng) {
        const std::size_t length = 30 + rng() % 51;
        const std::string& topic = words_[1500 + rng() % 1500];
        const std::size_t repeats = 2 + rng() % 4;
        std::string text;
        for (std::size_t w = 0; w < length; ++w) {
            if (w) text += ' ';
            text += w % (length / repeats) == 1 ? topic : words_[zipf_(rng)];
        }
        return text;
    }
    std::string title(std::mt19937& rng) {
        std::string text;
        for (std::size_t w = 2 + rng() % 3; w > 0; --w) {
            if (!text.empty()) text += ' ';
            text += words_[title_(rng)];
        }
        return text;
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
    std::discrete_distribution<std::size_t> title_;
};

const char* type_of_row(std::size_t i) {
    if (i % 10 == 0) return "OneNotePage";
    if (i % 10 == 1) return "Email";
    if (i % 50 == 2) return "TeamsMessage";
    return "LocalFile";
}

// Writes the chunk rows, their items' rows and the files in bulk transactions, as a first indexing would.
void generate(sqlite3* db, std::size_t rows, std::size_t files, Texts& texts) {
    std::mt19937 rng(17);
    exec(db, "INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('inbox', 'Bandeja', 1)");
    exec(db, "INSERT INTO teams_chats (id, chat_type, topic) VALUES ('chat-0', 'group', 'Equipo')");
    exec(db, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
             "('nb-0', 'Cuaderno', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
    for (int s = 0; s < 100; ++s) {
        exec(db, fmt::format("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                             "last_modified_date_time) VALUES ('sec-{0}', 'nb-0', 'Sección {0}', "
                             "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
                             s)
                     .c_str());
    }
    Statement chunk(db, "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                        "chunk_text, section_title, vector) VALUES (?, ?, ?, ?, 0, ?, ?, x'')");
    Statement fts(db, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) "
                      "VALUES (?, ?, ?, ?, ?)");
    Statement email(db, "INSERT INTO emails (message_id, subject, from_name, from_email, body_content, "
                        "received_datetime, folder_id) VALUES (?, ?, 'Ana', 'ana@contoso.com', '', "
                        "'2024-05-01T10:00:00Z', 'inbox')");
    Statement page(db, "INSERT INTO onenote_pages (id, section_id, notebook_id, title, created_date_time, "
                       "last_modified_date_time) VALUES (?, ?, 'nb-0', ?, '2024-01-01T00:00:00Z', "
                       "'2024-01-01T00:00:00Z')");
    Statement message(db, "INSERT INTO teams_messages (id, source_type, source_id, from_user_name, body_content, "
                          "body_preview, created_date_time, has_embeddings) VALUES (?, 'chat', 'chat-0', 'Ana', ?, "
                          "'', '2024-05-01T10:00:00Z', 1)");
    const auto start = Clock::now();
    for (std::size_t first = 0; first < rows; first += 20'000) {
        exec(db, "BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(rows, first + 20'000); ++i) {
            const std::string type = type_of_row(i);
            const std::string text = texts.chunk(rng);
            const std::string title = texts.title(rng);
            const std::string id = fmt::format("{}-{}", type, i);
            const auto rowid = static_cast<std::int64_t>(i + 1);
            if (type == "Email") email.text(1, id).text(2, title).run(db);
            if (type == "OneNotePage") page.text(1, id).text(2, fmt::format("sec-{}", i % 100)).text(3, title).run(db);
            if (type == "TeamsMessage") message.text(1, id).text(2, text).run(db);
            chunk.integer(1, rowid).text(2, id).text(3, type).integer(4, rowid).text(5, text).text(6, title).run(db);
            fts.integer(1, rowid).text(2, text).text(3, id).text(4, type).text(5, title).run(db);
        }
        exec(db, "COMMIT");
    }
    std::printf("generated %zu chunk rows in %.1f s\n", rows, ms_since(start) / 1000);
    const auto files_start = Clock::now();
    Statement file(db, "INSERT INTO files (id, path, name, ext, size_bytes, folder, modified_at, created_at, "
                       "text_excerpt, has_embeddings) VALUES (?, ?, ?, 'txt', 1000, '/datos', ?, ?, ?, 0)");
    exec(db, "BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = fmt::format("{} {}.txt", texts.title(rng), i);
        file.integer(1, static_cast<std::int64_t>(i + 1))
            .text(2, fmt::format("/datos/{}", name))
            .text(3, name)
            .integer(4, 1'700'000'000 + static_cast<std::int64_t>(i))
            .integer(5, 1'700'000'000)
            .text(6, texts.chunk(rng))
            .run(db);
    }
    exec(db, "INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    exec(db, "COMMIT");
    std::printf("generated %zu files in %.1f s\n", files, ms_since(files_start) / 1000);
    std::fflush(stdout);
}

sqlite3* open_raw(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 60'000);
    return db;
}

// Where the generated index of these sizes is kept: KEYWORD_SCALE_CACHE, or a folder beside the program.
std::filesystem::path cached_index(std::size_t rows, std::size_t files) {
    const std::string name = fmt::format("keyword-scale-{}-rows-{}-files.db", rows, files);
    if (const char* dir = std::getenv("KEYWORD_SCALE_CACHE")) return std::filesystem::path(dir) / name;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "keyword-scale-data" / name;
}

// Waits for the background upkeep to have nothing left, for at most ten minutes; the time it took.
double wait_for_upkeep(store::DbPool& pool) {
    const auto start = Clock::now();
    auto connection = must(pool.acquire(), "acquire");
    store::request_fts_upkeep(*connection);
    while (ms_since(start) < 600'000) {
        auto idle = store::fts_upkeep_idle(*connection);
        if (idle && *idle) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ms_since(start);
}

std::vector<Ranked> mail_subject(store::DbPool& pool, const std::string& query) {
    auto hits = mail::fts_search_emails(pool, query, 20);
    if (!hits) {
        std::fprintf(stderr, "mail search failed: %s\n", hits.error().message().c_str());
        std::exit(1);
    }
    std::vector<Ranked> out;
    for (const auto& hit : *hits) out.push_back({hit.message_id, -static_cast<double>(hit.score)});
    return out;
}

// The first use of a search, its second use at once, and its use once the upkeep has settled.
void first_use(std::string_view what, store::DbPool& pool, const std::function<void()>& search) {
    auto timed = [&] {
        const auto start = Clock::now();
        search();
        return ms_since(start);
    };
    const double first = timed();
    const double second = timed();
    const double upkeep = wait_for_upkeep(pool);
    const double settled = timed();
    std::printf("%-58s | first use %7.1f ms | second use %7.1f ms | upkeep idle after %7.1f s | then %7.1f ms | %s\n",
                std::string(what).c_str(), first, second, upkeep / 1000, settled, load().c_str());
    std::fflush(stdout);
}

// A writer beside a bulk rewrite: every 20 ms, one noted chunk row of its own in a write transaction of the pool
// (the program's 30 s busy time-out), until `rewrite` returns. Prints how long the rewrite took, whether every
// write succeeded and the longest a write waited for the write lock.
template <class Rewrite>
void with_writer_beside(std::string_view what, store::DbPool& pool, std::int64_t first_id, Rewrite&& rewrite) {
    std::atomic<bool> stop{false};
    std::size_t writes = 0, refused = 0;
    double longest = 0;
    std::string refusal;
    std::thread writer([&] {
        std::int64_t next = first_id;
        while (!stop) {
            auto c = pool.acquire();
            if (!c) {
                ++refused;
                refusal = c.error().message();
                continue;
            }
            const auto start = Clock::now();
            auto written = [&]() -> core::Result<void> {
                auto transaction = TRY((*c)->begin_immediate());
                const std::string id = fmt::format("beside-{}", next);
                const store::Param chunk[] = {next, id};
                TRY((*c)->execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                                  "chunk_text, vector) VALUES (?1, ?2, 'LocalFile', ?1, 0, 'informe escrito al lado', x'')",
                                  chunk));
                TRY((*c)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                                  "(?1, 'informe escrito al lado', ?2, 'LocalFile')",
                                  chunk));
                const std::int64_t ids[] = {next};
                TRY(store::note_fts_rows(**c, ids, store::FtsRowChange::Written));
                TRY(transaction.commit());
                return {};
            }();
            longest = std::max(longest, ms_since(start));
            ++next;
            if (written) {
                ++writes;
            } else {
                ++refused;
                refusal = written.error().message();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    const std::string done = rewrite();
    const double took = ms_since(start);
    stop = true;
    writer.join();
    std::printf("%-58s | %s in %8.1f ms | writer beside: %zu writes, %zu refused%s | longest wait %7.1f ms | %s\n",
                std::string(what).c_str(), done.c_str(), took, writes, refused,
                refused > 0 ? (" (" + refusal + ")").c_str() : "", longest, load().c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    BenchDataDir data("lumora-keyword-scale-bench");
    const std::size_t rows = env_size("KEYWORD_SCALE_ROWS", 1'000'000);
    const std::size_t file_count = env_size("KEYWORD_SCALE_FILES", 100'000);
    const std::size_t rounds = env_size("KEYWORD_SCALE_ROUNDS", 20);
    testing_support::TempDir dir("lumora-keyword-scale");
    Texts texts;
    // The index is written once and kept beside the program (or in KEYWORD_SCALE_CACHE); each run works on a copy,
    // since the run rewrites it. The copy has no heads: its first use is that of a fresh build.
    const auto cache = cached_index(rows, file_count);
    if (!std::filesystem::exists(cache)) {
        std::filesystem::create_directories(cache.parent_path());
        const std::filesystem::path partial = cache.string() + ".partial";
        std::filesystem::remove(partial);
        {
            store::DbPoolOptions writing;
            writing.database_file = partial;
            auto made = must(store::init_database(writing), "set up the index");
            must(store::ensure_pipeline_schema(*made), "set up the pipeline tables");
            sqlite3* db = open_raw(partial);
            generate(db, rows, file_count, texts);
            exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
            sqlite3_close(db);
        }
        std::filesystem::rename(partial, cache);
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(partial.string() + suffix);
    } else {
        std::printf("index generated earlier: %s\n", cache.c_str());
    }
    store::DbPoolOptions options;
    options.database_file = dir.path() / "lumora.db";
    {
        const auto start = Clock::now();
        std::filesystem::copy_file(cache, options.database_file);
        std::printf("copied in %.1f s\n", ms_since(start) / 1000);
    }
    auto pool = must(store::init_database(options), "open the index");
    must(store::ensure_pipeline_schema(*pool), "set up the pipeline tables");
    // The old forms use a connection of their own: a pool's thread may hold one of its at a time.
    sqlite3* db = open_raw(options.database_file);
    std::printf("index: %zu chunk rows (%zu mails, %zu OneNote pages, %zu Teams messages), %zu files | %s\n\n", rows,
                (rows + 8) / 10, (rows + 9) / 10, (rows + 47) / 50, file_count, load().c_str());

    // One to KEYWORD_SCALE_WORDS (8 unless set) common words: the k-th word of a query from ranks 3-49, each in a
    // tenth to two fifths of the rows.
    const std::size_t most_words = std::clamp<std::size_t>(env_size("KEYWORD_SCALE_WORDS", 8), 3, 8);
    std::vector<std::vector<std::string>> by_words(most_words);
    constexpr std::size_t steps_of[] = {7, 11, 13, 17, 19, 23, 29, 31};
    for (std::size_t q = 0; q < rounds; ++q) {
        std::string query;
        for (std::size_t k = 0; k < most_words; ++k) {
            std::string word;
            for (std::size_t shift = 0;; ++shift) {
                word = texts.word(3 + (q * steps_of[k] + k * 5 + shift) % 47);
                if (query.find(word) == std::string::npos) break;
            }
            query += (k == 0 ? "" : " ") + word;
            by_words[k].push_back(query);
        }
    }
    const auto& one_word = by_words[0];
    const auto& two_words = by_words[1];
    struct Kind {
        std::string name;
        const std::vector<std::string>* queries;
        double goal_ms;    // p95
        bool no_slower;    // and p95 no slower than the old form's
    };
    std::vector<Kind> kinds;
    for (std::size_t k = 0; k < most_words; ++k) {
        kinds.push_back({k == 0 ? std::string("one common word") : fmt::format("{} common words", k + 1), &by_words[k],
                         k < 2 ? 50.0 : 250.0, k >= 2});
    }

    // The mail search's old form: every matching mail row scored by bm25() and ordered.
    auto mail_reference = [&](const std::string& query) {
        return raw_rows(db,
                        "SELECT DISTINCT e.message_id, bm25(unified_chunks_fts) AS score FROM unified_chunks_fts JOIN "
                        "emails e ON unified_chunks_fts.content_id = e.message_id WHERE unified_chunks_fts.source_type "
                        "= 'Email' AND unified_chunks_fts MATCH ? ORDER BY score ASC LIMIT ?",
                        mail::email_match_expression(query), 20);
    };

    // KEYWORD_SCALE_STEPS (a comma list of mail, onenote, keyword, pass, tables, teams, indexing, rewrite, files)
    // runs only those steps after the first use of a fresh build; all by default.
    const std::string steps = std::getenv("KEYWORD_SCALE_STEPS") ? std::getenv("KEYWORD_SCALE_STEPS") : "";
    auto step = [&](std::string_view name) {
        return steps.empty() || ("," + steps + ",").find(fmt::format(",{},", name)) != std::string::npos;
    };
    // A writer's notes wake the upkeep as the indexing ends; the first search comes at once.
    store::request_fts_upkeep(*must(pool->acquire(), "acquire"));
    first_use("mail, two common words, at once after the fresh build", *pool,
              [&] { mail_subject(*pool, two_words[0]); });
    for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
        if (!step("mail")) break;
        compare(*queries, [&](const std::string& q) { return mail_subject(*pool, q); }, mail_reference)
            .goal(goal_ms, no_slower)
            .print(fmt::format("mail {} mails of {} rows, {}", (rows + 8) / 10, rows, kind));
    }

    // OneNote: the old form ranked every matching page row by rank, joined to pages, sections and notebooks, and
    // kept each page's best chunk.
    if (step("onenote")) {
        const onenote::OneNoteSearchService service(*pool, nullptr, 20);
        auto subject = [&](const std::string& q) {
            std::vector<Ranked> out;
            auto hits = service.fts_search(q);
            if (!hits) {
                std::fprintf(stderr, "OneNote search failed: %s\n", hits.error().message().c_str());
                std::exit(1);
            }
            for (const auto& hit : *hits) out.push_back({hit.page_id, 0});
            return out;
        };
        auto reference = [&](const std::string& q) {
            auto all = raw_rows(
                db,
                "SELECT p.id, fts.rank FROM unified_chunks_fts fts INNER JOIN onenote_pages p ON fts.content_id = p.id "
                "INNER JOIN onenote_sections s ON p.section_id = s.id INNER JOIN onenote_notebooks n ON p.notebook_id "
                "= n.id WHERE fts.source_type = 'OneNotePage' AND unified_chunks_fts MATCH ? ORDER BY fts.rank",
                onenote::build_fts_or_query(q));
            std::vector<Ranked> pages;
            for (auto& row : all) {
                if (std::ranges::find(pages, row.id, &Ranked::id) == pages.end()) pages.push_back(std::move(row));
                if (pages.size() == 20) break;
            }
            return pages;
        };
        for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
            // The service reports a 0..1 score, so only the pages are compared (the scores are taken as equal).
            auto f = compare(*queries, subject, [&](const std::string& q) {
                auto pages = reference(q);
                for (auto& p : pages) p.score = 0;
                return pages;
            });
            f.goal(goal_ms, no_slower).print(fmt::format("OneNote {} pages, {}", (rows + 9) / 10, kind));
        }
    }

    // The keyword search of every type, then typed, direct and through the hybrid search.
    auto keyword_reference = [&](const std::string& filter, const std::string& query) {
        const std::string sql = fmt::format(
            "SELECT e.content_id, bm25(unified_chunks_fts) AS score FROM unified_chunks_fts f JOIN unified_embeddings "
            "e ON f.rowid = e.id WHERE unified_chunks_fts MATCH ? {} ORDER BY score LIMIT 40",
            filter);
        return raw_rows(db, sql.c_str(), store::build_fts_or_query(query));
    };
    auto hybrid = std::make_shared<search::HybridSearch>(pool, std::make_shared<store::UnifiedStore>(pool),
                                                         std::make_shared<FixedGenerator>(), nullptr);
    const std::pair<const char*, std::optional<store::SourceType>> typed[] = {
        {"every type", std::nullopt},
        {"calendar (no rows)", store::SourceType::Calendar},
        {"OneNote (10 % of rows)", store::SourceType::OneNotePage},
        {"Email (10 % of rows)", store::SourceType::Email},
        {"Teams messages (2 % of rows)", store::SourceType::TeamsMessage}};
    for (const auto& [label, type] : typed) {
        if (!step("keyword")) break;
        const auto only = type ? std::optional(std::vector<store::SourceType>{*type}) : std::nullopt;
        const std::string filter =
            type ? fmt::format("AND f.source_type IN ('{}')", store::source_type_name(*type)) : std::string();
        for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
            compare(
                *queries,
                [&](const std::string& q) {
                    std::vector<Ranked> out;
                    auto hits = search::keyword_search(*pool, q, only, 20);
                    if (!hits) std::exit(1);
                    for (const auto& h : *hits) out.push_back({h.content_id, -static_cast<double>(h.score)});
                    return out;
                },
                [&](const std::string& q) { return keyword_reference(filter, q); })
                .goal(goal_ms, no_slower)
                .print(fmt::format("keyword_search {}, {}", label, kind));
            // The fused scores are not bm25's: latency only.
            compare(
                *queries,
                [&](const std::string& q) {
                    if (!hybrid->search(q, only, 10)) std::exit(1);
                    return std::vector<Ranked>{};
                },
                [&](const std::string& q) {
                    (void)keyword_reference(filter, q);
                    return std::vector<Ranked>{};
                })
                .goal(goal_ms, no_slower)
                .print(fmt::format("hybrid {}, {}", label, kind), "old form (keyword half)", false);
        }
    }

    // The pass behind the heads alone, with the words' row counts given as the heads give them: each phrase's
    // postings walked on its own, against one pass over the union's match (both skipping the rows of other types
    // listed from the chunks' index).
    std::map<std::string, std::vector<std::int64_t>> hits_of;
    auto hits = [&](const std::string& q) -> const std::vector<std::int64_t>& {
        auto [at, fresh] = hits_of.try_emplace(q);
        if (!fresh) return at->second;
        std::string word;
        for (std::istringstream words(q); words >> word;) {
            at->second.push_back(static_cast<std::int64_t>(
                raw_rows(db, "SELECT rowid, 0 FROM unified_chunks_fts WHERE unified_chunks_fts MATCH ?",
                         store::build_fts_or_query(word))
                    .size()));
        }
        return at->second;
    };
    if (step("pass")) {
        const std::pair<const char*, std::vector<std::string>> scopes[] = {
            {"every type", {}}, {"Email", {"Email"}}, {"OneNotePage", {"OneNotePage"}}, {"LocalFile", {"LocalFile"}}};
        // Per query, the most the C++ code held over its start (the pass's tables), each way.
        std::map<bool, std::vector<double>> peak_mb;
        for (const auto& [label, only] : scopes) {
            auto pass = [&](bool walk) {
                return [&, walk](const std::string& q) {
                    auto c = must(pool->acquire(), "acquire");
                    const auto held = allocated::start();
                    store::BestPassHints hints;
                    hints.hits = hits(q);
                    hints.distinct_words = true;
                    hints.rows_of_types = store::chunk_rows_of_types;
                    hints.walk_phrases = walk;
                    auto best = must(store::rank_best_by_bm25(*c, "unified_chunks_fts", store::build_fts_or_query(q),
                                                              20, only, hints),
                                     "rank");
                    std::vector<Ranked> out;
                    for (const auto& row : best.next(20)) out.push_back({std::to_string(row.rowid), row.score});
                    peak_mb[walk].push_back(static_cast<double>(allocated::peak.load() - held) / 1e6);
                    return out;
                };
            };
            for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
                for (const auto& q : *queries) (void)hits(q);
                peak_mb.clear();
                compare(*queries, pass(true), pass(false))
                    .goal(goal_ms, no_slower)
                    .print(fmt::format("best-rows pass {}, {}", label, kind), "union's pass");
                std::printf("    memory a query (C++ allocations, peak over start): walk p50 %.1f max %.1f MB | "
                            "union's pass p50 %.1f max %.1f MB\n",
                            percentile(peak_mb[true], 0.5), percentile(peak_mb[true], 1.0),
                            percentile(peak_mb[false], 0.5), percentile(peak_mb[false], 1.0));
            }
        }
    }

    // The walk alone, its tables now (indexed by row id where that takes less memory, no guess kept per row, the
    // reaches of indexed columns only) against the former walk (bench/former_best_walk.h), alternately in one run:
    // per query its time, agreement and the most the C++ code held over its start; then eight searches at once, each
    // on a connection of its own, and the most held over their start together. The queries: three to eight common
    // words, and five rarer words (ranks 340-399, each in about 1-2 % of the rows).
    if (step("tables")) {
        // (Where the stemmer folds made-up words together, a word is in more rows: queries with such a word, which
        // the upkeep gives a head, are left out.)
        std::vector<std::string> five_rarer;
        std::vector<bool> rarer(60);
        for (std::size_t r = 0; r < rarer.size(); ++r) {
            rarer[r] = hits(texts.word(340 + r))[0] * 32 < static_cast<std::int64_t>(rows);
        }
        for (std::size_t q = 0; five_rarer.size() < rounds && q < rounds * 50; ++q) {
            std::string query;
            bool all_rarer = true;
            for (std::size_t w = 0; w < 5; ++w) {
                const std::size_t r = (q * 7 + w * 13) % 60;
                query += (w ? " " : "") + texts.word(340 + r);
                all_rarer = all_rarer && rarer[r];
            }
            if (all_rarer) five_rarer.push_back(query);
        }
        std::vector<std::pair<std::string, const std::vector<std::string>*>> walked;
        for (std::size_t k = 2; k < most_words; ++k) walked.emplace_back(kinds[k].name, kinds[k].queries);
        walked.emplace_back("five rarer words", &five_rarer);
        for (const auto& [kind, queries] : walked) {
            for (const auto& q : *queries) (void)hits(q);
        }
        {
            std::vector<double> shares;
            for (const auto& q : five_rarer) {
                for (const auto h : hits(q)) shares.push_back(100.0 * static_cast<double>(h) / static_cast<double>(rows));
            }
            std::printf("five rarer words: each in %.2f-%.2f %% of the rows (p50 %.2f %%)\n", percentile(shares, 0),
                        percentile(shares, 1), percentile(shares, 0.5));
        }
        std::mutex registering;
        std::set<sqlite3*> registered;
        // One walk of the best 20 rows of every type, in a read transaction of its own.
        auto walk = [&](store::Connection& c, const std::string& q, bool former) {
            must(store::detail::register_fts_functions(c.handle()), "register");
            {
                const std::lock_guard lock(registering);
                if (former && registered.insert(c.handle()).second) {
                    store::detail::former::register_former_walk(store::detail::fts5_api_of(c.handle()));
                }
            }
            const std::string expression = store::build_fts_or_query(q);
            store::detail::BestWalkRequest request;
            request.table = "unified_chunks_fts";
            request.expression = expression;
            request.count = 20;
            request.hits = hits_of.at(q);
            request.distinct_words = true;
            auto read = must(c.begin_read(), "read");
            const auto best = former ? must(store::detail::former::walk_best_rows(c, request), "former walk")
                                     : must(store::detail::walk_best_rows(c, request), "walk");
            if (!best) {
                std::fprintf(stderr, "the walk did not apply to '%s'\n", q.c_str());
                std::exit(1);
            }
            std::vector<Ranked> out;
            for (const auto& row : *best) out.push_back({std::to_string(row.rowid), -row.score});
            return out;
        };
        for (const auto& [kind, queries] : walked) {
            std::map<bool, std::vector<double>> peak_mb;
            auto one = [&](bool former) {
                return [&, former](const std::string& q) {
                    auto c = must(pool->acquire(), "acquire");
                    const auto held = allocated::start();
                    auto out = walk(*c, q, former);
                    peak_mb[former].push_back(static_cast<double>(allocated::peak.load() - held) / 1e6);
                    return out;
                };
            };
            compare(*queries, one(false), one(true))
                .goal(250.0, true)
                .print(fmt::format("walk, tables now, {}", kind), "former walk");
            std::printf("    memory a query (C++ allocations, peak over start): now p50 %.1f max %.1f MB | "
                        "former p50 %.1f max %.1f MB\n",
                        percentile(peak_mb[false], 0.5), percentile(peak_mb[false], 1.0),
                        percentile(peak_mb[true], 0.5), percentile(peak_mb[true], 1.0));
            // Eight at once, the two forms in turn (which goes first alternating).
            constexpr std::size_t at_once = 8;
            std::map<bool, std::vector<double>> together_mb, each_ms;
            auto eight = [&](bool former, std::size_t round) {
                std::vector<std::thread> searches;
                std::mutex timing;
                const auto held = allocated::start();
                for (std::size_t t = 0; t < at_once; ++t) {
                    searches.emplace_back([&, t] {
                        auto c = must(pool->acquire(), "acquire");
                        const auto start = Clock::now();
                        (void)walk(*c, (*queries)[(round * at_once + t) % queries->size()], former);
                        const double took = ms_since(start);
                        const std::lock_guard lock(timing);
                        each_ms[former].push_back(took);
                    });
                }
                for (auto& search : searches) search.join();
                together_mb[former].push_back(static_cast<double>(allocated::peak.load() - held) / 1e6);
            };
            for (std::size_t round = 0; round < std::max<std::size_t>(rounds / 2, 4); ++round) {
                eight(round % 2 == 1, round);
                eight(round % 2 == 0, round);
            }
            std::printf("%-58s | each p50 %7.1f p95 %7.1f ms | former p50 %7.1f p95 %7.1f ms | held together "
                        "p50 %.1f max %.1f MB, former p50 %.1f max %.1f MB | %s\n",
                        fmt::format("eight at once, walk, {}", kind).c_str(), percentile(each_ms[false], 0.5),
                        percentile(each_ms[false], 0.95), percentile(each_ms[true], 0.5),
                        percentile(each_ms[true], 0.95), percentile(together_mb[false], 0.5),
                        percentile(together_mb[false], 1.0), percentile(together_mb[true], 0.5),
                        percentile(together_mb[true], 1.0), load().c_str());
            std::fflush(stdout);
        }
        // The five rarer words through the search, against the plain full ranking of their match (its rows named
        // by their chunks' ids).
        compare(
            five_rarer,
            [&](const std::string& q) {
                std::vector<Ranked> out;
                auto found = search::keyword_search(*pool, q, std::nullopt, 20);
                if (!found) std::exit(1);
                for (const auto& h : *found) out.push_back({h.content_id, -static_cast<double>(h.score)});
                return out;
            },
            [&](const std::string& q) {
                auto c = must(pool->acquire(), "acquire");
                auto ranking = must(store::rank_by_bm25(*c, "unified_chunks_fts", store::build_fts_or_query(q)),
                                    "full ranking");
                std::vector<Ranked> out;
                for (const auto& row : ranking.next(20)) {
                    const store::Param id[] = {row.rowid};
                    std::string content;
                    must(c->for_each("SELECT content_id FROM unified_embeddings WHERE id = ?", id,
                                     [&](const store::RowView& r) {
                                         content = std::string(r.text(0));
                                         return false;
                                     }),
                         "content id");
                    out.push_back({content, row.score});
                }
                return out;
            })
            .goal(250.0, true)
            .print("keyword_search, five rarer words", "full ranking");
    }

    // The bulk keyword rebuilds, each with a writer beside it: of rows already in step (as after an embedding
    // command), then of every Teams row (their keyword rows removed first, noted), and the old form (one
    // transaction: every row of the type noted, removed and written again); then the first searches.
    if (step("teams")) {
        std::int64_t beside = static_cast<std::int64_t>(rows) + 10'000'000;
        auto rebuilt = [](const core::Result<std::int64_t>& count) {
            return count ? fmt::format("{:>7} rows", *count) : "failed: " + count.error().message();
        };
        with_writer_beside("mail keyword rebuild (rows in step)", *pool, beside,
                           [&] { return rebuilt(mail::rebuild_email_fts(*pool)); });
        beside += 100'000;
        with_writer_beside("OneNote keyword rebuild (rows in step)", *pool, beside,
                           [&] { return rebuilt(onenote::rebuild_onenote_fts_entries(*pool)); });
        beside += 100'000;
        with_writer_beside("Teams keyword rebuild (rows in step)", *pool, beside,
                           [&] { return rebuilt(teams::rebuild_teams_fts_entries(*pool)); });
        beside += 100'000;
        {
            auto c = must(pool->acquire(), "acquire");
            auto transaction = must(c->begin_immediate(), "begin");
            must(store::note_fts_rows_of_type(*c, "TeamsMessage", store::FtsRowChange::Removed), "note");
            must(c->execute("DELETE FROM unified_chunks_fts WHERE source_type = 'TeamsMessage'"), "remove");
            must(transaction.commit(), "commit");
        }
        with_writer_beside("Teams keyword rebuild (every row written again)", *pool, beside,
                           [&] { return rebuilt(teams::rebuild_teams_fts_entries(*pool)); });
        beside += 100'000;
        wait_for_upkeep(*pool);
        const teams::TeamsSearchService service(pool, nullptr, std::nullopt, 20);
        first_use("Teams keyword search, one common word, after the rebuild", *pool,
                  [&] { (void)service.fts_only_search(one_word[1]); });
        with_writer_beside("Teams keyword rebuild, old form (one transaction)", *pool, beside, [&] {
            auto c = must(pool->acquire(), "acquire");
            auto transaction = must(c->begin_immediate(), "begin");
            must(store::note_fts_rows_of_type(*c, "TeamsMessage", store::FtsRowChange::Removed), "note");
            must(c->execute("DELETE FROM unified_chunks_fts WHERE source_type = 'TeamsMessage'"), "remove");
            must(c->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, "
                            "section_title) SELECT id, chunk_text, content_id, source_type, section_title FROM "
                            "unified_embeddings WHERE source_type = 'TeamsMessage'"),
                 "write");
            must(store::note_fts_rows_of_type(*c, "TeamsMessage", store::FtsRowChange::Written), "note");
            must(transaction.commit(), "commit");
            return std::string("every Teams row");
        });
        first_use("mail, two common words, after the old form's rebuild", *pool,
                  [&] { mail_subject(*pool, two_words[1]); });
        (void)teams::rebuild_teams_fts_entries(*pool);
        first_use("mail, two common words, after a rebuild in step", *pool, [&] { mail_subject(*pool, two_words[2]); });
    }

    // The mail search while chunks are being indexed: a writer adds noted rows, 500 per transaction.
    if (step("indexing")) {
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> written{0};
        std::thread writer([&] {
            auto c = must(pool->acquire(), "acquire the writer's connection");
            std::mt19937 rng(23);
            std::int64_t next = static_cast<std::int64_t>(rows) + 1;
            while (!stop) {
                auto transaction = must(c->begin_immediate(), "begin the writer's transaction");
                std::vector<std::int64_t> ids;
                for (int i = 0; i < 500; ++i, ++next) {
                    const std::string text = texts.chunk(rng);
                    const std::string id = fmt::format("LocalFile-{}", next);
                    const store::Param chunk[] = {next, id, text};
                    must(c->execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, "
                                    "chunk_index, chunk_text, vector) VALUES (?1, ?2, 'LocalFile', ?1, 0, ?3, x'')",
                                    chunk),
                         "write a chunk");
                    must(c->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) "
                                    "VALUES (?1, ?3, ?2, 'LocalFile')",
                                    chunk),
                         "write a keyword row");
                    ids.push_back(next);
                }
                must(store::note_fts_rows(*c, ids, store::FtsRowChange::Written), "note the rows");
                must(transaction.commit(), "commit the writer's transaction");
                written += ids.size();
            }
        });
        const auto first = Clock::now();
        mail_subject(*pool, two_words[2]);
        const double first_ms = ms_since(first);
        for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
            compare(*queries, [&](const std::string& q) { return mail_subject(*pool, q); }, mail_reference)
                .goal(goal_ms, no_slower)
                .print(fmt::format("mail {} mails during indexing, {}", (rows + 8) / 10, kind));
        }
        stop = true;
        writer.join();
        std::printf("%-58s | first use %7.1f ms | %zu rows written meanwhile | %s\n",
                    "mail, two common words, as indexing starts", first_ms, written.load(), load().c_str());
        wait_for_upkeep(*pool);
    }

    // 10k mails: nine in ten mail chunks become file chunks through noted writes.
    if (step("rewrite")) {
        const auto start = Clock::now();
        std::size_t turned = 0;
        {
            auto c = must(pool->acquire(), "acquire");
            std::vector<std::int64_t> ids;
            for (std::size_t i = 1; i < rows; i += 10) {
                if ((i / 10) % 10 != 0) ids.push_back(static_cast<std::int64_t>(i + 1));
            }
            auto transaction = must(c->begin_immediate(), "begin");
            must(store::note_fts_rows(*c, ids, store::FtsRowChange::Removed), "note removed");
            const std::string id_list = fmt::format("[{}]", fmt::join(ids, ","));
            const store::Param list[] = {id_list};
            must(c->execute("UPDATE unified_chunks_fts SET source_type = 'LocalFile' WHERE rowid IN (SELECT value FROM "
                       "json_each(?))",
                       list),
                 "update");
            must(c->execute("UPDATE unified_embeddings SET source_type = 'LocalFile' WHERE id IN (SELECT value FROM "
                       "json_each(?))",
                       list),
                 "update");
            must(store::note_fts_rows(*c, ids, store::FtsRowChange::Written), "note written");
            must(transaction.commit(), "commit");
            turned = ids.size();
        }
        std::printf("%zu mail chunks turned into file chunks in %.1f s | %s\n", turned, ms_since(start) / 1000,
                    load().c_str());
        first_use("mail, two common words, after that rewrite", *pool, [&] { mail_subject(*pool, two_words[3]); });
        for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
            compare(*queries, [&](const std::string& q) { return mail_subject(*pool, q); }, mail_reference)
                .goal(goal_ms, no_slower)
                .print(fmt::format("mail {} mails of {} rows, {}", (rows + 98) / 100, rows, kind));
        }
    }

    // The files_fts searches: the view of visible files joined to the match, ordered by rank.
    if (step("files")) {
        tools::files::FilesServiceOptions files_options;
        files_options.pool = pool;
        tools::files::FilesService files(files_options);
        const core::CancellationToken token;
        auto reference = [&](const std::string& q) {
            return raw_rows(db,
                            "SELECT f.path, files_fts.rank FROM VisibleIndexedFiles f JOIN files_fts ON f.id = "
                            "files_fts.rowid WHERE files_fts MATCH ? ORDER BY rank LIMIT ?",
                            store::build_fts_or_query(q), 40);
        };
        for (const auto& [kind, queries, goal_ms, no_slower] : kinds) {
            compare(
                *queries,
                [&](const std::string& q) {
                    std::vector<Ranked> out;
                    auto found = store::search_visible_files(*pool, q, 20);
                    if (!found) std::exit(1);
                    for (const auto& f : *found) out.push_back({f.path, 0});
                    return out;
                },
                [&](const std::string& q) {
                    auto rows_found = reference(q);
                    for (auto& r : rows_found) r.score = 0;
                    return rows_found;
                })
                .goal(goal_ms, no_slower)
                .print(fmt::format("search_visible_files {} files, {} (paths only)", file_count, kind));
            compare(
                *queries,
                [&](const std::string& q) {
                    tools::SearchFilesRequest request;
                    request.query = q;
                    request.mode = "fts";
                    request.limit = 20;
                    const std::string answer = files.search_files(request, token);
                    const auto json = core::Json::parse(answer, nullptr, false);
                    if (json.is_discarded() || !json.contains("files")) std::exit(1);
                    std::vector<Ranked> out;
                    for (const auto& file : json.at("files")) out.push_back({file.value("file_path", ""), 0});
                    return out;
                },
                [&](const std::string& q) {
                    auto rows_found = reference(q);
                    for (auto& r : rows_found) r.score = 0;
                    return rows_found;
                })
                .goal(goal_ms, no_slower)
                .print(fmt::format("files tool, fts mode, {} files, {} (paths only)", file_count, kind));
        }
    }
    sqlite3_close(db);
    return 0;
}
