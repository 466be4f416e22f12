// Every bulk writer a user can start, at 1M chunks, each with two writers beside it: one with the program's 30 s
// busy time-out and one that does not wait at all, each asking for the write lock every 200 ms. Subject: the
// program's own call. Reference, where one exists: the earlier form of the same work (every row in one transaction,
// or, for the settings' per-item removals, 500 items a transaction). They alternate in one run, each on a fresh copy
// of one generated index; the figures are the duration, the 30 s writer's longest wait and refusals, and the 0 ms
// writer's refusals and longest refused stretch.
//
// The index: 100,000 mails (two chunks each), 100,000 OneNote pages of one notebook (one chunk each), 200,000 Teams
// chat messages (one chunk each), 100,000 local files (five chunks each): 1,000,000 chunks with their vector,
// keyword and sign rows. It is generated once into <build>/bulk-removal-data (or BULK_REMOVAL_CACHE) under a name
// of this process's own and renamed when whole (with its ranking heads built and the start-up preparation run once),
// then reused by later runs. BULK_REMOVAL_SCALE divides every count
// (a quick look at a smaller index). BULK_REMOVAL_ONLY (names joined by commas, as printed in the first column)
// picks a subset; BULK_REMOVAL_ROUNDS pairs of rounds each (1 unless set); BULK_REMOVAL_CHECK=1 checks each copy
// whole after its writer (SQLite's and the keyword tables' own checks, the search tables against the chunks);
// BULK_REMOVAL_OLD_FORM=no-turn measures, in place of each reference, the program as it was before its writers took
// turns: the background writers each only pausing after their own commits, and no writer giving way to one that
// waits (the writers beside then use SQLite's own busy handler too).
// BULK_REMOVAL_TRACE=1 prints, under each line, the longest write transaction of the connection the writer works
// on and its slowest statements; BULK_REMOVAL_HOLD_UPKEEP=1 keeps the ranking heads' background upkeep from writing
// meanwhile (what the writers beside then wait for is the bulk writer's alone).
//
// The start-up preparation has no earlier form: it runs alone, cold (the copy's pages dropped from the page cache
// after every connection closed, as after a reboot) and warm.
#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_sqlite.h"
#include "fresh_copy.h"
#include "writer_beside.h"
#include "files/index_clearing.h"
#include "mail/mail_embedding_runs.h"
#include "store/background_turn.h"
#include "store/bulk_removal.h"
#include "store/cjk_grams.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/sqlite_vec.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "support/database_integrity.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/onenote_provider.h"
#include "sync/m365/teams_provider.h"
#include "autosync/integration_switch.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

using bench_run::env_size;
using bench_run::must;
using bench_run::seconds_since;

struct Scale {
    std::size_t mails, pages, messages, files;
    static constexpr std::size_t chunks_per_mail = 2, chunks_per_file = 5, chats = 200, sections = 100;
    std::size_t chunks() const { return mails * chunks_per_mail + pages + messages + files * chunks_per_file; }
};

Scale scale_of_run() {
    const std::size_t divisor = std::max<std::size_t>(env_size("BULK_REMOVAL_SCALE", 1), 1);
    return {100'000 / divisor, 100'000 / divisor, 200'000 / divisor, 100'000 / divisor};
}

fs::path template_file(const Scale& scale) {
    const std::string name = fmt::format("bulk-removal-{}-chunks.db", scale.chunks());
    if (const char* dir = std::getenv("BULK_REMOVAL_CACHE")) return fs::path(dir) / name;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bulk-removal-data" / name;
}

// The indexes of `tables`, dropped before a bulk fill and made again after it (one sort each instead of a b-tree
// insert a row).
std::vector<std::string> drop_indexes(sqlite3* db, const std::vector<std::string>& tables) {
    std::vector<std::string> made;
    for (const auto& table : tables) {
        Statement list(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
                           "NULL");
        list.text(1, table);
        std::vector<std::string> names;
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0)));
            made.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 1)));
        }
        for (const auto& name : names) exec(db, fmt::format("DROP INDEX \"{}\"", name));
    }
    return made;
}

// Every item row, chunk row, vector row and keyword row in one transaction, the indexes made after.
void fill_rows(sqlite3* db, const Scale& scale) {
    exec(db, "PRAGMA cache_size = -1048576");
    exec(db, "BEGIN IMMEDIATE");
    const auto indexes = drop_indexes(db, {"unified_embeddings", "emails", "onenote_pages", "teams_messages", "files"});
    exec(db, "INSERT INTO email_folders (id, display_name, folder_type, sync_enabled, include_in_rag) VALUES "
             "('inbox', 'Bandeja de entrada', 'inbox', 1, 1)");
    exec(db, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time, "
             "has_embeddings) VALUES ('nb-1', 'Cuaderno', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 1)");
    for (std::size_t s = 0; s < Scale::sections; ++s) {
        exec(db, fmt::format("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                             "last_modified_date_time) VALUES ('sec-{0}', 'nb-1', 'Sección {0}', "
                             "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                             s));
    }
    for (std::size_t c = 0; c < Scale::chats; ++c) {
        exec(db, fmt::format("INSERT INTO teams_chats (id, chat_type, topic, include_in_rag) VALUES ('chat-{0}', "
                             "'group', 'Equipo {0}', 1)",
                             c));
    }
    Statement mail(db, "INSERT INTO emails (message_id, subject, folder_id, received_datetime, has_embeddings) VALUES "
                       "(?, ?, 'inbox', '2026-01-01T00:00:00Z', 1)");
    Statement page(db, "INSERT INTO onenote_pages (id, section_id, notebook_id, title, created_date_time, "
                       "last_modified_date_time, has_embeddings) VALUES (?, ?, 'nb-1', ?, '2026-01-01T00:00:00Z', "
                       "'2026-01-01T00:00:00Z', 1)");
    Statement message(db, "INSERT INTO teams_messages (id, source_type, source_id, body_content, created_date_time, "
                          "has_embeddings) VALUES (?, 'chat', ?, ?, '2026-01-01T00:00:00Z', 1)");
    Statement file(db, "INSERT INTO files (path, name, ext, folder, size_bytes, modified_at, text_excerpt, "
                       "has_embeddings) VALUES (?, ?, 'txt', '/datos', 5000, 1700000000, ?, 1)");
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
            chunk.integer(1, id).text(2, content).text(3, type).integer(4, static_cast<std::int64_t>(item))
                .integer(5, static_cast<std::int64_t>(k)).text(6, text).blob(7, blob).run(db);
            vector.integer(1, id).blob(2, blob).text(3, type).run(db);
            words.integer(1, id).text(2, text).text(3, content).text(4, type).run(db);
        }
    };
    for (std::size_t m = 0; m < scale.mails; ++m) {
        const std::string id = fmt::format("mail-{}", m);
        mail.text(1, id).text(2, fmt::format("Asunto {}", m)).run(db);
        add_chunks(id, "Email", m, Scale::chunks_per_mail);
    }
    for (std::size_t p = 0; p < scale.pages; ++p) {
        const std::string id = fmt::format("page-{}", p);
        page.text(1, id).text(2, fmt::format("sec-{}", p % Scale::sections)).text(3, fmt::format("Página {}", p)).run(db);
        add_chunks(id, "OneNotePage", p, 1);
    }
    for (std::size_t t = 0; t < scale.messages; ++t) {
        const std::string id = fmt::format("message-{}", t);
        message.text(1, id).text(2, fmt::format("chat-{}", t % Scale::chats)).text(3, "hola equipo").run(db);
        add_chunks(id, "TeamsMessage", t, 1);
    }
    for (std::size_t f = 0; f < scale.files; ++f) {
        const std::string path = fmt::format("/datos/f{}.txt", f);
        file.text(1, path).text(2, fmt::format("f{}.txt", f)).text(3, "informe de ventas").run(db);
        add_chunks(path, "LocalFile", f, Scale::chunks_per_file);
    }
    for (const auto& sql : indexes) exec(db, sql);
    exec(db, "CREATE TABLE IF NOT EXISTS bench_writer (at INTEGER)");
    exec(db, "COMMIT");
}

// Written under a name of this process's own and renamed when whole, so a run beside this one never copies half a
// file. After the fill the program's own preparation runs once, as the first start after an indexing would, so
// the one-time migrations are behind every copy.
void generate(const fs::path& target, const Scale& scale) {
    fs::create_directories(target.parent_path());
    const fs::path file = fs::path(target).concat(fmt::format(".{}.part", ::getpid()));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generating %zu chunks into %s …\n", scale.chunks(), target.c_str());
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
    fill_rows(db, scale);
    exec(db, "INSERT INTO m365_data_owner (id, account_id) VALUES (1, 'account-a')");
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
        // The ranking heads of the common words, as the program's upkeep builds them once after an indexing: a
        // copy without them would build them beside the writer measured.
        const auto heads_started = Clock::now();
        must(store::refresh_fts_heads(*c));
        std::printf("  ranking heads built in %.0f s\n", seconds_since(heads_started));
        must(c->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::rename(file, target);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::printf("generated in %.0f s\n", seconds_since(started));
    std::fflush(stdout);
}

// The earlier form of a source's removal: its chunks with their vector, sign, gram and keyword rows, then
// `statements`, all in one transaction.
void remove_in_one_transaction(store::DbPool& pool, const std::vector<std::string>& types,
                               const std::vector<std::string>& statements) {
    auto c = must(pool.acquire());
    auto tx = must(c->begin_immediate());
    for (const auto& type : types) {
        const std::array<store::Param, 1> param{type};
        must(c->execute("DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings "
                        "WHERE source_type = ?)",
                        param));
        must(c->execute(store::delete_signs_of_type_sql, param));
        must(c->execute(store::delete_cjk_grams_of_type_sql, param));
        must(c->execute("DELETE FROM unified_embeddings WHERE source_type = ?", param));
        must(store::note_fts_rows_of_type(*c, type, store::FtsRowChange::Removed));
        must(c->execute("DELETE FROM unified_chunks_fts WHERE source_type = ?", param));
    }
    for (const auto& statement : statements) must(c->execute(statement));
    must(tx.commit());
}

// The earlier form of the settings' per-item removals: 500 items with their chunks a transaction, then a pause.
void remove_items_by_count(store::DbPool& pool, const std::string& pick, const std::string& param,
                           const std::string& remove, const std::string& type) {
    auto c = must(pool.acquire());
    const std::array<store::Param, 1> params{param};
    for (;;) {
        auto tx = must(c->begin_immediate());
        const auto picked = must(store::remove_content_batch(*c, pick, params, remove, type, 500));
        must(tx.commit());
        if (picked < 500) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
}

const std::vector<std::string> m365_types = {"Email", "TeamsMessage", "TeamsChat", "OneNotePage", "OneDriveFile"};

struct BulkWriter {
    std::string name;
    std::string what;
    std::function<void(store::DbPool&)> subject;
    std::function<void(store::DbPool&)> reference;  // empty: none
    std::string subject_form = "program (timed batches + pause)";
    std::string reference_form = "one transaction (earlier form)";
    // The reference is the subject with the background writers not taking turns.
    bool turnless_reference = false;
};

std::vector<BulkWriter> bulk_writers() {
    std::vector<BulkWriter> writers;
    const auto switched_off = [&](std::string name, std::string what, std::string_view removal,
                                  std::vector<std::string> types, std::vector<std::string> statements) {
        writers.push_back({std::move(name), std::move(what),
                           [removal](store::DbPool& pool) {
                               if (!autosync::remove_integration_data(pool, removal)) std::exit(1);
                           },
                           [types, statements](store::DbPool& pool) { remove_in_one_transaction(pool, types, statements); }});
    };
    switched_off("outlook", "Outlook switched off", store::removal_outlook, {"Email"},
                 {"DELETE FROM emails", "DELETE FROM email_folders"});
    switched_off("teams", "Teams switched off", store::removal_teams, {"TeamsMessage", "TeamsChat"},
                 {"DELETE FROM teams_messages", "UPDATE teams_chats SET include_in_rag = 0"});
    switched_off("onenote", "OneNote switched off", store::removal_onenote, {"OneNotePage"},
                 {"DELETE FROM onenote_pages", "DELETE FROM onenote_sections"});
    writers.push_back({"account", "account change (the claim)",
                       [](store::DbPool& pool) { must(sync::claim_synced_data(pool, "account-b")); },
                       [](store::DbPool& pool) {
                           remove_in_one_transaction(
                               pool, m365_types,
                               {"DELETE FROM emails", "DELETE FROM email_folders", "DELETE FROM teams_messages",
                                "DELETE FROM teams_chat_members", "DELETE FROM teams_chats", "DELETE FROM onenote_pages",
                                "DELETE FROM onenote_sections", "DELETE FROM onenote_notebooks",
                                "UPDATE m365_data_owner SET account_id = 'account-b'"});
                       }});
    writers.push_back({"files", "files index cleared",
                       [](store::DbPool& pool) { must(files::delete_indexed_files(pool)); },
                       [](store::DbPool& pool) {
                           remove_in_one_transaction(pool, {"LocalFile", "OneDriveFile"}, {"DELETE FROM files"});
                       }});
    writers.push_back({"embeddings", "every embedding deleted",
                       [](store::DbPool& pool) { must(files::delete_all_embeddings(pool)); },
                       [](store::DbPool& pool) {
                           std::vector<std::string> types;
                           for (auto type : store::all_source_types) types.emplace_back(store::source_type_name(type));
                           remove_in_one_transaction(
                               pool, types,
                               {"UPDATE files SET has_embeddings = 0, needs_embedding = 1",
                                "UPDATE emails SET has_embeddings = 0", "UPDATE onenote_pages SET has_embeddings = 0",
                                "UPDATE teams_messages SET has_embeddings = 0"});
                       }});
    writers.push_back({"notebook", "OneNote notebook taken out",
                       [](store::DbPool& pool) { must(sync::take_out_notebooks(pool, {"nb-1"})); },
                       [](store::DbPool& pool) {
                           remove_items_by_count(pool, "SELECT id FROM onenote_pages WHERE notebook_id = ?", "nb-1",
                                                 "DELETE FROM onenote_pages WHERE id = ? AND notebook_id = ?",
                                                 "OneNotePage");
                       },
                       "program (timed batches + pause)", "500 pages a transaction + pause"});
    writers.push_back({"chats", "Teams chats taken out",
                       [](store::DbPool& pool) { must(sync::take_out_teams_kind(pool, false)); },
                       [](store::DbPool& pool) {
                           remove_items_by_count(pool, "SELECT id FROM teams_messages WHERE source_type = ?", "chat",
                                                 "DELETE FROM teams_messages WHERE id = ? AND source_type = ?",
                                                 "TeamsMessage");
                       },
                       "program (timed batches + pause)", "500 messages a transaction + pause"});
    writers.push_back({"inbox", "Inbox switched off (mail settings)",
                       [](store::DbPool& pool) { must(sync::take_out_mail_folder_types(pool, {"inbox"})); },
                       [](store::DbPool& pool) {
                           remove_items_by_count(pool, "SELECT message_id FROM emails WHERE folder_id = ?", "inbox",
                                                 "DELETE FROM emails WHERE message_id = ? AND folder_id = ?", "Email");
                       },
                       "program (timed batches + pause)", "500 mails a transaction + pause"});
    writers.push_back({"mail-embeddings", "mail embeddings regenerated (removal)",
                       [](store::DbPool& pool) { must(mail::delete_all_email_embeddings(pool)); },
                       [](store::DbPool& pool) {
                           remove_in_one_transaction(pool, {"Email"}, {"UPDATE emails SET has_embeddings = 0"});
                       }});
    // What a bulk removal of more than 50,000 chunks leaves the ranking heads' upkeep: every head dropped, then the
    // heads of the common words built again, each word's in a transaction of its own.
    writers.push_back({"heads", "ranking heads dropped and built again (upkeep)",
                       [](store::DbPool& pool) {
                           {
                               auto c = must(pool.acquire());
                               auto tx = must(c->begin_immediate());
                               must(c->execute("DELETE FROM unified_chunks_head_terms"));
                               must(c->execute("UPDATE unified_chunks_heads_state SET scanned = NULL"));
                               must(tx.commit());
                               store::request_fts_upkeep(*c);
                           }
                           const auto until = Clock::now() + std::chrono::minutes(30);
                           for (;;) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(500));
                               auto c = must(pool.acquire());
                               if (must(store::fts_upkeep_idle(*c)) || Clock::now() > until) break;
                           }
                       },
                       {},
                       "program (background upkeep)"});
    // The earlier form of the pacing: the same calls, every background writer pausing on its own.
    if (const char* old_form = std::getenv("BULK_REMOVAL_OLD_FORM"); old_form != nullptr && std::string(old_form) == "no-turn") {
        for (auto& writer : writers) {
            writer.reference = writer.subject;
            writer.reference_form = "program, no turns (earlier)";
            writer.subject_form = "program, background turn";
            writer.turnless_reference = true;
        }
    }
    for (const char* name : {"startup-cold", "startup-warm"}) {
        writers.push_back({name, std::string("start-up preparation, ") + (name[8] == 'c' ? "cold" : "warm"),
                           [](store::DbPool& pool) { must(store::prepare_search_indexes(pool)); },
                           {},
                           "program (alone, no earlier form)"});
    }
    return writers;
}

// Writes `file`'s pages back to the disk; with `evict`, drops them from the page cache too, as a reboot would. A
// fresh copy's gigabytes left dirty would be written back while the writer measured runs, stalling its own writes.
void write_back(const fs::path& file, bool evict) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    if (evict) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// With BULK_REMOVAL_TRACE=1: the statements and write transactions of the connection the writer works on, to find
// what holds the lock. SQLite reports each statement's time when it ends; a transaction is counted from its BEGIN's
// end to its log frames written at COMMIT (SQLite's commit hook for the log) or to its ROLLBACK's end.
class StatementTrace {
public:
    // Traces `pool`'s connection, which this thread's next borrow gets again (the only one idle).
    void attach(store::DbPool& pool) {
        auto c = must(pool.acquire());
        db_ = c->handle();
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &StatementTrace::on_profile, this);
        sqlite3_wal_hook(db_, &StatementTrace::on_commit, this);
    }
    void detach() {
        if (db_ != nullptr) {
            sqlite3_trace_v2(db_, 0, nullptr, nullptr);
            sqlite3_wal_autocheckpoint(db_, 1000);
        }
        db_ = nullptr;
    }
    std::string summary() const {
        std::string out = fmt::format("      longest transaction {:.0f} ms ({} transactions, {} over 1 s)", longest_ms_,
                                      transactions_, over_second_);
        for (const auto& [ms, sql] : slowest_) out += fmt::format("\n        {:7.0f} ms  {}", ms, sql);
        return out;
    }

private:
    // Called once a commit's log frames are written and the lock is let go, before the checkpoint: the default
    // hook's own work (a passive checkpoint past 1,000 frames) is done here.
    static int on_commit(void* self, sqlite3* db, const char* name, int frames) {
        static_cast<StatementTrace*>(self)->committed_ = Clock::now();
        if (frames >= 1000) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    static int on_profile(unsigned, void* self, void* statement, void* nanoseconds) {
        auto& trace = *static_cast<StatementTrace*>(self);
        const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const std::string sql = text != nullptr ? std::string(text).substr(0, 140) : std::string();
        const auto now = Clock::now();
        if (sql.starts_with("BEGIN")) {
            trace.began_ = now;
        } else if ((sql.starts_with("COMMIT") || sql.starts_with("ROLLBACK")) && trace.began_) {
            // Up to the commit's log frames written (the checkpoint that may follow runs after the lock is let
            // go); a rollback holds it to its end.
            const auto let_go = trace.committed_ && *trace.committed_ > *trace.began_ ? *trace.committed_ : now;
            const double held = std::chrono::duration<double, std::milli>(let_go - *trace.began_).count();
            trace.longest_ms_ = std::max(trace.longest_ms_, held);
            ++trace.transactions_;
            if (held > 1000) ++trace.over_second_;
            trace.began_.reset();
        }
        if (ms >= 100) {
            trace.slowest_.emplace_back(ms, sql);
            std::ranges::sort(trace.slowest_, std::greater<>());
            if (trace.slowest_.size() > 5) trace.slowest_.pop_back();
        }
        return 0;
    }
    sqlite3* db_ = nullptr;
    std::optional<Clock::time_point> began_, committed_;
    double longest_ms_ = 0;
    int transactions_ = 0, over_second_ = 0;
    std::vector<std::pair<double, std::string>> slowest_;
};

struct Figures {
    std::string writer, form;
    double took = 0, program_longest_ms = 0, instant_longest_refused_s = 0;
    int program_refused = 0, instant_refused = 0, instant_asked = 0;
    std::string whole;
    std::string trace;
};

Figures measure(const BulkWriter& writer, bool subject, const fs::path& source, const fs::path& work) {
    auto last_upkeep = replace_with_copy(source, work);
    write_back(work, writer.name == "startup-cold");
    store::DbPoolOptions options;
    options.database_file = work;
    Figures out;
    out.writer = writer.name;
    out.form = subject ? writer.subject_form : writer.reference_form;
    // Until the figures are read: the heads' upkeep the writer woke goes on meanwhile.
    // The earlier program: its background writers did not take turns, nor did its writers give way to one that
    // waited (SQLite's own busy handler).
    const bool earlier_program = !subject && writer.turnless_reference;
    if (earlier_program) {
        store::set_background_turns_shared(false);
        store::WriteTurns::set_enabled(false);
    }
    {
        auto pool = must(store::open_database(options));
        last_upkeep.reset();
        const auto writer_form = earlier_program ? WriterForm::Plain : WriterForm::Program;
        WriterBeside program(work, std::chrono::seconds(30), writer_form);
        WriterBeside instant(work, std::chrono::milliseconds(0), writer_form);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        StatementTrace trace;
        if (env_size("BULK_REMOVAL_TRACE", 0) != 0) trace.attach(*pool);
        // With BULK_REMOVAL_HOLD_UPKEEP=1 the ranking heads' background upkeep does not write meanwhile: what the
        // writers beside then wait for is the bulk writer's alone.
        std::shared_ptr<store::DbPool> holder_pool;
        std::optional<store::PooledConnection> holder;
        std::optional<store::FtsUpkeepHold> upkeep_hold;
        if (env_size("BULK_REMOVAL_HOLD_UPKEEP", 0) != 0) {
            holder_pool = must(store::DbPool::open(options));
            holder.emplace(must(holder_pool->acquire()));
            upkeep_hold.emplace(**holder);
        }
        const auto started = Clock::now();
        (subject ? writer.subject : writer.reference)(*pool);
        out.took = seconds_since(started);
        trace.detach();
        upkeep_hold.reset();
        holder.reset();
        if (env_size("BULK_REMOVAL_TRACE", 0) != 0) out.trace = trace.summary();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        program.stop();
        instant.stop();
        out.program_longest_ms = program.longest_ms();
        out.program_refused = program.failures();
        out.instant_refused = instant.failures();
        out.instant_asked = instant.failures() + instant.transactions();
        out.instant_longest_refused_s = instant.longest_refused_ms() / 1000;
    }
    store::set_background_turns_shared(true);
    store::WriteTurns::set_enabled(true);
    if (env_size("BULK_REMOVAL_CHECK", 0) != 0) {
        auto checker = must(store::DbPool::open(options));
        auto c = must(checker->acquire());
        const auto faults = must(testing_support::database_faults(*c));
        out.whole = faults.empty() ? "database whole" : "DATABASE DAMAGED: " + faults.front();
    }
    return out;
}

void print(const Figures& f) {
    std::printf("  %-16s %-36s %7.1f s | 30 s writer: longest wait %7.0f ms, %d refused | 0 ms writer: %d refused of "
                "%d, longest refused %.1f s%s%s\n",
                f.writer.c_str(), f.form.c_str(), f.took, f.program_longest_ms, f.program_refused, f.instant_refused,
                f.instant_asked, f.instant_longest_refused_s, f.whole.empty() ? "" : " | ", f.whole.c_str());
    if (!f.trace.empty()) std::printf("%s\n", f.trace.c_str());
    std::fflush(stdout);
}

std::set<std::string> chosen_names() {
    std::set<std::string> names;
    if (const char* only = std::getenv("BULK_REMOVAL_ONLY")) {
        std::stringstream list(only);
        for (std::string name; std::getline(list, name, ',');) {
            if (!name.empty()) names.insert(name);
        }
    }
    return names;
}

void BM_BulkWriters(benchmark::State& state) {
    const Scale scale = scale_of_run();
    const fs::path source = template_file(scale);
    if (!fs::exists(source)) {
        generate(source, scale);
    } else {
        std::printf("index generated earlier: %s\n", source.c_str());
    }
    // The copy worked on is this run's own: two runs side by side on one file would each replace the other's.
    const fs::path work = source.parent_path() / fmt::format("work-{}.db", ::getpid());
    const auto names = chosen_names();
    const std::size_t rounds = std::max<std::size_t>(env_size("BULK_REMOVAL_ROUNDS", 1), 1);
    std::vector<Figures> table;
    for (auto _ : state) {
        std::printf("bulk writers at %zu chunks (%zu mails, %zu pages, %zu Teams messages, %zu files), two writers "
                    "beside each:\n",
                    scale.chunks(), scale.mails, scale.pages, scale.messages, scale.files);
        for (const auto& writer : bulk_writers()) {
            if (!names.empty() && !names.contains(writer.name)) continue;
            for (std::size_t round = 0; round < rounds; ++round) {
                for (const bool subject : {false, true}) {
                    if (!subject && !writer.reference) continue;
                    table.push_back(measure(writer, subject, source, work));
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

BENCHMARK(BM_BulkWriters)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-bulk-removal-bench");
    return run_registered_benchmarks(argc, argv);
}
