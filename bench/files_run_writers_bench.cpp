// The program's files run of a folder of new files beside a large index, with two writers beside it: one with the
// program's 30 s busy time-out and one that does not wait at all, each asking for the write lock every 200 ms
// (bench/writer_beside.h). The run is the program's own: the coordinator with the local-files provider over the new
// folder, its files store, its embedding processor (one unit vector a chunk, so the figures are the writing's, not
// the model's) and the keyword heads' background upkeep as the program keeps them.
//
// The index beside: FILES_RUN_WRITERS_FILES files (100,000 unless set) outside the configured folder, each with an
// excerpt of 5,000 characters of Zipf-distributed made-up words and five chunks of 1,000 characters with their
// vector, keyword and sign rows; the ranking heads built and the start-up preparation run once. It is generated
// once into <build>/files-run-writers-data (or FILES_RUN_WRITERS_CACHE) and copied afresh for every round. The new
// folder: FILES_RUN_WRITERS_NEW files (2,000 unless set) of 5,000 characters.
//
// Each round measures the program as it is ("turns": a waiting writer makes itself known and the writers of the file
// in this process give way to it, the writers beside opened as the program opens its connections) and the old form
// beside it ("plain": SQLite's own busy handler everywhere, the writers beside on plain connections), alternating
// which goes first. FILES_RUN_WRITERS_ROUNDS rounds (2 unless set); for each form, the run's time and what it
// embedded, how often a writer gave way to a waiting one, the 30 s writer's longest wait and refusals, the 0 ms writer's refusals and longest refused stretch, and the longest write
// transactions of the program's connections with their slowest statements (a transaction is counted from its
// BEGIN IMMEDIATE's end to its log frames written at COMMIT), and the longest stretch in which the lock was never free for
// 100 ms (as long as a waiting writer's busy handler may sleep between two tries) with the transactions in it
// counted by their first statement, so what holds the writers back is named. FILES_RUN_WRITERS_HOLD_UPKEEP=1 runs
// each round a second time with the keyword heads' background upkeep held (the run's own writing alone).
// FILES_RUN_WRITERS_OLD_FORM=no-turn runs each round first with the background writers not taking turns (each only
// pausing after its own commits, as before the shared turn), then as the program runs.
#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "bench_data_dir.h"
#include "bench_pipeline.h"
#include "bench_sqlite.h"
#include "fresh_copy.h"
#include "made_up_words.h"
#include "store/background_turn.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/init_database.h"
#include "store/sqlite_vec.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "store/write_turns.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "writer_beside.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumora;
using Clock = std::chrono::steady_clock;

using bench_run::env_size;
using bench_run::must;
using bench_run::seconds_since;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return fmt::format("{:.1f}", one);
}

// Texts of Zipf-distributed made-up words (weight 1/(rank + 2)), cut to `size` characters.
class Texts {
public:
    explicit Texts(unsigned seed) : words_(made_up_words()), rng_(seed) {
        std::vector<double> weights;
        for (std::size_t r = 0; r < words_.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 2));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    std::string next(std::size_t size) {
        std::string text;
        text.reserve(size + 32);
        while (text.size() < size) {
            if (!text.empty()) text += ' ';
            text += words_[zipf_(rng_)];
        }
        text.resize(size);
        return text;
    }
    std::mt19937& rng() { return rng_; }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
    std::mt19937 rng_;
};

constexpr std::size_t chunks_per_file = 5;
constexpr std::size_t excerpt_chars = 5000;

fs::path template_file(std::size_t files) {
    const std::string name = fmt::format("files-run-writers-{}-files.db", files);
    if (const char* dir = std::getenv("FILES_RUN_WRITERS_CACHE")) return fs::path(dir) / name;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "files-run-writers-data" / name;
}

// The files beside, written in bulk through a raw connection (indexes made after the rows), then the sign index,
// the start-up preparation and the ranking heads through the program's own calls, as a first indexing leaves them.
// Written under a name of this process's own and renamed when whole.
void generate(const fs::path& target, std::size_t files) {
    fs::create_directories(target.parent_path());
    const fs::path file = fs::path(target).concat(fmt::format(".{}.part", ::getpid()));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generating %zu files with %zu chunks each into %s …\n", files, chunks_per_file, target.c_str());
    std::fflush(stdout);
    const auto started = Clock::now();
    store::DbPoolOptions options;
    options.database_file = file;
    {
        auto pool = must(store::init_database(options));
        must(store::ensure_pipeline_schema(*pool));
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
    must(store::load_sqlite_vec(db, must(store::default_vec0_path())));
    exec(db, "PRAGMA cache_size = -1048576");
    exec(db, "BEGIN IMMEDIATE");
    std::vector<std::string> indexes;
    {
        Statement list(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
                           "('files', 'unified_embeddings') AND sql IS NOT NULL");
        std::vector<std::string> names;
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0)));
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 1)));
        }
        for (const auto& name : names) exec(db, fmt::format("DROP INDEX \"{}\"", name));
    }
    Statement row(db, "INSERT INTO files (path, name, ext, folder, size_bytes, modified_at, text_excerpt, "
                      "excerpt_method, has_embeddings, needs_embedding) VALUES (?, ?, 'txt', '/datos', 5000, "
                      "1700000000, ?, 'plain-text', 1, 0)");
    Statement chunk(db, "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                        "chunk_text, start_token, end_token, vector) VALUES (?, ?, 'LocalFile', ?, ?, ?, 0, 300, ?)");
    Statement vector(db, "INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, "
                         "'LocalFile')");
    Statement words(db, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, ?, "
                        "'LocalFile')");
    Texts texts(7);
    std::normal_distribution<float> normal;
    std::vector<float> values(store::embedding_dimension);
    std::int64_t next_chunk = 0;
    for (std::size_t f = 0; f < files; ++f) {
        const std::string path = fmt::format("/datos/f{}.txt", f);
        const std::string excerpt = texts.next(excerpt_chars);
        row.text(1, path).text(2, fmt::format("f{}.txt", f)).text(3, excerpt).run(db);
        const auto local_id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
        for (std::size_t k = 0; k < chunks_per_file; ++k) {
            const std::int64_t id = ++next_chunk;
            float norm = 0;
            for (auto& x : values) {
                x = normal(texts.rng());
                norm += x * x;
            }
            for (auto& x : values) x /= std::sqrt(norm);
            const auto blob = store::vector_to_blob(values);
            const std::string text = excerpt.substr(k * 1000, 1000);
            chunk.integer(1, id).text(2, path).integer(3, local_id).integer(4, static_cast<std::int64_t>(k));
            chunk.text(5, text).blob(6, blob).run(db);
            vector.integer(1, id).blob(2, blob).run(db);
            words.integer(1, id).text(2, text).text(3, path).run(db);
        }
    }
    for (const auto& sql : indexes) exec(db, sql);
    exec(db, "COMMIT");
    sqlite3_close(db);
    std::printf("  rows in %.0f s\n", seconds_since(started));
    {
        auto pool = must(store::init_database(options));
        {
            auto c = must(pool->acquire());
            auto tx = must(c->begin_immediate());
            must(store::rebuild_vector_signs(*c));
            must(tx.commit());
        }
        must(store::prepare_search_indexes(*pool));
        auto c = must(pool->acquire());
        must(store::refresh_fts_heads(*c));
        must(c->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::rename(file, target);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generated in %.0f s\n", seconds_since(started));
    std::fflush(stdout);
}

// The write transactions of every connection this process opens (SQLite's automatic extension installs the trace
// on each): a transaction from its BEGIN IMMEDIATE's end to its log frames written at COMMIT (the log hook, which then runs
// the passive checkpoint the default hook would) or to its ROLLBACK's end, with its slowest statements.
class TransactionTrace {
public:
    struct Held {
        double ms = 0;
        std::vector<std::pair<double, std::string>> slowest;  // up to three, slowest first
        Clock::time_point began, let_go;
        std::string first;  // the transaction's first statement: whose it is
    };
    // A stretch in which the lock was never free for as long as a waiting writer's busy handler sleeps between two
    // tries (100 ms at most): the transactions in it, counted by their first statement.
    struct Stretch {
        double ms = 0;
        int transactions = 0;
        std::vector<std::pair<int, std::string>> kinds;  // most first
    };

    static TransactionTrace& instance() {
        static TransactionTrace trace;
        return trace;
    }
    void install() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&TransactionTrace::on_open)); }
    void reset() {
        std::lock_guard lock(mutex_);
        held_.clear();
        transactions_ = 0;
    }
    // The longest transactions since the last reset, longest first.
    std::vector<Held> longest(std::size_t count) const {
        std::lock_guard lock(mutex_);
        auto out = held_;
        std::ranges::sort(out, [](const Held& a, const Held& b) { return a.ms > b.ms; });
        if (out.size() > count) out.resize(count);
        return out;
    }
    int transactions() const {
        std::lock_guard lock(mutex_);
        return transactions_;
    }
    // The longest stretch of transactions with less than `gap` between one's end and the next one's start.
    Stretch longest_stretch(std::chrono::milliseconds gap) const {
        std::lock_guard lock(mutex_);
        auto held = held_;
        std::ranges::sort(held, {}, &Held::began);
        Stretch best;
        for (std::size_t from = 0; from < held.size();) {
            std::size_t to = from + 1;
            auto end = held[from].let_go;
            while (to < held.size() && held[to].began < end + gap) end = std::max(end, held[to++].let_go);
            const double ms = std::chrono::duration<double, std::milli>(end - held[from].began).count();
            if (ms > best.ms) {
                std::map<std::string, int> counts;
                for (std::size_t i = from; i < to; ++i) ++counts[held[i].first];
                best = {ms, static_cast<int>(to - from), {}};
                for (const auto& [first, count] : counts) best.kinds.emplace_back(count, first);
                std::ranges::sort(best.kinds, std::greater<>());
            }
            from = to;
        }
        return best;
    }

private:
    struct Open {
        std::optional<Clock::time_point> began, committed;
        std::vector<std::pair<double, std::string>> slowest;
        std::string first;
    };

    static int on_open(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &TransactionTrace::on_profile, &instance());
        sqlite3_wal_hook(db, &TransactionTrace::on_commit, &instance());
        return SQLITE_OK;
    }
    static int on_commit(void* self, sqlite3* db, const char* name, int frames) {
        auto& trace = *static_cast<TransactionTrace*>(self);
        {
            std::lock_guard lock(trace.mutex_);
            trace.open_[db].committed = Clock::now();
        }
        if (frames >= 1000) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    static int on_profile(unsigned, void* self, void* statement, void* nanoseconds) {
        auto& trace = *static_cast<TransactionTrace*>(self);
        const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        std::string sql = text != nullptr ? std::string(text).substr(0, 120) : std::string();
        const auto now = Clock::now();
        std::lock_guard lock(trace.mutex_);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        auto& open = trace.open_[sqlite3_db_handle(stmt)];
        // A statement that writes outside a transaction holds the lock for its own time (the keyword and vector
        // tables' own statements, which run inside it, are not counted again).
        const bool nested = sql.find("'main'.") != std::string::npos || sql.find("\"main\".") != std::string::npos;
        if (!open.began && !nested && sqlite3_stmt_readonly(stmt) == 0 && !sql.starts_with("BEGIN") &&
            !sql.starts_with("COMMIT") && !sql.starts_with("ROLLBACK") && !sql.starts_with("PRAGMA") &&
            !sql.starts_with("INSERT INTO bench_writer_beside")) {
            const auto began = now - std::chrono::nanoseconds(*static_cast<sqlite3_int64*>(nanoseconds));
            trace.held_.push_back({ms, {{ms, sql}}, began, now, sql.substr(0, 70)});
            ++trace.transactions_;
            return 0;
        }
        // Only a write transaction holds the lock: a plain BEGIN (a read) does not.
        if (sql.starts_with("BEGIN IMMEDIATE") || sql.starts_with("BEGIN EXCLUSIVE")) {
            open.began = now;
            open.committed.reset();
            open.slowest.clear();
            open.first.clear();
            return 0;
        }
        if (sql.starts_with("BEGIN")) return 0;
        if (!open.began) return 0;
        if (open.first.empty()) open.first = sql.substr(0, 70);
        open.slowest.emplace_back(ms, std::move(sql));
        std::ranges::sort(open.slowest, std::greater<>());
        if (open.slowest.size() > 3) open.slowest.pop_back();
        const std::string_view head = text != nullptr ? text : "";
        if (head.starts_with("COMMIT") || head.starts_with("ROLLBACK")) {
            const auto let_go = open.committed && *open.committed > *open.began ? *open.committed : now;
            // The writers beside are not the program's.
            if (!open.first.starts_with("INSERT INTO bench_writer_beside")) {
                trace.held_.push_back({std::chrono::duration<double, std::milli>(let_go - *open.began).count(),
                                       std::move(open.slowest), *open.began, let_go, std::move(open.first)});
                ++trace.transactions_;
            }
            open = Open{};
        }
        return 0;
    }

    mutable std::mutex mutex_;
    std::map<sqlite3*, Open> open_;
    std::vector<Held> held_;
    int transactions_ = 0;
};

// Writes `file`'s pages back to the disk, so a fresh copy's gigabytes are not written back while the run measured
// goes on, stalling its writes.
void write_back(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
}

struct Figures {
    double took = 0;
    std::uint64_t embedded = 0;
    double program_longest_ms = 0;
    int program_refused = 0;
    int instant_refused = 0, instant_asked = 0;
    double instant_longest_refused_ms = 0;
    int transactions = 0;
    std::uint64_t gave_way = 0;
    std::vector<std::string> run_errors;
    std::string program_error, instant_error;
    std::vector<TransactionTrace::Held> longest;
    TransactionTrace::Stretch stretch;
};

Figures measure(const fs::path& source, const fs::path& work, const fs::path& folder, bool hold_upkeep, bool turns) {
    // Read as each connection opens: the pool's, the upkeep's and the writers' below all follow it.
    store::WriteTurns::set_enabled(turns);
    const WriterForm form = turns ? WriterForm::Program : WriterForm::Plain;
    auto last_upkeep = replace_with_copy(source, work);
    write_back(work);
    Figures out;
    store::DbPoolOptions options;
    options.database_file = work;
    auto pool = must(store::open_database(options));
    last_upkeep.reset();
    core::TaskPool tasks(8);
    auto blocking = std::make_shared<core::BlockingPool>(4);
    auto pipeline = bench_pipeline::make_pipeline(pool, std::make_shared<testing_support::UnitVectorGenerator>(),
                                                  blocking, tasks, folder);
    {
        // With the upkeep held, the heads' background upkeep writes nothing meanwhile: what the writers beside
        // wait for is then the run's own writing alone.
        std::shared_ptr<store::DbPool> holder_pool;
        std::optional<store::PooledConnection> holder;
        std::optional<store::FtsUpkeepHold> upkeep_hold;
        if (hold_upkeep) {
            holder_pool = must(store::DbPool::open(options));
            holder.emplace(must(holder_pool->acquire()));
            upkeep_hold.emplace(**holder);
        }
        WriterBeside program(work, store::DbPoolOptions{}.busy_timeout, form);
        WriterBeside instant(work, 0ms, form);
        const auto gave_way = program.turns() != nullptr ? program.turns()->gave_way() : 0;
        std::this_thread::sleep_for(500ms);
        TransactionTrace::instance().reset();
        const auto started = Clock::now();
        const auto result = must(pipeline.coordinator->coordinator_run(sync::IntegrationKind::Files));
        out.took = seconds_since(started);
        out.embedded = result.items_embedded;
        out.run_errors = result.errors;
        // The upkeep the run woke writes after it: its holds count too.
        const auto idle_by = Clock::now() + 60s;
        for (; !hold_upkeep;) {
            auto c = must(pool->acquire());
            if (must(store::fts_upkeep_idle(*c)) || Clock::now() > idle_by) break;
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);
        program.stop();
        instant.stop();
        out.program_longest_ms = program.longest_ms();
        out.program_refused = program.failures();
        out.instant_refused = instant.failures();
        out.instant_asked = instant.failures() + instant.transactions();
        out.instant_longest_refused_ms = instant.longest_refused_ms();
        out.program_error = program.first_error();
        out.instant_error = instant.first_error();
        out.transactions = TransactionTrace::instance().transactions();
        if (program.turns() != nullptr) out.gave_way = program.turns()->gave_way() - gave_way;
        out.longest = TransactionTrace::instance().longest(3);
        out.stretch = TransactionTrace::instance().longest_stretch(100ms);
    }
    return out;
}

void print(const Figures& f, const std::string& form, bool turns) {
    std::printf("  %-6s %-24s files run %6.1f s, %llu embedded | 30 s writer: longest wait %6.0f ms, %d refused | "
                "0 ms writer: %d refused of %d, longest refused %.1f s | gave way %llu times | load %s\n",
                turns ? "turns" : "plain", form.c_str(), f.took,
                static_cast<unsigned long long>(f.embedded), f.program_longest_ms, f.program_refused,
                f.instant_refused, f.instant_asked, f.instant_longest_refused_ms / 1000,
                static_cast<unsigned long long>(f.gave_way), load_average().c_str());
    if (!f.run_errors.empty()) {
        std::printf("    the run's errors: %zu, the first: %s\n", f.run_errors.size(), f.run_errors.front().c_str());
    }
    if (!f.program_error.empty()) std::printf("    the 30 s writer refused first: %s\n", f.program_error.c_str());
    if (!f.instant_error.empty()) std::printf("    the 0 ms writer refused first: %s\n", f.instant_error.c_str());
    std::printf("    %d write transactions; the lock never free for 100 ms during %.0f ms (%d transactions:", f.transactions,
                f.stretch.ms, f.stretch.transactions);
    for (std::size_t i = 0; i < std::min<std::size_t>(f.stretch.kinds.size(), 4); ++i) {
        std::printf(" %d× \"%s\"", f.stretch.kinds[i].first, f.stretch.kinds[i].second.c_str());
    }
    std::printf("); the longest transactions:\n");
    for (const auto& held : f.longest) {
        std::printf("      %7.0f ms\n", held.ms);
        for (const auto& [ms, sql] : held.slowest) std::printf("        %7.1f ms  %s\n", ms, sql.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main() {
    BenchDataDir data("lumora-files-run-writers-bench");
    TransactionTrace::instance().install();
    const std::size_t files = env_size("FILES_RUN_WRITERS_FILES", 100'000);
    const std::size_t fresh = env_size("FILES_RUN_WRITERS_NEW", 2'000);
    const std::size_t rounds = std::max<std::size_t>(env_size("FILES_RUN_WRITERS_ROUNDS", 2), 1);
    const fs::path source = template_file(files);
    if (!fs::exists(source)) {
        generate(source, files);
    } else {
        std::printf("index generated earlier: %s\n", source.c_str());
    }
    testing_support::TempDir dir("lumora-files-run-writers-bench-folder");
    const fs::path folder = dir.path() / "nuevos";
    fs::create_directories(folder);
    Texts texts(23);
    for (std::size_t i = 0; i < fresh; ++i) std::ofstream(folder / fmt::format("n{}.txt", i)) << texts.next(excerpt_chars);
    // A copy of its own for each round: the upkeep of a database file lives as long as the program.
    const auto work = [&](std::size_t round) {
        return source.parent_path() / fmt::format("work-{}-{}.db", ::getpid(), round);
    };
    std::printf("a files run of %zu new files of %zu characters beside %zu files (%zu chunks), two writers beside:\n",
                fresh, excerpt_chars, files, files * chunks_per_file);
    std::fflush(stdout);
    // FILES_RUN_WRITERS_HOLD_UPKEEP=1: each round again with the upkeep held, after the one as the program runs.
    const bool also_held = env_size("FILES_RUN_WRITERS_HOLD_UPKEEP", 0) != 0;
    const char* old_form = std::getenv("FILES_RUN_WRITERS_OLD_FORM");
    const bool also_turnless = old_form != nullptr && std::string(old_form) == "no-turn";
    std::size_t copies = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (const bool turnless : {true, false}) {
            if (turnless && !also_turnless) continue;
            store::set_background_turns_shared(!turnless);
            for (const bool held : {false, true}) {
                if (held && !also_held) continue;
                for (const bool first : {true, false}) {
                    const bool turns = first == (round % 2 == 1);
                    const fs::path file = work(copies++);
                    const std::string form =
                        std::string(held ? "upkeep held" : "as the program") + (turnless ? ", no shared turn" : "");
                    print(measure(source, file, folder, held, turns), form, turns);
                    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
                }
            }
        }
        store::set_background_turns_shared(true);
    }
    return 0;
}
