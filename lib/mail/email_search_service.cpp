/*
 * Searches the stored e-mails by day, sender, words or text index and returns them as hits. Each
 * SQL query starts from one shared SELECT, and its rows become hits through one converter that
 * reads the columns by alias. Index results arrive as chunks, several of which may belong to one
 * e-mail; they are joined with the table rows by message id, folded into one hit per e-mail,
 * sorted by score and cut to the limit. Local calendar days are turned into UTC texts before they
 * are compared with the received time. The free function at the end picks the search from the
 * arguments it gets.
 */
#include "mail/email_search_service.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/time_format.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/like_pattern.h"

namespace lumora::mail {

namespace {

constexpr std::string_view search_log = "email_search";

// The callers append their WHERE to this text, so the table aliases `e` and `ef` and the column
// aliases must stay in step with their clauses and with `hit_from_row`. The LEFT JOIN keeps
// e-mails without a matching folder, whose folder name is then null. COALESCE turns to the first
// 200 characters of the body only when the preview is null, not when it is empty.
constexpr std::string_view hit_columns =
    "SELECT e.id AS numeric_id, e.message_id, e.subject, e.from_name, e.from_email, "
    "COALESCE(e.body_preview, SUBSTR(e.body_content, 1, 200)) AS content_preview, e.received_datetime, "
    "e.has_attachments, e.importance, e.is_read, e.web_link, ef.display_name AS folder_name FROM emails e "
    "LEFT JOIN email_folders ef ON e.folder_id = ef.id";

// An empty name means the system's current zone. The date library throws for a name it does not
// know; that becomes a null pointer here, which the callers have to check.
const date::time_zone* zone_named(std::string_view zone) {
    try {
        return zone.empty() ? date::current_zone() : date::locate_zone(zone);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Digits only, 1 to `max_digits` of them.
std::optional<int> small_number(std::string_view text, std::size_t max_digits) {
    // The length limit also keeps the sum below from overflowing: the callers allow 4 digits at
    // most, so the largest value is 9999. Signs and spaces are refused as non-digits.
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Reads year-month-day with or without leading zeros: "2024-3-7" and "2024-03-07" give the same
// day. A time after the day makes the last part too long and so fails; `day_bound` cuts its text
// to 10 bytes first for that reason.
std::optional<date::year_month_day> parse_day(std::string_view text) {
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y = small_number(text.substr(0, first), 4);
    const auto m = small_number(text.substr(first + 1, second - first - 1), 2);
    const auto d = small_number(text.substr(second + 1), 2);
    if (!y || !m || !d) return std::nullopt;
    const date::year_month_day day{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                                   date::day{static_cast<unsigned>(*d)}};
    // The digits alone do not make a date: "2023-02-29" gets this far and is refused here.
    if (!day.ok()) return std::nullopt;
    return day;
}

std::optional<std::string> utc_midnight(const date::time_zone& zone, date::local_days day) {
    const date::local_seconds midnight{day};
    const auto info = zone.get_info(midnight);
    // A clock change at midnight can skip that local time or make it occur twice. Neither case has
    // one UTC instant, so the caller gets nothing and chooses its own fallback.
    if (info.result != date::local_info::unique) return std::nullopt;
    // The offset is local time minus UTC, hence the subtraction: at UTC+2, 2024-07-01 00:00
    // becomes 2024-06-30T22:00:00.
    const date::sys_seconds instant{midnight.time_since_epoch() - info.first.offset};
    return core::format_utc(std::chrono::system_clock::time_point(instant), "%Y-%m-%dT%H:%M:%S");
}

// The current date in the given zone, or the UTC date when the zone cannot be found, so there is
// always a day to search.
std::string today(std::string_view zone_name) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (const auto* zone = zone_named(zone_name)) {
        const auto local = zone->to_local(now);
        return date::format("%Y-%m-%d", date::floor<date::days>(local));
    }
    return core::format_utc(now, "%Y-%m-%d");
}

std::string optional_debug(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", core::debug_quote(*value)) : std::string("None");
}

// The lookup result has two layers, and both must hold a value; if either is empty the text is
// empty, so callers cannot tell a null column from an empty one. `hit_optional_text` keeps that
// difference.
std::string hit_text(const store::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? **value : std::string();
}

std::optional<std::string> hit_optional_text(const store::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value ? *value : std::nullopt;
}

bool hit_flag(const store::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::int64_t>>(column);
    return value && *value && **value != 0;
}

EmailSearchHit hit_from_row(const store::Row& row) {
    EmailSearchHit hit;
    hit.email_id = row.get<std::optional<std::int64_t>>("numeric_id").value_or(std::nullopt).value_or(0);
    hit.message_id = hit_text(row, "message_id");
    hit.subject = hit_text(row, "subject");
    hit.from_name = hit_text(row, "from_name");
    hit.from_email = hit_text(row, "from_email");
    hit.content_preview = hit_text(row, "content_preview");
    hit.received_datetime = hit_text(row, "received_datetime");
    hit.folder_name = hit_optional_text(row, "folder_name");
    hit.importance = hit_optional_text(row, "importance");
    hit.web_link = hit_optional_text(row, "web_link");
    // A row from a plain SQL query has no rank, so it gets a fixed score and no chunk count.
    // `fold_chunks` overwrites both when the e-mail came from the index.
    hit.score = 1.0F;
    hit.chunk_matches = 0;
    hit.has_attachments = hit_flag(row, "has_attachments");
    hit.is_read = hit_flag(row, "is_read");
    return hit;
}

// Runs a query built on `hit_columns`; `failure` is put before the store's own message so that the
// error tells which search broke. The parameters must be in the order of the question marks, and
// the texts they view must live until this returns.
core::Result<std::vector<EmailSearchHit>> run_hit_query(store::DbPool& pool, const std::string& sql,
                                                        const std::vector<store::Param>& params,
                                                        std::string_view failure) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(fmt::format("{}: {}", failure, connection.error().message()));
    auto rows = (*connection)->fetch_all(sql, params);
    if (!rows) return core::fail(fmt::format("{}: {}", failure, rows.error().message()));
    std::vector<EmailSearchHit> hits;
    hits.reserve(rows->size());
    for (const auto& row : *rows) hits.push_back(hit_from_row(row));
    return hits;
}


std::vector<std::string> query_keywords(std::string_view query) {
    std::vector<std::string> keywords;
    for (const auto word : core::split_white_space(query)) {
        // The length is in bytes: a single ASCII letter is dropped, while a single letter of two
        // bytes in UTF-8 is kept. "a report Q3" gives "report" and "q3".
        if (word.size() >= 2) keywords.push_back(core::to_lower(word));
    }
    return keywords;
}

// One entry per e-mail of the chunk hits, in hit order, holding its best chunk; `only_known` drops the hits whose
// e-mail is not among `rows`.
std::vector<EmailSearchHit> fold_chunks(const std::vector<search::RankedChunk>& chunks,
                                        const std::unordered_map<std::string, EmailSearchHit>& rows,
                                        std::string_view query, bool only_known) {
    const auto keywords = query_keywords(query);
    std::vector<EmailSearchHit> entries;
    // Maps a message id to its position in `entries`. Positions stay valid when the vector grows,
    // which pointers to its elements would not.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& chunk : chunks) {
        auto known = index.find(chunk.content_id);
        if (known == index.end()) {
            EmailSearchHit entry;
            if (auto row = rows.find(chunk.content_id); row != rows.end()) {
                entry = row->second;
            } else if (only_known) {
                // Nothing is put in `index` for a dropped e-mail, so its later chunks come through
                // here and are dropped as well.
                continue;
            } else {
                // The table has no row for this id, so the hit carries only what the chunk knows;
                // sender, folder and date keep their defaults.
                entry.email_id = chunk.local_id;
                entry.message_id = chunk.content_id;
                entry.subject = chunk.source_name;
            }
            entry.message_id = chunk.content_id;
            // The matching passage replaces the general preview taken from the row.
            entry.content_preview = chunk.chunk_text;
            entry.score = chunk.score;
            entry.chunk_matches = 1;
            entry.matched_keywords = keywords;
            index.emplace(chunk.content_id, entries.size());
            entries.push_back(std::move(entry));
            continue;
        }
        auto& entry = entries[known->second];
        ++entry.chunk_matches;
        // Strictly greater, so the earlier chunk wins a tie. Chunks A 0.7, B 0.9, A 0.8 give A
        // with 0.8 and two matches, then B with 0.9: the entries stay in order of first
        // appearance, which is why the callers sort them afterwards.
        if (chunk.score > entry.score) {
            entry.score = chunk.score;
            entry.content_preview = chunk.chunk_text;
        }
    }
    return entries;
}

}  // namespace

// The start is included and the end, the next local midnight, is not. The day is added on the
// local calendar before the conversion, so days with a clock change get their true length:
// 2024-03-31 in Europe/Berlin runs from 2024-03-30T23:00:00 to 2024-03-31T22:00:00, which is 23
// hours. Both ends must map, or there is no range at all.
std::optional<std::pair<std::string, std::string>> day_range_utc(std::string_view text, std::string_view zone_name) {
    const auto day = parse_day(text);
    if (!day) return std::nullopt;
    const auto* zone = zone_named(zone_name);
    if (zone == nullptr) return std::nullopt;
    const date::local_days start{*day};
    auto from = utc_midnight(*zone, start);
    auto to = utc_midnight(*zone, start + date::days{1});
    if (!from || !to) return std::nullopt;
    return std::make_pair(std::move(*from), std::move(*to));
}

core::Result<std::vector<EmailSearchHit>> EmailSearchService::search_date_range(
    const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
    const std::optional<std::string>& query, const std::optional<std::string>& sender) const {
    // A missing side means today in the service's zone, so a start date alone searches from that
    // day through today.
    const std::string start = start_date.value_or(today(zone_));
    const std::string end = end_date.value_or(today(zone_));
    const auto start_range = day_range_utc(start, zone_);
    const auto end_range = day_range_utc(end, zone_);
    // When the day has no UTC range, for instance because the zone is unknown, the bound is the
    // given text with a fixed time of day, without conversion.
    const std::string lower = start_range ? start_range->first : start + "T00:00:00";
    const std::string upper = end_range ? end_range->second : end + "T23:59:59";
    // The user's search words and correspondents stay out of the default log.
    log::debug(search_log, fmt::format("Date range search: local {}/{} -> UTC {} to {}, query={}, sender={}", start, end,
                                      lower, upper, optional_debug(query), optional_debug(sender)));
    // With a UTC range for the end day, `upper` is already the following midnight, so `<` still
    // takes in that whole day. At UTC+2, 2024-07-01 to 2024-07-02 asks for 2024-06-30T22:00:00 up
    // to 2024-07-02T22:00:00.
    std::string sql = std::string(hit_columns) + " WHERE e.received_datetime >= ? AND e.received_datetime < ?";
    // Parameters are bound by position: each clause added below must push its values at once and
    // in the same order. `lower` and `upper` are named locals because the parameters only view
    // them.
    std::vector<store::Param> params{lower, upper};
    if (sender) {
        sql += " AND (e.from_name LIKE '%' || ? || '%' OR e.from_email LIKE '%' || ? || '%')";
        params.emplace_back(*sender);
        params.emplace_back(*sender);
    }
    if (query) {
        sql += " AND (e.subject LIKE '%' || ? || '%' OR e.body_preview LIKE '%' || ? || '%')";
        params.emplace_back(*query);
        params.emplace_back(*query);
    }
    sql += " ORDER BY e.received_datetime DESC LIMIT ?";
    params.emplace_back(static_cast<long long>(max_results_));
    auto hits = TRY(run_hit_query(*pool_, sql, params, "Email date range search failed"));
    log::info(search_log, fmt::format("Date range search returned {} results", hits.size()));
    return hits;
}

// Uses the table alone, so it gives results even when the service has no text index.
core::Result<std::vector<EmailSearchHit>> EmailSearchService::search_by_sender(std::string_view sender) const {
    log::debug(search_log, fmt::format("Sender search: '{}'", sender));
    const std::string sql = std::string(hit_columns) +
                            " WHERE (e.from_name LIKE '%' || ? || '%' OR e.from_email LIKE '%' || ? || '%') "
                            "ORDER BY e.received_datetime DESC LIMIT ?";
    const std::vector<store::Param> params{sender, sender, static_cast<long long>(max_results_)};
    auto hits = TRY(run_hit_query(*pool_, sql, params, "Email sender search failed"));
    log::info(search_log, fmt::format("Sender search returned {} results", hits.size()));
    return hits;
}

core::Result<std::vector<EmailSearchHit>> EmailSearchService::search_hybrid(std::string_view query) const {
    // A missing index counts as an empty success, not as an error; only the log line tells it from
    // a search without matches.
    if (!hybrid_) {
        log::warn(search_log, "HybridSearch not available, returning empty results");
        return std::vector<EmailSearchHit>{};
    }
    log::debug(search_log, fmt::format("HybridSearch for: '{}' (max={})", query, max_results_));
    auto outcome = hybrid_->search(query, std::vector<store::SourceType>{store::SourceType::Email}, max_results_);
    if (!outcome) return core::fail(fmt::format("HybridSearch failed: {}", outcome.error().message()));
    const auto& chunks = outcome->results;
    // Returning here also keeps the IN list below from being empty.
    if (chunks.empty()) return std::vector<EmailSearchHit>{};

    // One bound id per chunk hit.
    std::string marks;
    std::vector<store::Param> params;
    params.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        if (!marks.empty()) marks += ',';
        marks += '?';
        params.emplace_back(chunk.content_id);
    }
    std::unordered_map<std::string, EmailSearchHit> rows;
    {
        auto connection = pool_->acquire();
        if (!connection) return core::fail(connection.error());
        auto found = (*connection)->fetch_all(std::string(hit_columns) + " WHERE e.message_id IN (" + marks + ")", params);
        if (!found) return core::fail(found.error());
        for (const auto& row : *found) {
            auto hit = hit_from_row(row);
            // The key is copied before the hit is moved from, because a pair builds its first
            // member first.
            rows.emplace(hit.message_id, std::move(hit));
        }
    }

    // Hits without a table row are kept here, filled from their chunk; `search_filtered` drops
    // them, since it could not check them against the filter.
    auto entries = fold_chunks(chunks, rows, query, /*only_known=*/false);
    // Sort before cutting, so that the limit removes the weakest e-mails. The stable sort leaves
    // equal scores in the order the index gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const EmailSearchHit& a, const EmailSearchHit& b) { return a.score > b.score; });
    if (entries.size() > max_results_) entries.resize(max_results_);
    log::info(search_log, fmt::format("HybridSearch complete: {} results", entries.size()));
    return entries;
}

namespace {

// The first instant of a local day in UTC (or of the next one, for an exclusive upper bound); the day's own UTC
// midnight when the zone cannot map it; nothing for a text that is not a date.
std::optional<std::string> day_bound(const std::optional<std::string>& text, bool next_day, std::string_view zone) {
    if (!text) return std::nullopt;
    // Ten bytes hold a full date, so "2024-07-01T15:30" counts as 2024-07-01 and its time is
    // ignored. With no readable date the result is empty and `filter_conditions` leaves that side
    // of the window open.
    const auto day = parse_day(core::trim(*text).substr(0, 10));
    if (!day) return std::nullopt;
    // Going through a day count carries over month and year ends: 2024-02-29 plus one day is
    // 2024-03-01.
    const date::year_month_day wanted = next_day ? date::year_month_day{date::sys_days{*day} + date::days{1}} : *day;
    const std::string wanted_text = date::format("%Y-%m-%d", wanted);
    // The start of the wanted day serves both bounds: at UTC+2, an end date of 2024-07-01 looks up
    // 2024-07-02 and gives 2024-07-01T22:00:00 as the exclusive end.
    if (auto range = day_range_utc(wanted_text, zone)) return range->first;
    return wanted_text + "T00:00:00";
}

// Parameters only view their texts, so the conditions own theirs (filled once, then only read).
struct Conditions {
    std::string where;
    std::vector<std::string> texts;

    // The result views `texts`, so this object must outlive it, and adding a text afterwards could
    // move the strings away from under it.
    std::vector<store::Param> params() const { return {texts.begin(), texts.end()}; }
};

// The e-mails the filter admits: visible here (not deleted locally, not waiting for a change to reach the server),
// inside the window, from the sender, in the folder (display name or well-known name).
Conditions filter_conditions(const EmailSearchFilter& filter, std::string_view zone) {
    // A null in either column counts as the normal state, not deleted and synced. This first
    // condition is always there, so the later ones can simply start with AND.
    Conditions c{"COALESCE(e.deleted_locally, 0) = 0 AND COALESCE(e.sync_state, 'synced') = 'synced'", {}};
    if (auto from = day_bound(filter.start_date, false, zone)) {
        c.where += " AND e.received_datetime >= ?";
        c.texts.push_back(*from);
    }
    if (auto to = day_bound(filter.end_date, true, zone)) {
        c.where += " AND e.received_datetime < ?";
        c.texts.push_back(*to);
    }
    // A sender or folder of white space alone adds no condition, the same as an absent one.
    if (filter.sender && !core::trim(*filter.sender).empty()) {
        // The ESCAPE clauses belong to this pattern: a `%` or `_` typed by the user is to match as
        // itself.
        const auto pattern = store::contains_pattern(core::trim(*filter.sender));
        c.where += " AND (e.from_email LIKE ? ESCAPE '\\' OR e.from_name LIKE ? ESCAPE '\\')";
        c.texts.push_back(pattern);
        c.texts.push_back(pattern);
    }
    if (filter.folder && !core::trim(*filter.folder).empty()) {
        const std::string folder(core::trim(*filter.folder));
        // In SQLite, NOCASE folds only ASCII letters, so other letters must match in case.
        c.where += " AND (ef.display_name = ? COLLATE NOCASE OR ef.folder_type = ? COLLATE NOCASE)";
        c.texts.push_back(folder);
        c.texts.push_back(folder);
    }
    return c;
}

}  // namespace

// Works in two steps: ranked index hits first, then plain word matches to fill the places left.
// Without search text only the second step runs and gives the newest e-mails the filter admits.
core::Result<std::vector<EmailSearchHit>> EmailSearchService::search_filtered(
    const EmailSearchFilter& filter, const std::optional<std::string>& query) const {
    const auto conditions = filter_conditions(filter, zone_);
    const std::optional<std::string> text =
        query && !core::trim(*query).empty() ? std::optional<std::string>(core::trim(*query)) : std::nullopt;
    std::vector<EmailSearchHit> hits;
    std::unordered_map<std::string, bool> seen;

    // The index ranks; only its hits inside the filter are kept, so the filter decides before the limit does.
    if (text && hybrid_) {
        // Asks for the index's largest number of hits rather than `max_results_`, because the
        // filter below may remove many of them.
        auto outcome = hybrid_->search(*text, std::vector<store::SourceType>{store::SourceType::Email},
                                       search::max_search_limit);
        if (!outcome) {
            // A failed index search is only logged; the word search below still answers.
            log::warn(search_log, fmt::format("HybridSearch failed: {}", outcome.error().message()));
        } else if (!outcome->results.empty()) {
            std::string marks;
            // The filter's values come first and the ids after them, as in the SQL text, where the
            // IN list follows the filter's conditions.
            std::vector<store::Param> params = conditions.params();
            for (const auto& chunk : outcome->results) {
                marks += marks.empty() ? "?" : ",?";
                params.emplace_back(chunk.content_id);
            }
            auto rows = TRY(run_hit_query(*pool_,
                                          std::string(hit_columns) + " WHERE " + conditions.where +
                                              " AND e.message_id IN (" + marks + ")",
                                          params, "Email search failed"));
            std::unordered_map<std::string, EmailSearchHit> by_id;
            for (auto& row : rows) by_id.emplace(row.message_id, std::move(row));
            // A chunk whose e-mail is not among the rows was refused by the filter or is not in
            // the table, so it must not become a hit.
            hits = fold_chunks(outcome->results, by_id, *text, /*only_known=*/true);
            std::stable_sort(hits.begin(), hits.end(),
                             [](const EmailSearchHit& a, const EmailSearchHit& b) { return a.score > b.score; });
            if (hits.size() > max_results_) hits.resize(max_results_);
            // Remembers the ranked e-mails so that the second step does not list them again.
            for (const auto& hit : hits) seen.emplace(hit.message_id, true);
        }
    }
    if (hits.size() >= max_results_) return hits;

    // Then the e-mails inside the filter that hold the words (the index may not have them yet), newest first.
    std::string sql = std::string(hit_columns) + " WHERE " + conditions.where;
    std::vector<store::Param> params = conditions.params();
    // Named and kept until the query has run, because the four parameters below only view it.
    const std::string pattern = text ? store::contains_pattern(*text) : std::string();
    if (text) {
        sql += " AND (e.subject LIKE ? ESCAPE '\\' OR e.body_preview LIKE ? ESCAPE '\\' OR e.from_name LIKE ? ESCAPE "
               "'\\' OR e.body_content LIKE ? ESCAPE '\\')";
        for (int i = 0; i < 4; ++i) params.emplace_back(pattern);
    }
    sql += " ORDER BY e.received_datetime DESC LIMIT ?";
    // Leaves room for rows that repeat ranked hits: with a limit of 20 and 8 ranked hits it
    // fetches up to 28 rows, so even if 8 of them are repeats, 20 remain for the 12 free places.
    params.emplace_back(static_cast<long long>(max_results_ + hits.size()));
    auto matching = TRY(run_hit_query(*pool_, sql, params, "Email search failed"));
    for (auto& hit : matching) {
        if (hits.size() >= max_results_) break;
        // The insertion succeeds only for an id not seen before. New hits go behind the ranked
        // ones and are not sorted in, so the list as a whole follows neither score nor date.
        if (seen.emplace(hit.message_id, true).second) hits.push_back(std::move(hit));
    }
    log::info(search_log, fmt::format("Filtered search returned {} results", hits.size()));
    return hits;
}

// The order of the checks sets the precedence: any date leads to the date search, which takes the
// query and sender along; then comes the sender, and the index search is last.
core::Result<std::vector<EmailSearchHit>> run_email_search(const std::optional<std::string>& query,
                                                           const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date,
                                                           const std::optional<std::string>& sender,
                                                           const EmailSearchService& service) {
    const bool usable_query = query && !query->empty();
    if (start_date || end_date) return service.search_date_range(start_date, end_date, query, sender);
    if (sender) {
        if (!usable_query) return service.search_by_sender(*sender);
        auto hits = TRY(service.search_hybrid(*query));
        const std::string wanted = core::to_lower(*sender);
        // Keeps a hit when its name or its address contains the text, ignoring case. This runs
        // after `search_hybrid` has applied the limit, so the list can end up shorter than the
        // limit.
        std::erase_if(hits, [&](const EmailSearchHit& hit) {
            return core::to_lower(hit.from_name).find(wanted) == std::string::npos &&
                   core::to_lower(hit.from_email).find(wanted) == std::string::npos;
        });
        return hits;
    }
    // Both arms are views, so no temporary string is made that could end before the search has
    // read it.
    return service.search_hybrid(usable_query ? std::string_view(*query) : std::string_view("*"));
}

}  // namespace lumora::mail
