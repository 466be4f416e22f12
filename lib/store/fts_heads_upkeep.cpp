// The background upkeep of the heads (store/fts_heads.h): the notes applied, the heads of the common words built
// and deepened, one write transaction at a time; and the head tables' set-up.
#include "store/fts_heads_parts.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "log/logger.h"
#include "store/background_turn.h"
#include "store/db_error.h"
#include "store/id_list.h"

namespace lumora::store {

using namespace fts_heads_detail;

namespace {

// The change triggers of an earlier version, dropped at set-up.
constexpr const char* old_trigger_names[] = {"unified_chunks_changes_insert", "unified_chunks_changes_delete",
                                             "unified_chunks_changes_update"};

// Every row's length and source type, read once for the heads a round builds while the index stays as it was
// read (two ordered passes over the table, where each word's own look-up read them again per word).
struct RowFacts {
    std::vector<std::uint8_t> structure;  // the index's structure record when read
    std::vector<std::int64_t> ids;        // ascending
    std::vector<std::int64_t> lengths;
    std::vector<std::uint16_t> types;     // indexes into type_names
    std::vector<std::string> type_names;

    // Whether these are still the index's rows (no write since they were read).
    core::Result<bool> current(Connection& c) const {
        return !ids.empty() && TRY(structure_record(c)) == structure;
    }

    core::Result<void> read(Connection& c) {
        *this = RowFacts{};
        structure = TRY(structure_record(c));
        TRY(c.for_each("SELECT id, sz FROM unified_chunks_fts_docsize ORDER BY id", {}, [&](const RowView& row) {
            ids.push_back(row.int64(0));
            lengths.push_back(detail::record_total(row.blob(1)));
            return true;
        }));
        types.assign(ids.size(), 0);
        type_names.push_back(std::string());
        std::unordered_map<std::string, std::uint16_t> known{{std::string(), 0}};
        std::size_t next = 0;
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content ORDER BY id", {}, [&](const RowView& row) {
            const std::int64_t id = row.int64(0);
            while (next < ids.size() && ids[next] < id) ++next;
            if (next >= ids.size()) return false;
            if (ids[next] != id || row.is_null(1)) return true;
            const std::string type(row.text(1));
            auto [at, added] = known.try_emplace(type, static_cast<std::uint16_t>(type_names.size()));
            if (added) type_names.push_back(type);
            types[next] = at->second;
            return true;
        }));
        return {};
    }
};

// The rows holding the indexed token `term`, with its count in each, their lengths and source types, as
// detail::phrase_pass gives them for one phrase. Read from the token's postings: written as a query the token
// would be stemmed again, and a stem is not always its own stem. (temp.unified_chunks_instances, made by
// ensure_vocab.) With `facts` current, the lengths and types are taken from them.
core::Result<detail::PhrasePass> token_pass(Connection& c, const std::string& term, const RowFacts* facts = nullptr);

core::Result<detail::PhrasePass> token_pass(Connection& c, const std::string& term, const RowFacts* facts) {
    detail::PhrasePass pass;
    pass.phrases = 1;
    std::tie(pass.total_rows, pass.total_tokens) = TRY(table_totals(c));
    // The instances come in row order: counted here rather than grouped by the database.
    bool ordered = true;
    TRY(c.for_each("SELECT doc FROM temp.unified_chunks_instances WHERE term = ?", std::array<Param, 1>{term},
                   [&](const RowView& row) {
                       const std::int64_t doc = row.int64(0);
                       if (!pass.ids.empty() && pass.ids.back() == doc) {
                           ++pass.counts.back();
                       } else {
                           ordered = ordered && (pass.ids.empty() || pass.ids.back() < doc);
                           pass.ids.push_back(doc);
                           pass.counts.push_back(1);
                       }
                       return true;
                   }));
    if (!ordered) {
        return core::fail(core::Error(DbErrorCode::Sql, "the full-text index listed a word's rows out of order"));
    }
    pass.types.assign(pass.ids.size(), std::string());
    if (pass.ids.empty()) return pass;
    if (facts != nullptr) {
        pass.lengths.assign(pass.ids.size(), 0);
        std::size_t next = 0;
        for (std::size_t r = 0; r < pass.ids.size(); ++r) {
            const auto at = std::lower_bound(facts->ids.begin() + static_cast<std::ptrdiff_t>(next), facts->ids.end(),
                                             pass.ids[r]);
            next = static_cast<std::size_t>(at - facts->ids.begin());
            if (at == facts->ids.end() || *at != pass.ids[r]) continue;
            pass.lengths[r] = facts->lengths[next];
            pass.types[r] = facts->type_names[facts->types[next]];
        }
        return pass;
    }
    TRY(detail::read_lengths(c, indexed_table, pass));
    // The types in one ordered pass over the rows' contents, as the lengths are read.
    std::size_t next = 0;
    auto take_type = [&](const RowView& row) {
        const std::int64_t id = row.int64(0);
        while (next < pass.ids.size() && pass.ids[next] < id) ++next;
        if (next < pass.ids.size() && pass.ids[next] == id && !row.is_null(1)) pass.types[next] = row.text(1);
        return next < pass.ids.size();
    };
    if (pass.ids.size() * 4 > static_cast<std::size_t>(std::max<std::int64_t>(pass.total_rows, 1))) {
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content WHERE id BETWEEN ? AND ? ORDER BY id",
                       std::array<Param, 2>{pass.ids.front(), pass.ids.back()}, take_type));
    } else {
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content WHERE id IN (SELECT value FROM json_each(?)) "
                       "ORDER BY id",
                       std::array<Param, 1>{json_id_list(pass.ids)}, take_type));
    }
    return pass;
}

// Writes the heads of `term` from the rows holding it (phrase `p` of `pass`, which carries the rows' types): the
// whole table's floor at its depth-th weight, and per type the rows above that type's floor. A type's head is as
// deep as its share of the word's rows, and at least `type_depth` (a query of one type ranks among that type's rows
// alone, whose best lie deeper in the whole table's order); its floor is never above the whole table's, so that the
// rows above the latter are all in some type's head, marked as such.
core::Result<void> store_head(Connection& c, const std::string& term, const detail::PhrasePass& pass, std::size_t p,
                              std::size_t depth, std::size_t type_depth) {
    const double avgdl = pass.total_rows > 0 ? static_cast<double>(pass.total_tokens) / pass.total_rows : 1.0;
    struct Weighted {
        double weight;
        std::size_t row;
    };
    struct Scope {
        std::vector<Weighted> rows;
        std::int64_t max_tf = 0;
        double floor = 0;
        std::int64_t holding = 0;
    };
    auto cut = [](Scope& scope, std::size_t at, double ceiling) {
        scope.holding = static_cast<std::int64_t>(scope.rows.size());
        if (scope.rows.size() > at) {
            std::nth_element(scope.rows.begin(), scope.rows.begin() + static_cast<std::ptrdiff_t>(at),
                             scope.rows.end(), [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
            scope.floor = scope.rows[at].weight;
        }
        scope.floor = std::min(scope.floor, ceiling);
        std::erase_if(scope.rows, [&](const Weighted& w) { return !(w.weight > scope.floor); });
    };
    Scope all;
    std::unordered_map<std::string, Scope> by_type;
    for (std::size_t r = 0; r < pass.ids.size(); ++r) {
        const auto tf = pass.counts[r * pass.phrases + p];
        if (tf == 0) continue;
        const Weighted w{detail::bm25_weight(tf, static_cast<double>(pass.lengths[r]), avgdl), r};
        all.rows.push_back(w);
        all.max_tf = std::max<std::int64_t>(all.max_tf, tf);
        Scope& scope = by_type[scope_of(pass.types[r])];
        scope.rows.push_back(w);
        scope.max_tf = std::max<std::int64_t>(scope.max_tf, tf);
    }
    // Only the whole table's floor and figures are kept of `all`: its rows are those of the types' heads.
    cut(all, depth, std::numeric_limits<double>::infinity());
    TRY(c.execute("DELETE FROM unified_chunks_heads WHERE term = ?", {term}));
    TRY(c.execute("DELETE FROM unified_chunks_head_terms WHERE term = ?", {term}));
    const std::string insert_term =
        "INSERT INTO unified_chunks_head_terms (term, scope, avgdl, floor, max_tf, depth, rows) VALUES (?, ?, ?, ?, "
        "?, ?, ?)";
    TRY(c.execute(insert_term, {term, std::string(whole_table), avgdl, all.floor, all.max_tf, std::int64_t(depth),
                                all.holding}));
    // The rows go in in the table's key order (above, then row): each lands beside the last one instead of anywhere
    // in the word's key range, so the store touches each page of the range once.
    struct HeadRow {
        bool above;
        std::size_t row;
        const std::string* type;
    };
    std::vector<HeadRow> head_rows;
    for (auto& [type, scope] : by_type) {
        const auto share = static_cast<std::size_t>(std::ceil(static_cast<double>(depth) *
                                                               static_cast<double>(scope.rows.size()) /
                                                               static_cast<double>(std::max<std::int64_t>(1, all.holding))));
        cut(scope, std::max(share, type_depth), all.floor);
        for (const auto& w : scope.rows) head_rows.push_back({w.weight > all.floor, w.row, &type});
        TRY(c.execute(insert_term, {term, type, avgdl, scope.floor, scope.max_tf, std::int64_t(depth),
                                    scope.holding}));
    }
    std::ranges::sort(head_rows, [&](const HeadRow& a, const HeadRow& b) {
        return std::pair(a.above, pass.ids[a.row]) < std::pair(b.above, pass.ids[b.row]);
    });
    for (const auto& h : head_rows) {
        TRY(c.execute("INSERT INTO unified_chunks_heads (term, above, row, tf, len, scope) VALUES (?, ?, ?, ?, ?, ?)",
                      {term, std::int64_t(h.above ? 1 : 0), pass.ids[h.row],
                       std::int64_t(pass.counts[h.row * pass.phrases + p]), pass.lengths[h.row], *h.type}));
    }
    return {};
}

// A noted row: its texts and type as written or removed.
struct Change {
    std::int64_t seq;
    std::int64_t row;
    bool added;
    std::string text;
    std::string title;
    std::string scope;
};

core::Result<std::vector<Change>> changes_between(Connection& c, std::int64_t first, std::int64_t last) {
    std::vector<Change> changes;
    TRY(c.for_each("SELECT seq, row, added, text, title, source_type FROM unified_chunks_changes WHERE seq BETWEEN ? "
                   "AND ? ORDER BY seq",
                   std::array<Param, 2>{first, last}, [&](const RowView& row) {
                       changes.push_back({row.int64(0), row.int64(1), row.int64(2) != 0,
                                          row.is_null(3) ? std::string() : std::string(row.text(3)),
                                          row.is_null(4) ? std::string() : std::string(row.text(4)),
                                          scope_of(row.is_null(5) ? std::string_view() : row.text(5))});
                       return true;
                   }));
    return changes;
}

// Brings the heads up to the rows written or removed since (inside a write transaction), in the order of the
// notes: a removed row's words leave their heads and their row counts; a written row's words count it, and it joins
// its type's head where its weight passes that head's floor (a type the word had no row of starts a head that holds
// all of them). At most `limit` notes, the first ones, and none begun once `budget` has passed (one at least);
// returns how many are left. Heads being dropped are dropped further instead, for the same time (1 while some is
// left).
core::Result<std::int64_t> apply_changes(Connection& c, Tokenizer& tokenizer,
                                         std::int64_t limit = notes_per_transaction,
                                         std::chrono::milliseconds budget = std::chrono::milliseconds::max()) {
    const auto started = std::chrono::steady_clock::now();
    auto drop = [&](std::string_view why) -> core::Result<std::int64_t> {
        if (!why.empty()) {
            log::info("database", fmt::format("{}: word heads dropped and built again", why));
            TRY(clear_heads(c));
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 started);
        return TRY(drop_heads_step(c, budget > spent ? budget - spent : std::chrono::milliseconds(0))) ? 1 : 0;
    };
    if (TRY(heads_dropping(c))) return drop({});
    const auto pending = TRY(pending_notes(c));
    if (pending > change_reset_limit) return drop(fmt::format("{} full-text rows changed", pending));
    if (!TRY(heads_follow_table(c, tokenizer, pending))) return drop("Full-text rows changed unnoted");
    if (pending == 0) return 0;
    using Key = std::pair<std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>{}(k.first) * 31 + std::hash<std::string>{}(k.second);
        }
    };
    std::unordered_map<Key, HeadTerm, KeyHash> heads;
    TRY(c.for_each(fmt::format("SELECT term, scope, {} FROM unified_chunks_head_terms", head_term_columns), {},
                   [&](const RowView& row) {
                       heads.emplace(Key{std::string(row.text(0)), std::string(row.text(1))}, head_term_at(row, 2));
                       return true;
                   }));
    const auto first = TRY(c.fetch_int("SELECT MIN(seq) FROM unified_chunks_changes"));
    auto last = std::min(TRY(c.fetch_int("SELECT MAX(seq) FROM unified_chunks_changes")),
                         first + std::max<std::int64_t>(1, limit) - 1);
    std::unordered_set<Key, KeyHash> touched;
    // A few thousand notes at a time, so that a bulk rewrite's texts are not all held at once.
    constexpr std::int64_t batch = 4096;
    bool out_of_time = false;
    for (std::int64_t from = first; !heads.empty() && !out_of_time && from <= last; from += batch) {
        for (const auto& change : TRY(changes_between(c, from, std::min(last, from + batch - 1)))) {
            if (change.seq > first && std::chrono::steady_clock::now() - started >= budget) {
                // The notes from this one on are the next transaction's.
                last = change.seq - 1;
                out_of_time = true;
                break;
            }
            // The row's words and length as the index counts them.
            std::unordered_map<std::string, std::int64_t> frequency;
            std::int64_t length = 0;
            for (const auto* column : {&change.text, &change.title}) {
                for (auto& token : tokenizer.tokens(*column, false)) {
                    ++length;
                    ++frequency[std::move(token)];
                }
            }
            for (const auto& [term, tf] : frequency) {
                auto all = heads.find(Key{term, std::string(whole_table)});
                if (all == heads.end()) continue;
                const Key type_key{term, change.scope};
                auto type = heads.find(type_key);
                if (type == heads.end()) {
                    if (!change.added) continue;
                    type = heads.emplace(type_key, HeadTerm{all->second.avgdl, 0, 0, all->second.depth, 0}).first;
                }
                touched.insert(all->first);
                touched.insert(type_key);
                for (HeadTerm* head : {&all->second, &type->second}) {
                    if (!change.added) {
                        head->rows = std::max<std::int64_t>(0, head->rows - 1);
                    } else {
                        ++head->rows;
                        head->max_tf = std::max(head->max_tf, tf);
                    }
                }
                // (A row is in a word's heads once, above the whole table's floor or not.)
                TRY(c.execute("DELETE FROM unified_chunks_heads WHERE term = ? AND above IN (0, 1) AND row = ?",
                              {term, change.row}));
                const double weight =
                    detail::bm25_weight(static_cast<double>(tf), static_cast<double>(length), type->second.avgdl);
                if (change.added && weight > type->second.floor) {
                    TRY(c.execute("INSERT INTO unified_chunks_heads (term, above, row, tf, len, scope) VALUES (?, ?, ?, "
                                  "?, ?, ?)",
                                  {term, std::int64_t(weight > all->second.floor ? 1 : 0), change.row, tf, length,
                                   change.scope}));
                }
            }
        }
    }
    for (const auto& key : touched) {
        const HeadTerm& head = heads.at(key);
        TRY(c.execute("INSERT OR REPLACE INTO unified_chunks_head_terms (term, scope, avgdl, floor, max_tf, depth, "
                      "rows) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {key.first, key.second, head.avgdl, head.floor, head.max_tf, head.depth, head.rows}));
    }
    TRY(c.execute("DELETE FROM unified_chunks_changes WHERE seq <= ?", {last}));
    return pending - (last - first + 1);
}

class Upkeep;
// The background round's pause after each of its write transactions (the background turn stays closed for it). A
// writer kept waiting by SQLite's busy handler tries again every 100 ms at most: transactions one after the other
// would leave it gaps of microseconds, which it could miss for many of them.
constexpr std::chrono::milliseconds writer_gap{110};

core::Result<void> refresh(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop,
                           Upkeep* upkeep, const std::function<void(std::string_view)>& before_word = {},
                           std::chrono::milliseconds pause = {});

// What queries ask of the background upkeep of one database file, and its thread.
class Upkeep {
public:
    explicit Upkeep(std::string file) : file_(std::move(file)) {}
    ~Upkeep() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // `term` should get a head of at least `depth` rows; `distrust`: the heads do not match the table.
    void request(std::optional<std::pair<std::string, std::int64_t>> term = std::nullopt, bool distrust = false) {
        {
            std::lock_guard lock(mutex_);
            if (term) {
                auto& depth = wanted_[term->first];
                depth = std::max(depth, term->second);
            }
            distrust_ = distrust_ || distrust;
            woken_ = true;
            if (!running_ && !stop_ && holds_ == 0) start();
        }
        wake_.notify_all();
    }

    // The words asked for since the last take. (The heads stay distrusted until `trusted` after their drop.)
    std::map<std::string, std::int64_t> take_wanted() {
        std::lock_guard lock(mutex_);
        return std::exchange(wanted_, {});
    }
    void trusted() {
        std::lock_guard lock(mutex_);
        distrust_ = false;
    }
    bool distrusted() {
        std::lock_guard lock(mutex_);
        return distrust_;
    }

    bool idle() {
        std::lock_guard lock(mutex_);
        return !woken_ && !busy_ && wanted_.empty() && !distrust_;
    }

    // No round runs from the return until the matching `release`: one in progress is cut short between two of its
    // write transactions and waited for; requests meanwhile are kept for after.
    void hold() {
        std::unique_lock lock(mutex_);
        ++holds_;
        stopping_ = true;
        wake_.notify_all();
        wake_.wait(lock, [&] { return !busy_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            if (--holds_ > 0 || stop_) return;
            stopping_ = false;
            if (woken_ && !running_) start();
        }
        wake_.notify_all();
    }

private:
    // Under the lock, with no thread running.
    void start() {
        // (A thread that left has released the lock for good: it only returns.)
        if (thread_.joinable()) thread_.join();
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The thread leaves after a quiet minute, and comes back at the next request.
            if (!wake_.wait_for(lock, std::chrono::seconds(60), [&] { return (woken_ && holds_ == 0) || stop_; })) {
                break;
            }
            if (stop_) break;
            busy_ = true;
            // A writer notes row after row: wait until it has been quiet for a moment (or a while has passed), so
            // that a run is applied in a few rounds rather than one per row.
            const auto started = std::chrono::steady_clock::now();
            while (woken_ && !stop_ && holds_ == 0 &&
                   std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
                woken_ = false;
                wake_.wait_for(lock, std::chrono::milliseconds(150), [&] { return stop_ || holds_ > 0; });
            }
            if (stop_) break;
            if (holds_ > 0) {
                // Asked for before the hold: done after it.
                woken_ = true;
                busy_ = false;
                wake_.notify_all();
                continue;
            }
            woken_ = false;
            lock.unlock();
            const bool done = round();
            lock.lock();
            busy_ = false;
            // A round cut short by a hold starts again after it.
            if (holds_ > 0) woken_ = true;
            wake_.notify_all();
            // A failed round (the file busy or gone) is tried again at the next note or query.
            (void)done;
        }
        running_ = false;
        wake_.notify_all();
    }

    bool round() {
        // A file removed meanwhile (a test's, say) is not made again.
        std::error_code error;
        if (!std::filesystem::exists(file_, error)) return false;
        auto connection = Connection::open(file_, std::chrono::milliseconds(30'000));
        if (!connection) return false;
        // As the pool's connections to the program's write-ahead log: with SQLite's default (full) synchronous,
        // each of the round's commits would wait for the disk while holding the write lock.
        const auto mode = (*connection)->fetch_one("PRAGMA journal_mode");
        if (mode && mode->get<std::string>("journal_mode") == "wal" &&
            !(*connection)->execute("PRAGMA synchronous = NORMAL")) {
            return false;
        }
        auto done = refresh(**connection, {}, &stopping_, this, {}, writer_gap);
        if (!done) {
            log::warn("database", fmt::format("Keyword word heads not brought up to date: {}", done.error().message()));
        }
        return static_cast<bool>(done);
    }

    std::string file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool busy_ = false;
    bool stop_ = false;
    bool running_ = false;
    int holds_ = 0;
    // Set while stopping or held: the round in progress ends between two of its write transactions.
    std::atomic<bool> stopping_ = false;
    std::map<std::string, std::int64_t> wanted_;
    bool distrust_ = false;
    std::thread thread_;
};

// The upkeep of `c`'s database file, made on first use; nothing for a database without a file.
Upkeep* upkeep_of(Connection& c) {
    const char* name = sqlite3_db_filename(c.handle(), "main");
    if (name == nullptr || *name == '\0') return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Upkeep>> all;
    std::lock_guard lock(mutex);
    auto& slot = all[name];
    if (!slot) slot = std::make_unique<Upkeep>(name);
    return slot.get();
}

}  // namespace

namespace fts_heads_detail {

void request(Connection& c, std::optional<std::pair<std::string, std::int64_t>> term, bool distrust) {
    if (auto* upkeep = upkeep_of(c)) upkeep->request(std::move(term), distrust);
}

core::Result<void> apply_notes(Connection& c) {
    if (!TRY(head_tables_present(c))) return {};
    Tokenizer tokenizer;
    TRY(tokenizer.open(c.handle()));
    // A batch of notes a transaction, until none is left. Heads dropped on the way are the background upkeep's to
    // finish, with its pauses: searches and writers already take them as gone.
    for (std::int64_t left = 1; left > 0;) {
        auto transaction = TRY(c.begin_immediate());
        if (TRY(ensure_write_counts(c))) log::info("database", "Full-text write counts made: word heads built again");
        left = TRY(apply_changes(c, tokenizer, notes_per_transaction, notes_transaction_time));
        TRY(record_state(c, tokenizer));
        const bool dropping = TRY(heads_dropping(c));
        TRY(transaction.commit());
        if (dropping) {
            request(c);
            break;
        }
    }
    return {};
}

bool upkeep_distrusts(Connection& c) {
    auto* upkeep = upkeep_of(c);
    return upkeep != nullptr && upkeep->distrusted();
}

}  // namespace fts_heads_detail

core::Result<void> ensure_fts_heads(Connection& c) {
    // Tables of another layout (an earlier one) are made again. The state's `token_postings` column marks heads read
    // from their tokens' own postings: earlier heads of a word whose stem is not its own stem held another word's rows.
    const auto current = TRY(c.fetch_int(
        "SELECT (SELECT COUNT(*) FROM pragma_table_info('unified_chunks_changes') WHERE name = 'source_type') + "
        "(SELECT COUNT(*) FROM pragma_table_info('unified_chunks_head_terms') WHERE name = 'scope') + (SELECT "
        "COUNT(*) FROM pragma_table_info('unified_chunks_heads') WHERE name = 'scope') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads_state') WHERE name = 'structure') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads_state') WHERE name = 'token_postings') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_changes') WHERE name = 'len') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads') WHERE name = 'above')"));
    const auto existing = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('unified_chunks_changes', "
        "'unified_chunks_head_terms', 'unified_chunks_heads', 'unified_chunks_heads_state')"));
    const bool remake = existing > 0 && current != 7;
    const auto triggers = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)",
        {std::string(old_trigger_names[0]), std::string(old_trigger_names[1]), std::string(old_trigger_names[2])}));
    if (!remake && existing == 4 && triggers == 0 && TRY(write_counts_present(c))) {
        // The upkeep looks at the index once the program starts (heads missing or behind are made then).
        request(c);
        return {};
    }
    {
        auto transaction = TRY(c.begin_immediate());
        // The program keeps no triggers: the writers note their rows themselves.
        for (const char* name : old_trigger_names) TRY(c.execute(fmt::format("DROP TRIGGER IF EXISTS {}", name)));
        if (remake) {
            for (const char* name : head_tables) TRY(c.execute(fmt::format("DROP TABLE IF EXISTS {}", name)));
        }
        for (const char* sql :
             {"CREATE TABLE IF NOT EXISTS unified_chunks_head_terms (term TEXT NOT NULL, scope TEXT NOT NULL, avgdl "
              "REAL NOT NULL, floor REAL NOT NULL, max_tf INTEGER NOT NULL, depth INTEGER NOT NULL, rows INTEGER NOT "
              "NULL, PRIMARY KEY (term, scope)) WITHOUT ROWID",
              // `above`: the row weighs more than the whole table's floor (the rows a query of every type reads).
              "CREATE TABLE IF NOT EXISTS unified_chunks_heads (term TEXT NOT NULL, above INTEGER NOT NULL, row "
              "INTEGER NOT NULL, tf INTEGER NOT NULL, len INTEGER NOT NULL, scope TEXT NOT NULL, PRIMARY KEY (term, "
              "above, row)) WITHOUT ROWID",
              // A row's texts and type as written or removed, so that its words can be counted in or out later.
              "CREATE TABLE IF NOT EXISTS unified_chunks_changes (seq INTEGER PRIMARY KEY, row INTEGER NOT NULL, "
              "added INTEGER NOT NULL, text TEXT, title TEXT, source_type TEXT, len INTEGER)",
              // What queries read of the notes, without their texts.
              "CREATE INDEX IF NOT EXISTS unified_chunks_changes_by_row ON unified_chunks_changes (row, seq, added, "
              "len, source_type)",
              // The full-text table's row and token totals and structure record when the heads were last brought
              // up to date, and its row count when its common words were last looked for.
              "CREATE TABLE IF NOT EXISTS unified_chunks_heads_state (id INTEGER PRIMARY KEY CHECK (id = 1), rows "
              "INTEGER NOT NULL, tokens INTEGER NOT NULL, structure BLOB, scanned INTEGER, token_postings INTEGER)"}) {
            TRY(c.execute(sql));
        }
        TRY(ensure_write_counts(c));
        // Heads kept up by the earlier triggers start again.
        if (triggers > 0) TRY(clear_heads(c));
        TRY(transaction.commit());
    }
    request(c);
    return {};
}

core::Result<void> refresh_fts_heads(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop,
                                     const std::function<void(std::string_view)>& before_word) {
    return refresh(c, options, stop, upkeep_of(c), before_word);
}

void request_fts_upkeep(Connection& c) { request(c); }

FtsUpkeepHold::FtsUpkeepHold(Connection& c) {
    // (An upkeep, once made, lives as long as the program.)
    if (auto* upkeep = upkeep_of(c)) {
        upkeep->hold();
        release_ = [upkeep] { upkeep->release(); };
    }
}

FtsUpkeepHold::~FtsUpkeepHold() {
    if (release_) release_();
}

core::Result<bool> fts_upkeep_idle(Connection& c) {
    auto* upkeep = upkeep_of(c);
    if (upkeep != nullptr && !upkeep->idle()) return false;
    if (!TRY(head_tables_present(c))) return true;
    return TRY(pending_notes(c)) == 0 && !TRY(heads_dropping(c));
}

namespace {

core::Result<void> refresh(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop,
                           Upkeep* upkeep, const std::function<void(std::string_view)>& before_word,
                           std::chrono::milliseconds pause) {
    if (!TRY(head_tables_present(c))) return {};
    TRY(detail::register_fts_functions(c.handle()));
    TRY(ensure_vocab(c));
    Tokenizer tokenizer;
    TRY(tokenizer.open(c.handle()));
    bool distrust = upkeep != nullptr && upkeep->distrusted();
    const bool was_distrusted = distrust;
    const auto wanted = upkeep != nullptr ? upkeep->take_wanted() : std::map<std::string, std::int64_t>{};
    auto stopped = [&] { return stop != nullptr && stop->load(); };
    // Every write transaction of the round takes the background writers' turn, and leaves it closed for `pause`
    // after its commit. The wait is not cut short by a stop (at most another writer's transaction and pause): the
    // round stops only where it looks below, so a stopped round still writes its first notes and, once it has
    // finished, its record of the common words looked for.
    auto take_turn = [&] { return background_turn(c).take(pause); };

    // The notes first; heads that no longer follow the table are dropped (and built again below).
    std::optional<std::int64_t> scanned;
    for (std::int64_t left = 1; left > 0;) {
        // A batch of notes a transaction, so that a bulk rewrite holds other writers for one batch at most.
        left = 0;
        const auto turn = take_turn();
        auto transaction = TRY(c.begin_immediate());
        if (TRY(ensure_write_counts(c))) {
            log::info("database", "Full-text write counts made: word heads built again");
        } else if (distrust && TRY(heads_exist(c))) {
            log::info("database", "Full-text rows changed unnoted: word heads dropped and built again");
            TRY(clear_heads(c));
            distrust = false;
        }
        // (Heads dropped above are dropped further here, for the transaction's time.)
        left = TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time));
        scanned.reset();
        TRY(c.for_each("SELECT scanned FROM unified_chunks_heads_state WHERE id = 1 AND scanned IS NOT NULL", {},
                       [&](const RowView& row) {
                           scanned = row.int64(0);
                           return false;
                       }));
        TRY(record_state(c, tokenizer));
        TRY(transaction.commit());
        if (stopped()) return {};
    }
    if (was_distrusted && upkeep != nullptr) upkeep->trusted();

    // The common words without a head: looked for after a fresh build or a bulk rewrite (the heads dropped), and
    // whenever the table has grown or shrunk by an eighth since the last look.
    const auto total_rows = TRY(table_totals(c)).first;
    const std::int64_t common = std::max(options.min_rows, total_rows / std::max<std::int64_t>(1, options.min_share));
    // The words to build, those queries asked for first, then the most common first: until its head is made, a
    // word is read in full at each query, and the most common cost the most.
    struct Planned {
        std::string term;
        std::int64_t depth = 0;
        std::int64_t rows = 0;
    };
    std::vector<Planned> build;
    auto plan_asked = [&](const std::map<std::string, std::int64_t>& asked) -> core::Result<void> {
        std::vector<Planned> first;
        for (const auto& [term, depth] : asked) {
            const auto target = std::min(depth, std::max(options.max_depth, options.depth));
            const auto head = TRY(head_term(c, term, whole_table));
            if (head && head->depth >= target) continue;
            auto planned = std::ranges::find(build, term, &Planned::term);
            std::int64_t deepest = target;
            if (planned != build.end()) {
                deepest = std::max(deepest, planned->depth);
                build.erase(planned);
            }
            first.push_back({term, deepest, 0});
        }
        build.insert(build.begin(), first.begin(), first.end());
        return {};
    };
    if (!scanned || std::abs(total_rows - *scanned) * 8 > *scanned) {
        TRY(c.for_each("SELECT term, doc FROM temp.unified_chunks_vocab WHERE doc >= ? AND term NOT IN (SELECT term "
                       "FROM unified_chunks_head_terms WHERE scope = '')",
                       std::array<Param, 1>{common}, [&](const RowView& row) {
                           build.push_back({std::string(row.text(0)), first_depth(options, total_rows), row.int64(1)});
                           return true;
                       }));
        std::ranges::stable_sort(build, std::greater{}, &Planned::rows);
        scanned = total_rows;
    }
    TRY(plan_asked(wanted));
    // One word a transaction. The word's pass (and every row's length and type, read once for several words) is
    // read before it, in a read transaction of its own, so that writers never wait for those reads (the other
    // background writers do: the turn is held from the read to the write's commit): at the write,
    // the head is stored from that snapshot only if the notes since it are all there to be applied after it (the
    // state the last upkeep recorded is the same, so nobody applied any meanwhile, and heads existed at the
    // snapshot, so writers noted their rows), or the index has not changed at all; otherwise the pass is read
    // again. A word whose pass misses the index's changes three times in a row is read inside the write (before
    // any head exists, a writer busy all the while notes nothing), so that it is built all the same.
    bool finished = true;
    RowFacts facts;
    int missed = 0;
    auto state_record = [&]() -> core::Result<std::string> {
        std::string record;
        TRY(c.for_each("SELECT quote(rows) || ',' || quote(tokens) || ',' || quote(structure) FROM "
                       "unified_chunks_heads_state WHERE id = 1",
                       {}, [&](const RowView& row) {
                           record = std::string(row.text(0));
                           return false;
                       }));
        return record;
    };
    auto read_pass = [&](const Planned& next) -> core::Result<detail::PhrasePass> {
        // Several words to build: every row's length and type are read once, again only when the index changed.
        const RowFacts* known = nullptr;
        if (!build.empty() || !facts.ids.empty()) {
            if (!TRY(facts.current(c))) TRY(facts.read(c));
            known = &facts;
        }
        return token_pass(c, next.term, known);
    };
    while (!build.empty()) {
        if (stopped()) {
            finished = false;
            break;
        }
        const Planned next = build.front();
        std::optional<detail::PhrasePass> pass;
        std::string state_seen;
        std::vector<std::uint8_t> structure_seen;
        bool heads_seen = false;
        if (before_word) before_word(next.term);
        // The turn is taken before the snapshot: no other background writer (a bulk removal's batches) changes the
        // index between the read and the write, which would make the read miss and, after three misses, be done
        // inside the write.
        const auto turn = take_turn();
        if (missed < 3) {
            TRY(c.execute("BEGIN"));
            auto read = [&]() -> core::Result<void> {
                if (TRY(pending_notes(c)) > 0 || TRY(heads_dropping(c))) return {};
                state_seen = TRY(state_record());
                structure_seen = TRY(structure_record(c));
                heads_seen = TRY(heads_exist(c));
                build.erase(build.begin());
                auto taken = read_pass(next);
                build.insert(build.begin(), next);
                pass = TRY(std::move(taken));
                return {};
            };
            auto done = read();
            TRY(c.execute("ROLLBACK"));
            TRY(std::move(done));
        }
        auto transaction = TRY(c.begin_immediate());
        if (pass) {
            const bool usable = TRY(state_record()) == state_seen &&
                                (TRY(structure_record(c)) == structure_seen || (heads_seen && TRY(heads_exist(c))));
            if (!usable) {
                ++missed;
                pass.reset();
                TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time));
                TRY(record_state(c, tokenizer));
                TRY(transaction.commit());
                continue;
            }
        } else if (missed < 3 ||
                   TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time)) > 0) {
            // Notes pending: a head is built with none (the notes left would count its rows again), so they are
            // applied first, a batch a transaction.
            if (missed < 3) TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time));
            TRY(record_state(c, tokenizer));
            TRY(transaction.commit());
            continue;
        }
        build.erase(build.begin());
        if (!pass) pass = TRY(read_pass(next));
        missed = 0;
        TRY(store_head(c, next.term, *pass, 0, static_cast<std::size_t>(next.depth),
                       static_cast<std::size_t>(std::min(options.type_depth, next.depth))));
        // The rows noted since the snapshot, after it (the rest at the next words).
        TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time));
        TRY(record_state(c, tokenizer));
        TRY(transaction.commit());
        // Words queries asked for meanwhile go before the rest.
        if (upkeep != nullptr) TRY(plan_asked(upkeep->take_wanted()));
    }
    if (finished && scanned) {
        const auto turn = take_turn();
        auto transaction = TRY(c.begin_immediate());
        TRY(apply_changes(c, tokenizer, notes_per_transaction, options.notes_transaction_time));
        TRY(record_state(c, tokenizer, scanned));
        TRY(transaction.commit());
    }
    return {};
}

}  // namespace

}  // namespace lumora::store

