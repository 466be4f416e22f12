// The searches by meaning on one large index, each beside the exact scan of the same data, run alternately with
// it in this program; every line prints the load average of the moment.
//
// The index: MEANING_SCALE_ROWS chunk rows (1,000,000 unless set), one chunk per item: a tenth e-mails (with their
// mail rows), a tenth OneNote pages (with their pages), a tenth Teams messages (with their message rows), 100
// Teams chat chunks (the small type), no calendar chunk (the empty type), the rest local files' chunks. Vectors
// follow topic_vectors.h (random pairs at the cosine printed), the row's topic by its id; each text holds its
// topic's word among common words, so the keyword half of a hybrid search finds the same topic. The index is
// generated once into <build>/meaning-scale-data (or MEANING_SCALE_CACHE) and reused; searches do not change it.
// Queries: MEANING_SCALE_ROUNDS (20 unless set) new points of random topics at question distance (noise 0.54),
// each with its topic's word and a common word as text.
//
// Figures, p50 / p95 of each, subject and reference alternating per query:
//  - mail search by meaning (mail::vector_search_emails, limit 50 as the mail view asks) beside the exact scan
//    of every mail vector (the best chunk per e-mail above 0.3), with the share of the reference's e-mails found;
//  - Teams and OneNote search by meaning (TeamsSearchService::search, OneNoteSearchService::search: the hybrid
//    search limited to their type), and their vector half (UnifiedStore::vector_search limited to the type, 40
//    hits, floor 0.3, as the hybrid asks) beside UnifiedStore::exact_search, with the share of the exact hits;
//  - the vector search limited to the empty type (calendar) and to the small one (Teams chats) beside the exact
//    scan and beside sqlite-vec's filtered k-nearest query (the form these searches took before), whether the
//    hits equal the exact scan's, then the hybrid search limited to each beside the hybrid search of every type;
//  - the first vector search (40 hits, floor 0.3) and the first hybrid search (20) limited to each type (LocalFile,
//    LocalFile + OneDrive, Email, OneNote, Teams messages and chats, every type) on a pool of fresh connections,
//    beside the second search of the same query on the same connections.
// MEANING_SCALE_PROCESS_FIRST=1 prints instead the first eight searches of every type of this process one by one
// (the vector search alone, then the hybrid search with its stages' times); MEANING_SCALE_COLD=1 leaves the index
// out of the page cache's warming, as after a reboot.
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_data_dir.h"
#include "bench_sqlite.h"
#include "embeddings/embedding_generator.h"
#include "made_up_words.h"
#include "mail/mail_retrieval_search.h"
#include "onenote/onenote_search.h"
#include "search/hybrid_search.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "teams/teams_search.h"
#include "topic_vectors.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;
using bench_vectors::Vec;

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
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

template <class T>
T must(core::Result<T> result, std::string_view what) {
    if (!result) {
        std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
                     result.error().message().c_str());
        std::exit(1);
    }
    return std::move(*result);
}

void must(core::Result<void> result, std::string_view what) {
    if (!result) {
        std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
                     result.error().message().c_str());
        std::exit(1);
    }
}

sqlite3* open_raw(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 60'000);
    return db;
}

constexpr std::size_t small_type_rows = 100;

// Row i's type: a tenth each of OneNote pages, e-mails and Teams messages, 100 Teams chats spread over the index,
// the rest local files.
std::string type_of_row(std::size_t i, std::size_t rows) {
    if (i % 10 == 0) return "OneNotePage";
    if (i % 10 == 1) return "Email";
    if (i % 10 == 2) return "TeamsMessage";
    const std::size_t chat_step = std::max<std::size_t>(10, rows / small_type_rows / 10 * 10);
    if (i % chat_step == 3 && i / chat_step < small_type_rows) return "TeamsChat";
    return "LocalFile";
}

class Texts {
public:
    Texts() : words_(made_up_words()) {
        std::vector<double> weights;
        for (std::size_t r = 0; r < 400; ++r) weights.push_back(1.0 / static_cast<double>(r + 2));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    const std::string& topic_word(std::size_t topic) const { return words_[1500 + topic % 1500]; }
    const std::string& common_word(std::size_t rank) const { return words_[rank]; }
    std::string chunk(std::mt19937& rng, std::size_t topic) {
        std::string text;
        const std::size_t length = 30 + rng() % 31;
        for (std::size_t w = 0; w < length; ++w) {
            if (w) text += ' ';
            text += w % 10 == 3 ? topic_word(topic) : words_[zipf_(rng)];
        }
        return text;
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
};

std::size_t topic_of(std::size_t i, const bench_vectors::TopicSpace& space) {
    return std::min(i / bench_vectors::topic_size, space.topics() - 1);
}

// The chunk, keyword and item rows through a plain connection in bulk transactions; the vector rows and the sign
// index through the program's own connection (sqlite-vec is loaded there), as a first indexing leaves them.
void generate(const fs::path& file, std::size_t rows) {
    store::DbPoolOptions writing;
    writing.database_file = file;
    auto pool = must(store::init_database(writing), "set up the index");
    must(store::ensure_pipeline_schema(*pool), "set up the pipeline tables");
    const bench_vectors::TopicSpace space(rows);
    Texts texts;
    {
        sqlite3* db = open_raw(file);
        std::mt19937 rng(17);
        exec(db, "INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('inbox', 'Bandeja', 1)");
        exec(db, "INSERT INTO teams_chats (id, chat_type, topic) VALUES ('chat-0', 'group', 'Equipo')");
        exec(db, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
                 "('nb-0', 'Cuaderno', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
        exec(db, "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                 "last_modified_date_time) VALUES ('sec-0', 'nb-0', 'Sección', '2024-01-01T00:00:00Z', "
                 "'2024-01-01T00:00:00Z')");
        Statement chunk(db, "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                            "chunk_text, section_title, vector) VALUES (?, ?, ?, ?, 0, ?, ?, ?)");
        Statement fts(db, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) "
                          "VALUES (?, ?, ?, ?, ?)");
        Statement email(db, "INSERT INTO emails (message_id, subject, from_name, from_email, body_content, "
                            "received_datetime, folder_id) VALUES (?, ?, 'Ana', 'ana@contoso.com', '', "
                            "'2024-05-01T10:00:00Z', 'inbox')");
        Statement page(db, "INSERT INTO onenote_pages (id, section_id, notebook_id, title, created_date_time, "
                           "last_modified_date_time) VALUES (?, 'sec-0', 'nb-0', ?, '2024-01-01T00:00:00Z', "
                           "'2024-01-01T00:00:00Z')");
        Statement message(db, "INSERT INTO teams_messages (id, source_type, source_id, from_user_name, body_content, "
                              "body_preview, created_date_time, has_embeddings) VALUES (?, 'chat', 'chat-0', 'Ana', "
                              "?, '', '2024-05-01T10:00:00Z', 1)");
        const auto start = Clock::now();
        for (std::size_t first = 0; first < rows; first += 20'000) {
            exec(db, "BEGIN IMMEDIATE");
            for (std::size_t i = first; i < std::min(rows, first + 20'000); ++i) {
                const std::string type = type_of_row(i, rows);
                const std::size_t topic = topic_of(i, space);
                const std::string text = texts.chunk(rng, topic);
                const std::string title = texts.topic_word(topic) + " " + texts.common_word(rng() % 50);
                const std::string id = fmt::format("{}-{}", type, i);
                const auto rowid = static_cast<std::int64_t>(i + 1);
                const auto vector = store::vector_to_blob(space.point(rng, topic, 0.3F));
                if (type == "Email") email.text(1, id).text(2, title).run(db);
                if (type == "OneNotePage") page.text(1, id).text(2, title).run(db);
                if (type == "TeamsMessage") message.text(1, id).text(2, text).run(db);
                chunk.integer(1, rowid).text(2, id).text(3, type).integer(4, rowid).text(5, text).text(6, title);
                chunk.blob(7, vector).run(db);
                fts.integer(1, rowid).text(2, text).text(3, id).text(4, type).text(5, title).run(db);
            }
            exec(db, "COMMIT");
        }
        std::printf("generated %zu chunk rows in %.1f s\n", rows, ms_since(start) / 1000);
        sqlite3_close(db);
    }
    const auto start = Clock::now();
    auto c = must(pool->acquire(), "acquire");
    auto transaction = must(c->begin_immediate(), "begin");
    must(c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) SELECT id, vector, "
                    "source_type FROM unified_embeddings"),
         "fill the vector rows");
    must(store::rebuild_vector_signs(*c), "build the sign index");
    must(transaction.commit(), "commit");
    must(c->execute("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    std::printf("vector rows and sign index in %.1f s\n", ms_since(start) / 1000);
    std::fflush(stdout);
}

fs::path cached_index(std::size_t rows) {
    const std::string name = fmt::format("meaning-scale-{}-rows.db", rows);
    if (const char* dir = std::getenv("MEANING_SCALE_CACHE")) return fs::path(dir) / name;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "meaning-scale-data" / name;
}

// The query vector the bench sets before each search.
class SetGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return current; }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view q) override { return embed(q); }
    std::uint64_t dimension() const override { return 384; }
    embeddings::Vector current;
};

// The mail search by meaning as an exact scan: every mail vector read, the chunks above 0.3 best first, the best
// chunk of each stored e-mail, the first `limit` e-mails.
std::vector<std::string> exact_mail_search(sqlite3* db, const Vec& query, std::size_t limit) {
    std::vector<std::pair<float, std::string>> scored;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT content_id, vector FROM unified_embeddings WHERE source_type = 'Email'", -1, &stmt,
                       nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
        if (size != 4 * query.size()) continue;
        float sum = 0;
        for (std::size_t i = 0; i < query.size(); ++i) {
            float v;
            std::memcpy(&v, bytes + 4 * i, 4);
            sum += query[i] * v;
        }
        if (sum >= 0.3F) scored.emplace_back(sum, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
    sqlite3_stmt* mail = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM emails WHERE message_id = ?", -1, &mail, nullptr);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& [score, id] : scored) {
        if (out.size() >= limit) break;
        if (seen.contains(id)) continue;
        sqlite3_bind_text(mail, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        const bool stored = sqlite3_step(mail) == SQLITE_ROW;
        sqlite3_reset(mail);
        if (!stored) continue;
        seen.insert(id);
        out.push_back(id);
    }
    sqlite3_finalize(mail);
    return out;
}

double share_found(const std::vector<std::string>& subject, const std::vector<std::string>& reference) {
    if (reference.empty()) return subject.empty() ? 1.0 : 0.0;
    const std::set<std::string> found(subject.begin(), subject.end());
    std::size_t right = 0;
    for (const auto& id : reference) right += found.contains(id) ? 1 : 0;
    return double(right) / double(reference.size());
}

std::vector<std::string> hit_ids(const std::vector<store::VectorSearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.content_id);
    return out;
}

struct Query {
    Vec vector;
    std::string text;
};

void print_pair(const std::string& what, const std::vector<double>& subject, const std::string& reference_name,
                const std::vector<double>& reference, const std::string& extra) {
    std::printf("%-44s | p50 %8.1f ms  p95 %8.1f ms | %-26s p50 %8.1f ms  p95 %8.1f ms | %s | %s\n", what.c_str(),
                percentile(subject, 0.5), percentile(subject, 0.95), reference_name.c_str(),
                percentile(reference, 0.5), percentile(reference, 0.95), extra.c_str(), load().c_str());
    std::fflush(stdout);
}

template <class F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return ms_since(start);
}

}  // namespace

int main() {
    BenchDataDir data("lumora-meaning-scale-bench");
    const std::size_t rows = env_size("MEANING_SCALE_ROWS", 1'000'000);
    const std::size_t rounds = env_size("MEANING_SCALE_ROUNDS", 20);
    const fs::path cache = cached_index(rows);
    if (!fs::exists(cache)) {
        fs::create_directories(cache.parent_path());
        const fs::path partial = cache.string() + ".partial";
        fs::remove(partial);
        generate(partial, rows);
        fs::rename(partial, cache);
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(partial.string() + suffix);
    } else {
        std::printf("index generated earlier: %s\n", cache.c_str());
    }
    // The figures are those of an index in the page cache, as the program's is once it runs.
    // (MEANING_SCALE_COLD=1 leaves them out: the first searches after a reboot.)
    if (std::getenv("MEANING_SCALE_COLD") == nullptr) {
        for (const char* suffix : {"", "-wal"}) read_through(cache.string() + suffix);
    }
    store::DbPoolOptions options;
    options.database_file = cache;
    auto pool = must(store::init_database(options), "open the index");
    // The exact mail scan and sqlite-vec's filtered query use connections of their own: a pool's thread may hold
    // one of its at a time.
    sqlite3* db = open_raw(cache);
    const bench_vectors::TopicSpace space(rows);
    Texts texts;

    std::size_t mails = 0, pages = 0, messages = 0, chats = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string type = type_of_row(i, rows);
        mails += type == "Email";
        pages += type == "OneNotePage";
        messages += type == "TeamsMessage";
        chats += type == "TeamsChat";
    }
    {
        // The shape: the mean cosine of random pairs of stored vectors.
        auto c = must(pool->acquire(), "acquire");
        std::mt19937 pick(3);
        double sum = 0;
        const int pairs = 200;
        auto vector_of = [&](std::int64_t id) {
            auto row = must(c->fetch_one("SELECT vector FROM unified_embeddings WHERE id = ?", {id}), "read");
            return store::vector_from_blob(must(row.get<store::Blob>("vector"), "vector")).value();
        };
        for (int p = 0; p < pairs; ++p) {
            const auto a = vector_of(static_cast<std::int64_t>(pick() % rows + 1));
            const auto b = vector_of(static_cast<std::int64_t>(pick() % rows + 1));
            sum += bench_vectors::dot(a, b);
        }
        std::printf("index: %zu chunk rows (%zu mails, %zu OneNote pages, %zu Teams messages, %zu Teams chats, no "
                    "calendar), random pairs at cosine %.3f | %s\n\n",
                    rows, mails, pages, messages, chats, sum / pairs, load().c_str());
    }

    std::mt19937 rng(99);
    std::vector<Query> queries;
    for (std::size_t q = 0; q < rounds; ++q) {
        const std::size_t topic = rng() % space.topics();
        queries.push_back({space.point(rng, topic, 0.54F),
                           texts.topic_word(topic) + " " + texts.common_word(3 + rng() % 30)});
    }
    auto generator = std::make_shared<SetGenerator>();
    const auto unified = std::make_shared<store::UnifiedStore>(pool);
    auto hybrid = std::make_shared<search::HybridSearch>(pool, unified, generator, nullptr);
    // MEANING_SCALE_PROCESS_FIRST=1: the first searches by meaning of this process, of every type (the search
    // screen's and the chat's), one by one: the vector search alone, then the hybrid search with its stages.
    if (std::getenv("MEANING_SCALE_PROCESS_FIRST") != nullptr) {
        for (std::size_t i = 0; i < std::min<std::size_t>(queries.size(), 8); ++i) {
            generator->current = queries[i].vector;
            std::string stages;
            const double vector_ms = timed([&] {
                (void)must(unified->vector_search(queries[i].vector, std::nullopt, 40, 0.3F), "vector");
            });
            const double hybrid_ms = timed([&] {
                const auto outcome = must(hybrid->search(queries[i].text, std::nullopt, 20), "hybrid");
                for (const auto& stage : outcome.metadata.stages) {
                    stages += fmt::format(" {} {} ms", stage.name, stage.elapsed_ms);
                }
            });
            std::printf("search %zu of the process, every type: the vector search %7.1f ms, then the hybrid search "
                        "%7.1f ms (%s) | %s\n",
                        i + 1, vector_ms, hybrid_ms, stages.c_str(), load().c_str());
            std::fflush(stdout);
        }
        sqlite3_close(db);
        return 0;
    }
    // One pass of every search first, so that the keyword heads and the page cache are those of a running program.
    for (const auto& q : queries) {
        generator->current = q.vector;
        if (std::getenv("MEANING_SCALE_FIRST_ONLY") == nullptr) (void)hybrid->search(q.text, std::nullopt, 10);
    }

    // MEANING_SCALE_FIRST_ONLY=1 runs the first searches by meaning alone (below).
    const bool first_only = std::getenv("MEANING_SCALE_FIRST_ONLY") != nullptr;
    // Mail.
    if (!first_only) {
        const mail::QueryEmbedder embed = [&](std::string_view) -> core::Result<std::vector<float>> {
            return generator->current;
        };
        std::vector<double> subject, reference, shares;
        for (const auto& q : queries) {
            generator->current = q.vector;
            std::vector<std::string> found, exact;
            subject.push_back(timed([&] {
                for (auto& hit : must(mail::vector_search_emails(*pool, embed, q.text, 50), "mail search"))
                    found.push_back(hit.message_id);
            }));
            reference.push_back(timed([&] { exact = exact_mail_search(db, q.vector, 50); }));
            shares.push_back(share_found(found, exact));
        }
        double mean = 0;
        for (double s : shares) mean += s / double(shares.size());
        print_pair(fmt::format("mail by meaning, {} mails, 50 e-mails", mails), subject, "exact scan of every mail",
                   reference, fmt::format("exact e-mails found {:.3f}", mean));
    }

    // The vector half as the hybrid search asks for it (twice its 20 hits, floor 0.3), and the exact scan.
    using Types = std::optional<std::vector<store::SourceType>>;
    auto indexed = [&](const Query& q, const Types& types) {
        return hit_ids(must(unified->vector_search(q.vector, types, 40, 0.3F), "vector search"));
    };
    auto scanned = [&](const Query& q, const Types& types) {
        return hit_ids(must(unified->exact_search(q.vector, types, 40, 0.3F), "exact scan"));
    };

    // Teams and OneNote: the service, then its vector half beside the exact scan.
    const teams::TeamsSearchService teams_service(pool, hybrid, std::nullopt, 20);
    const onenote::OneNoteSearchService onenote_service(*pool, hybrid, 20);
    const std::tuple<const char*, store::SourceType, std::size_t, std::function<void(const Query&)>> services[] = {
        {"Teams", store::SourceType::TeamsMessage, messages,
         [&](const Query& q) { (void)must(teams_service.search(q.text), "Teams search"); }},
        {"OneNote", store::SourceType::OneNotePage, pages,
         [&](const Query& q) { (void)must(onenote_service.search(q.text), "OneNote search"); }},
    };
    for (const auto& [name, type, count, search] : services) {
        if (first_only) break;
        const std::optional<std::vector<store::SourceType>> only(std::vector<store::SourceType>{type});
        std::vector<double> service_ms, half, exact_ms, shares;
        for (const auto& q : queries) {
            generator->current = q.vector;
            service_ms.push_back(timed([&] { search(q); }));
            std::vector<std::string> found, exact;
            half.push_back(timed([&] { found = indexed(q, only); }));
            exact_ms.push_back(timed([&] { exact = scanned(q, only); }));
            shares.push_back(share_found(found, exact));
        }
        double mean = 0;
        for (double s : shares) mean += s / double(shares.size());
        std::printf("%-44s | p50 %8.1f ms  p95 %8.1f ms | %s\n",
                    fmt::format("{} by meaning (hybrid), {} items", name, count).c_str(),
                    percentile(service_ms, 0.5), percentile(service_ms, 0.95), load().c_str());
        print_pair(fmt::format("  its vector half, 40 hits"), half, "exact scan of the type", exact_ms,
                   fmt::format("exact hits found {:.3f}", mean));
    }

    // A type with no rows, and one with few.
    std::vector<double> untyped_vector;
    for (const auto& q : first_only ? std::vector<Query>{} : queries) {
        untyped_vector.push_back(timed([&] { (void)indexed(q, std::nullopt); }));
    }
    std::printf("%-44s | p50 %8.1f ms  p95 %8.1f ms | %s\n", "vector search of every type, 40 hits",
                percentile(untyped_vector, 0.5), percentile(untyped_vector, 0.95), load().c_str());
    const std::pair<const char*, store::SourceType> limited[] = {
        {"calendar (no rows)", store::SourceType::Calendar},
        {"Teams chats (100 rows)", store::SourceType::TeamsChat},
    };
    for (const auto& [name, type] : limited) {
        if (first_only) break;
        const std::optional<std::vector<store::SourceType>> only(std::vector<store::SourceType>{type});
        std::vector<double> subject, exact_ms, vec0_ms, typed_hybrid, untyped_hybrid;
        std::size_t equal = 0;
        const std::string type_name(store::source_type_name(type));
        for (const auto& q : queries) {
            generator->current = q.vector;
            std::vector<std::string> found, exact;
            subject.push_back(timed([&] { found = indexed(q, only); }));
            exact_ms.push_back(timed([&] { exact = scanned(q, only); }));
            equal += found == exact ? 1 : 0;
            vec0_ms.push_back(timed([&] {
                // sqlite-vec is loaded on the pool's connections only.
                auto c = must(pool->acquire(), "acquire");
                (void)must(c->fetch_all("SELECT v.embedding_id, v.distance FROM unified_vec_embeddings v WHERE "
                                        "v.embedding MATCH ? AND k = 80 AND v.source_type IN (?) ORDER BY v.distance",
                                        {store::vector_to_json(q.vector), type_name}),
                           "sqlite-vec query");
            }));
            typed_hybrid.push_back(timed([&] { (void)must(hybrid->search(q.text, only, 20), "hybrid"); }));
            untyped_hybrid.push_back(timed([&] { (void)must(hybrid->search(q.text, std::nullopt, 20), "hybrid"); }));
        }
        print_pair(fmt::format("vector search, {}", name), subject, "exact scan of the type", exact_ms,
                   fmt::format("equal to the exact scan {}/{}; sqlite-vec filtered p50 {:.1f} ms p95 {:.1f} ms", equal,
                               queries.size(), percentile(vec0_ms, 0.5), percentile(vec0_ms, 0.95)));
        print_pair(fmt::format("hybrid search, {}", name), typed_hybrid, "hybrid of every type", untyped_hybrid, "");
    }
    // The first search by meaning limited to each type on connections that have searched nothing yet (a pool of
    // their own per round and type), beside the second search of the same query on the same connections.
    {
        using Only = std::optional<std::vector<store::SourceType>>;
        const std::pair<const char*, Only> kinds[] = {
            {"LocalFile (the files screen)", Only(std::vector{store::SourceType::LocalFile})},
            {"LocalFile + OneDrive (the files tool)",
             Only(std::vector{store::SourceType::LocalFile, store::SourceType::OneDriveFile})},
            {"Email", Only(std::vector{store::SourceType::Email})},
            {"OneNote", Only(std::vector{store::SourceType::OneNotePage})},
            {"Teams messages", Only(std::vector{store::SourceType::TeamsMessage})},
            {"Teams chats (100 rows)", Only(std::vector{store::SourceType::TeamsChat})},
            {"every type", std::nullopt},
        };
        for (const auto& [name, types] : kinds) {
            std::vector<double> first, second, first_hybrid, second_hybrid;
            for (const auto& q : queries) {
                store::DbPoolOptions fresh_options;
                fresh_options.database_file = cache;
                auto fresh = must(store::DbPool::open(fresh_options), "open a fresh pool");
                const auto fresh_store = std::make_shared<store::UnifiedStore>(fresh);
                first.push_back(timed([&] { (void)must(fresh_store->vector_search(q.vector, types, 40, 0.3F), "first"); }));
                second.push_back(timed([&] { (void)must(fresh_store->vector_search(q.vector, types, 40, 0.3F), "second"); }));
                auto fresh_hybrid = must(store::DbPool::open(fresh_options), "open a fresh pool");
                const auto hybrid_store = std::make_shared<store::UnifiedStore>(fresh_hybrid);
                search::HybridSearch fresh_search(fresh_hybrid, hybrid_store, generator, nullptr);
                generator->current = q.vector;
                first_hybrid.push_back(timed([&] { (void)must(fresh_search.search(q.text, types, 20), "hybrid"); }));
                second_hybrid.push_back(timed([&] { (void)must(fresh_search.search(q.text, types, 20), "hybrid"); }));
            }
            print_pair(fmt::format("first vector search, {}", name), first, "second, same connections", second, "");
            print_pair(fmt::format("first hybrid search, {}", name), first_hybrid, "second, same connections",
                       second_hybrid, "");
        }
    }
    sqlite3_close(db);
    return 0;
}
