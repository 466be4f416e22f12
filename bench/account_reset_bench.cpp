// The two removals of everything a user can ask for at once, at 1M chunks, with a writer beside each that asks for
// the write lock every 200 ms with the program's own 30 s busy time-out (writer_beside.h):
//   - the account change: another account signs in and the previous one's synchronised data (13 tables and its
//     chunks) goes. Subject: the program's claim (its tables set aside in the claim's transaction, then their rows
//     and the fenced chunks in timed batches). Old form: the claim deleting the 13 tables in its own transaction,
//     the chunks fenced there and removed in timed batches after it.
//   - the account change as the sign-in commands and a run's claim make it in the program: the claim answers once its
//     transaction is in and the removal runs on the program's background removals (store/background_removals.h).
//     Subject: that, timed until the claim answers and until the removal ends. Old form: the claim removing the data
//     on the caller's thread after its transaction (the subject of the case above).
//   - the data reset ("Restablecer aplicación"). Subject: the program's reset (everything set aside and fenced in one
//     transaction) followed by the removal the next start makes (timed batches). Old form: every table emptied in
//     one transaction, the virtual tables dropped and made again.
// Subject and old form alternate in one run, each on a fresh copy of one generated index. Printed: the duration,
// the time until the state asked for shows (the tables under their names empty), the writer's longest wait and its
// refusals.
//
// The index: 100,000 mails (two chunks each) in one folder, 100,000 OneNote pages in 100 sections of one notebook,
// 200,000 Teams chat messages in 200 chats (three members each), 100,000 local files (five chunks each), 10,000
// OneDrive files, 2,000 cached Graph answers, 200 photos: 1,000,000 chunks with their vector, keyword and sign rows.
// Generated once into <build>/account-reset-data (or ACCOUNT_RESET_CACHE) and reused. ACCOUNT_RESET_SCALE divides
// every count; ACCOUNT_RESET_ROUNDS pairs of rounds (1 unless set); ACCOUNT_RESET_ONLY=account or reset;
// ACCOUNT_RESET_SUBJECT_ONLY=1 leaves the old forms out (a look at where the program's form spends its time).
#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_sqlite.h"
#include "fresh_copy.h"
#include "files/data_reset.h"
#include "core/concurrency/task_pool.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/retired_tables.h"
#include "store/schema.h"
#include "store/sqlite_vec.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "sync/m365/account_owner.h"
#include "writer_beside.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

using bench_run::env_size;
using bench_run::must;
using bench_run::seconds_since;

struct Shape {
    std::size_t mails, pages, messages, files, drive_files, cached, photos;
    static constexpr std::size_t chunks_per_mail = 2, chunks_per_file = 5, chats = 200, sections = 100;
    std::size_t chunks() const { return mails * chunks_per_mail + pages + messages + files * chunks_per_file; }
};

Shape shape_of_run() {
    const std::size_t d = std::max<std::size_t>(env_size("ACCOUNT_RESET_SCALE", 1), 1);
    return {100'000 / d, 100'000 / d, 200'000 / d, 100'000 / d, 10'000 / d, 2'000 / d, 200 / d};
}

fs::path template_file(const Shape& shape) {
    const std::string name = fmt::format("account-reset-{}-chunks.db", shape.chunks());
    if (const char* dir = std::getenv("ACCOUNT_RESET_CACHE")) return fs::path(dir) / name;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "account-reset-data" / name;
}

// The rows of every table the two removals empty, in one transaction with the large tables' indexes made after.
void fill(sqlite3* db, const Shape& shape) {
    exec(db, "PRAGMA cache_size = -1048576");
    exec(db, "BEGIN IMMEDIATE");
    std::vector<std::string> indexes;
    for (const char* table : {"unified_embeddings", "emails", "onenote_pages", "teams_messages", "files"}) {
        Statement list(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
                           "NULL");
        list.text(1, table);
        std::vector<std::string> names;
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0)));
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 1)));
        }
        for (const auto& name : names) exec(db, fmt::format("DROP INDEX \"{}\"", name));
    }
    exec(db, "INSERT INTO email_folders (id, display_name, folder_type, sync_enabled, include_in_rag) VALUES "
             "('inbox', 'Bandeja de entrada', 'inbox', 1, 1)");
    exec(db, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time, "
             "has_embeddings) VALUES ('nb-1', 'Cuaderno', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 1)");
    exec(db, "INSERT INTO teams_groups (id, display_name) VALUES ('team-1', 'Equipo')");
    exec(db, "INSERT INTO teams_channels (id, team_id, display_name) VALUES ('channel-1', 'team-1', 'General')");
    for (std::size_t s = 0; s < Shape::sections; ++s) {
        exec(db, fmt::format("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                             "last_modified_date_time) VALUES ('sec-{0}', 'nb-1', 'Sección {0}', "
                             "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                             s));
    }
    for (std::size_t c = 0; c < Shape::chats; ++c) {
        exec(db, fmt::format("INSERT INTO teams_chats (id, chat_type, topic, include_in_rag) VALUES ('chat-{0}', "
                             "'group', 'Equipo {0}', 1)",
                             c));
        for (int m = 0; m < 3; ++m) {
            exec(db, fmt::format("INSERT INTO teams_chat_members (chat_id, user_id, display_name) VALUES ('chat-{0}', "
                                 "'user-{1}', 'Persona {1}')",
                                 c, m));
        }
    }
    Statement mail(db, "INSERT INTO emails (message_id, subject, folder_id, received_datetime, body_preview, "
                       "has_embeddings) VALUES (?, ?, 'inbox', '2026-01-01T00:00:00Z', 'informe de ventas', 1)");
    Statement page(db, "INSERT INTO onenote_pages (id, section_id, notebook_id, title, created_date_time, "
                       "last_modified_date_time, has_embeddings) VALUES (?, ?, 'nb-1', ?, '2026-01-01T00:00:00Z', "
                       "'2026-01-01T00:00:00Z', 1)");
    Statement message(db, "INSERT INTO teams_messages (id, source_type, source_id, body_content, created_date_time, "
                          "has_embeddings) VALUES (?, 'chat', ?, 'hola equipo', '2026-01-01T00:00:00Z', 1)");
    Statement file(db, "INSERT INTO files (path, name, ext, folder, size_bytes, modified_at, text_excerpt, "
                       "has_embeddings) VALUES (?, ?, 'txt', '/datos', 5000, 1700000000, 'informe de ventas', 1)");
    Statement drive(db, "INSERT INTO onedrive_files (remote_id, name, remote_path, modified_at) VALUES (?, ?, ?, "
                        "'2026-01-01T00:00:00Z')");
    Statement cached(db, "INSERT INTO graph_cache (cache_key, namespace, data_json, expires_at, last_refreshed_at) "
                         "VALUES (?, 'calendar', '{\"value\":[]}', 4102444800, 1)");
    Statement photo(db, "INSERT INTO user_photos (user_id, photo_data, content_type, downloaded_at, expires_at) "
                        "VALUES (?, zeroblob(4000), 'image/jpeg', 1, 4102444800)");
    Statement chunk(db, "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                        "chunk_text, start_token, end_token, vector) VALUES (?, ?, ?, ?, ?, ?, 0, 60, ?)");
    Statement vector(db, "INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)");
    Statement words(db, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, ?, "
                        "?)");
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<float> values(384);
    std::int64_t next_id = 0;
    const auto add_chunks = [&](const std::string& content, const char* type, std::size_t item, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::int64_t id = ++next_id;
            for (auto& x : values) x = normal(rng);
            const auto blob = store::vector_to_blob(values);
            const std::string text =
                fmt::format("informe de ventas del trimestre {} presupuesto {} tema{}", id % 97, id % 13, item % 5000);
            chunk.integer(1, id).text(2, content).text(3, type).integer(4, static_cast<std::int64_t>(item + 1))
                .integer(5, static_cast<std::int64_t>(k)).text(6, text).blob(7, blob).run(db);
            vector.integer(1, id).blob(2, blob).text(3, type).run(db);
            words.integer(1, id).text(2, text).text(3, content).text(4, type).run(db);
        }
    };
    for (std::size_t m = 0; m < shape.mails; ++m) {
        const std::string id = fmt::format("mail-{}", m);
        mail.text(1, id).text(2, fmt::format("Asunto {}", m)).run(db);
        add_chunks(id, "Email", m, Shape::chunks_per_mail);
    }
    for (std::size_t p = 0; p < shape.pages; ++p) {
        const std::string id = fmt::format("page-{}", p);
        page.text(1, id).text(2, fmt::format("sec-{}", p % Shape::sections)).text(3, fmt::format("Página {}", p)).run(db);
        add_chunks(id, "OneNotePage", p, 1);
    }
    for (std::size_t t = 0; t < shape.messages; ++t) {
        const std::string id = fmt::format("message-{}", t);
        message.text(1, id).text(2, fmt::format("chat-{}", t % Shape::chats)).run(db);
        add_chunks(id, "TeamsMessage", t, 1);
    }
    for (std::size_t f = 0; f < shape.files; ++f) {
        const std::string path = fmt::format("/datos/f{}.txt", f);
        file.text(1, path).text(2, fmt::format("f{}.txt", f)).run(db);
        add_chunks(path, "LocalFile", f, Shape::chunks_per_file);
    }
    for (std::size_t f = 0; f < shape.drive_files; ++f) {
        drive.text(1, fmt::format("remote-{}", f)).text(2, fmt::format("d{}.docx", f)).text(3, fmt::format("/d{}.docx", f))
            .run(db);
    }
    for (std::size_t c = 0; c < shape.cached; ++c) cached.text(1, fmt::format("calendar:{}", c)).run(db);
    for (std::size_t p = 0; p < shape.photos; ++p) photo.text(1, fmt::format("user-{}", p)).run(db);
    for (const auto& sql : indexes) exec(db, sql);
    exec(db, "INSERT INTO m365_data_owner (id, account_id) VALUES (1, 'account-a')");
    exec(db, "COMMIT");
}

void generate(const fs::path& target, const Shape& shape) {
    fs::create_directories(target.parent_path());
    const fs::path file = fs::path(target).concat(fmt::format(".{}.part", ::getpid()));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generating %zu chunks into %s …\n", shape.chunks(), target.c_str());
    std::fflush(stdout);
    const auto started = Clock::now();
    store::DbPoolOptions options;
    options.database_file = file;
    {
        auto pool = must(store::init_database(options));
        must(store::ensure_pipeline_schema(*pool));
        must(sync::synced_data_owner(*pool));
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
    must(store::load_sqlite_vec(db, must(store::default_vec0_path())));
    fill(db, shape);
    sqlite3_close(db);
    {
        auto pool = must(store::init_database(options));
        auto c = must(pool->acquire());
        {
            auto tx = must(c->begin_immediate());
            must(store::rebuild_vector_signs(*c));
            must(tx.commit());
        }
        must(store::refresh_fts_heads(*c));
        must(c->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    must(store::prepare_search_indexes(*must(store::init_database(options))));
    fs::rename(file, target);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generated in %.0f s\n", seconds_since(started));
    std::fflush(stdout);
}

// The account tables, children before parents.
const std::vector<std::string> account_tables = {
    "emails",         "email_folders",    "teams_messages", "teams_chat_members", "teams_chats",
    "teams_channels", "teams_groups",     "onenote_pages",  "onenote_sections",   "onenote_notebooks",
    "onedrive_files", "graph_cache",      "user_photos",
};

// The claim as it was: the previous account's chunks fenced and its 13 tables emptied in the claim's transaction,
// the chunks removed in timed batches after it.
void claim_as_before(store::DbPool& pool) {
    {
        auto c = must(pool.acquire());
        auto tx = must(c->begin_immediate());
        must(store::fence_bulk_removal(*c, store::removal_account_chunks));
        for (const auto& table : account_tables) must(c->execute(fmt::format("DELETE FROM {}", table)));
        must(c->execute("DELETE FROM sync_metadata WHERE integration IN ('email', 'teams', 'onenote', 'onedrive')"));
        must(c->execute("UPDATE email_sync_status SET last_sync = NULL, is_syncing = 0"));
        must(c->execute("UPDATE m365_data_owner SET account_id = 'account-b'"));
        must(tx.commit());
    }
    must(store::finish_bulk_removal(pool, store::removal_account_chunks));
}

std::string identifier(const std::string& name) { return "\"" + name + "\""; }

// The reset as it was: the triggers and virtual tables dropped, every other table emptied, the virtual tables made
// again, all in one transaction; the schema set-up after it.
void reset_as_before(store::DbPool& pool) {
    {
        auto c = must(pool.acquire());
        must(c->execute("DROP VIEW IF EXISTS VisibleIndexedFiles"));
        must(c->execute("PRAGMA foreign_keys = OFF"));
        auto tx = must(c->begin_immediate());
        const auto names = [&](const char* sql, const char* column) {
            std::vector<std::string> out;
            for (const auto& row : must(c->fetch_all(sql))) out.push_back(must(row.get<std::string>(column)));
            return out;
        };
        for (const auto& t : names("SELECT name FROM sqlite_master WHERE type='trigger'", "name")) {
            must(c->execute("DROP TRIGGER IF EXISTS " + identifier(t)));
        }
        const auto virtual_names =
            names("SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%'", "name");
        const auto virtual_sql =
            names("SELECT sql FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%'", "sql");
        for (const auto& v : virtual_names) must(c->execute("DROP TABLE IF EXISTS " + identifier(v)));
        for (const auto& t : names("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
                                   "name")) {
            must(c->execute("DELETE FROM " + identifier(t)));
        }
        (void)c->execute("DELETE FROM sqlite_sequence");
        for (const auto& sql : virtual_sql) must(c->execute(sql));
        must(tx.commit());
        must(c->execute("PRAGMA foreign_keys = ON"));
    }
    must(store::initialize_schema(pool));
}

// The longest time between two batches' ends (their pause taken off: the batch's own writing and its wait for the
// lock) while the chunks go and while the rows set aside go, to tell which part holds the writer.
struct BatchClock {
    fs::path file;
    Clock::time_point last = Clock::now();
    double chunks_ms = 0, rows_ms = 0;
    // When the caller got its answer, for a subject whose work goes on in the background.
    Clock::time_point begun = Clock::now();
    double answered = -1;

    store::BatchPacing pacing() {
        store::BatchPacing p;
        p.after_batch = [this] {
            const auto now = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - last).count() -
                              static_cast<double>(store::BatchPacing{}.pause.count());
            last = now;
            // Still the chunks while a fenced removal is recorded.
            sqlite3* db = nullptr;
            sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* stmt = nullptr;
            bool chunks = false;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM pending_bulk_removals", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                chunks = sqlite3_column_int(stmt, 0) > 0;
            }
            sqlite3_finalize(stmt);
            sqlite3_close(db);
            (chunks ? chunks_ms : rows_ms) = std::max(chunks ? chunks_ms : rows_ms, ms);
        };
        return p;
    }
};

// The program's reset, then the removal its next start makes.
void reset_now(store::DbPool& pool, BatchClock& clock) {
    must(files::reset_database(pool, nullptr));
    (void)store::finish_pending_bulk_removals(pool, clock.pacing());
    must(store::remove_retired_tables(pool, clock.pacing()));
}

// The claim `claim` makes with the program's background removals: timed until it answers, then until the removal
// ends.
void claim_in_background(store::DbPool& pool, BatchClock& clock,
                         const std::function<void(store::BackgroundRemovals&)>& claim) {
    core::TaskPool executor(1);
    store::BackgroundRemovals removals(std::shared_ptr<store::DbPool>(&pool, [](store::DbPool*) {}), executor,
                                       core::CancellationToken(), {}, clock.pacing());
    claim(removals);
    clock.answered = seconds_since(clock.begun);
    if (!removals.wait_idle(Clock::now() + std::chrono::hours(1))) std::exit(1);
}

struct Case {
    std::string name, what;
    std::function<void(store::DbPool&, BatchClock&)> subject;
    std::function<void(store::DbPool&)> old_form;
    // The table whose emptiness under its name is the state the user asked for.
    std::string shown_empty;
    std::string subject_form = "program (set aside + timed batches)", old_form_name = "earlier form (one transaction)";
};

constexpr const char* background_form = "program (background removal)";
constexpr const char* caller_form = "earlier (removal on caller's thread)";

std::vector<Case> cases() {
    return {
        {"account", "account change (13 tables, chunks)",
         [](store::DbPool& pool, BatchClock& clock) { must(sync::claim_synced_data(pool, "account-b", clock.pacing())); },
         claim_as_before, "emails"},
        {"sign-in", "sign-in's claim (removal in the background)",
         [](store::DbPool& pool, BatchClock& clock) {
             claim_in_background(pool, clock, [&](store::BackgroundRemovals& removals) {
                 must(sync::claim_synced_data(pool, &removals, "account-b"));
             });
         },
         [](store::DbPool& pool) { must(sync::claim_synced_data(pool, "account-b")); }, "emails", background_form,
         caller_form},
        {"run-claim", "a run's claim (removal in the background)",
         [](store::DbPool& pool, BatchClock& clock) {
             claim_in_background(pool, clock, [&](store::BackgroundRemovals& removals) {
                 must(sync::claim_synced_data_for_run(pool, "account-b", sync::owner_epoch(), &removals));
             });
         },
         [](store::DbPool& pool) { must(sync::claim_synced_data_for_run(pool, "account-b", sync::owner_epoch())); },
         "emails", background_form, caller_form},
        {"reset", "data reset (every table, then the next start's removal)", reset_now, reset_as_before,
         "teams_messages"},
    };
}

// Drops `file`'s pages from the dirty list (a fresh copy's gigabytes would otherwise be written back while the
// writer measured runs).
void write_back(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
}

struct Figures {
    std::string name, form;
    double took = 0, shown = -1, longest_ms = 0, chunk_batch_ms = -1, row_batch_ms = -1, answered = -1;
    int refused = 0, written = 0;
};

Figures measure(const Case& c, bool subject, const fs::path& source, const fs::path& work) {
    auto last_upkeep = replace_with_copy(source, work);
    write_back(work);
    read_through(work);
    store::DbPoolOptions options;
    options.database_file = work;
    Figures out{c.name, subject ? c.subject_form : c.old_form_name};
    {
        auto pool = must(store::open_database(options));
        last_upkeep.reset();
        WriterBeside writer(work);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The moment the emptied table shows empty, read beside the removal on a plain connection.
        std::atomic<bool> done = false;
        std::atomic<double> shown = -1;
        const auto started = Clock::now();
        std::thread watcher([&] {
            sqlite3* db = nullptr;
            sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_busy_timeout(db, 30'000);
            const std::string sql = fmt::format("SELECT EXISTS (SELECT 1 FROM {})", c.shown_empty);
            while (!done && shown < 0) {
                sqlite3_stmt* stmt = nullptr;
                if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 0) {
                    shown = seconds_since(started);
                }
                sqlite3_finalize(stmt);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sqlite3_close(db);
        });
        BatchClock clock{work};
        if (subject) {
            c.subject(*pool, clock);
            out.chunk_batch_ms = clock.chunks_ms;
            out.row_batch_ms = clock.rows_ms;
            out.answered = clock.answered;
        } else {
            c.old_form(*pool);
        }
        out.took = seconds_since(started);
        done = true;
        watcher.join();
        // Done before the watcher's first look: the state shows when the work ends.
        out.shown = shown < 0 ? out.took : shown.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        writer.stop();
        out.longest_ms = writer.longest_ms();
        out.refused = writer.failures();
        out.written = writer.transactions();
    }
    return out;
}

void print(const Figures& f) {
    std::printf("  %-8s %-37s %7.1f s, shown empty after %6.2f s | 30 s writer: longest wait %7.0f ms, %d refused, "
                "%d written",
                f.name.c_str(), f.form.c_str(), f.took, f.shown, f.longest_ms, f.refused, f.written);
    if (f.answered >= 0) std::printf(" | answered after %.2f s", f.answered);
    if (f.chunk_batch_ms >= 0) {
        std::printf(" | longest batch: chunks %.0f ms, rows set aside %.0f ms", f.chunk_batch_ms, f.row_batch_ms);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void BM_AccountChangeAndReset(benchmark::State& state) {
    const Shape shape = shape_of_run();
    const fs::path source = template_file(shape);
    if (!fs::exists(source)) {
        generate(source, shape);
    } else {
        std::printf("index generated earlier: %s\n", source.c_str());
    }
    const fs::path work = source.parent_path() / fmt::format("work-{}.db", ::getpid());
    const std::string only = std::getenv("ACCOUNT_RESET_ONLY") ? std::getenv("ACCOUNT_RESET_ONLY") : "";
    const std::size_t rounds = std::max<std::size_t>(env_size("ACCOUNT_RESET_ROUNDS", 1), 1);
    const bool subject_only = env_size("ACCOUNT_RESET_SUBJECT_ONLY", 0) != 0;
    std::vector<Figures> table;
    for (auto _ : state) {
        std::printf("at %zu chunks (%zu mails, %zu pages, %zu Teams messages, %zu files), a writer beside each:\n",
                    shape.chunks(), shape.mails, shape.pages, shape.messages, shape.files);
        for (const auto& c : cases()) {
            if (!only.empty() && only != c.name) continue;
            for (std::size_t round = 0; round < rounds; ++round) {
                for (const bool subject : {false, true}) {
                    if (!subject && subject_only) continue;
                    table.push_back(measure(c, subject, source, work));
                    print(table.back());
                }
            }
        }
        std::printf("\nthe whole table:\n");
        for (const auto& figures : table) print(figures);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work.string() + suffix);
}

}  // namespace

BENCHMARK(BM_AccountChangeAndReset)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-account-reset-bench");
    return run_registered_benchmarks(argc, argv);
}
