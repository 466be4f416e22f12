// The index tools of mail, Teams and OneNote, and the synchronisation tool.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <unordered_map>
#include <unordered_set>

#include "store/like_pattern.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "mail/email_search_service.h"
#include "onenote/onenote_search.h"
#include "store/teams_text.h"
#include "teams/teams_search.h"
#include "sync/m365/account_owner.h"
#include "tools/m365/m365_tools.h"
#include "tools/tool_error.h"

namespace lumora::tools {

namespace {

// Serves mail, Teams and OneNote requests from the local index and starts synchronisations. Each
// index tool first asks index_refusal, which checks the database pool, the sign-in and the owner
// of the synchronised data; the tools rely on it before they use the pool. Searches use the hybrid
// search, and those of Teams and OneNote then fill the remaining places by a plain text match in
// the database. The mutex guards the search handle, the synchronisation service and the list of
// runs; tools copy what they need under it and work without it. Synchronisations run on their own
// threads, which the destructor joins.
constexpr std::string_view tools_log = "mcp_integrations";
constexpr std::size_t preview_chars = 300;
constexpr int default_limit = 20;
constexpr int max_limit = 50;

using core::Json;

// An absent limit gives 20, 0 gives 1 and 200 gives 50. The result is at least 1, which the casts
// to unsigned types in the callers depend on.
int clamp_limit(const std::optional<std::int32_t>& limit) { return std::clamp(limit.value_or(default_limit), 1, max_limit); }

std::string preview_of(std::string_view text) {
    // The cut is a prefix of the text, so being shorter means that something was dropped, and only
    // then is the ellipsis added.
    const std::string cut(core::first_chars(text, preview_chars));
    return cut.size() < text.size() ? cut + "…" : cut;
}

// Mail bodies are HTML; the preview and the content the model reads are their plain text.
std::string plain_mail_text(const std::optional<std::string>& body) {
    if (!body) return {};
    // The converter written for Teams messages serves mail bodies too, so a change to it alters
    // both kinds of preview.
    return store::teams_message_to_text(*body);
}

// Builds only the placeholders, "?,?,?" for three ids; the caller must bind the same ids as
// parameters, in the matching place among the others.
std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += i ? ",?" : "?";
    return out;
}

}  // namespace

// Indents by two spaces. With these defaults dump throws on a string that is not valid UTF-8, so
// the texts put into an answer have to be valid.
std::string tool_json_text(const Json& value) { return value.dump(2); }

// Keeps absent text apart from empty text: the first becomes null and the second stays a string.
Json json_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

M365Tools::M365Tools(M365ToolServices services) : services_(std::move(services)) {}

// Can be called while tools run, since sync_integration copies the service under the same lock. A
// run already started keeps the service it took.
void M365Tools::set_sync_service(SyncService service) {
    std::lock_guard lock(mutex_);
    sync_service_ = std::move(service);
}

// Searches under way hold their own shared pointer and finish on the old index search. The lock
// covers this one member of the services; the pool and the token source are read without it and
// must stay unchanged after construction.
void M365Tools::set_search(std::shared_ptr<const search::HybridSearch> search) {
    std::lock_guard lock(mutex_);
    services_.search = std::move(search);
}

// Turns a Microsoft 365 feature on only when its own flag is set and an account is signed in. The
// remaining switches in the given set come back unchanged.
EnabledFeatures m365_enabled_features(EnabledFeatures current, bool calendar, bool email, bool teams, bool onenote,
                                      bool signed_in) {
    current.calendar = calendar && signed_in;
    current.email = email && signed_in;
    current.teams = teams && signed_in;
    current.onenote = onenote && signed_in;
    return current;
}

// Returns the finished error text when the index must not be read, and nothing when it may. The
// order matters: the pool is tested before it is dereferenced, and the account is only looked up
// once a recorded owner gives something to compare it with.
std::optional<std::string> M365Tools::index_refusal() const {
    if (!services_.pool) return tool_error_json("Índice local no disponible");
    if (!services_.tokens || !services_.tokens->get_token()) {
        return tool_error_json("No hay ninguna cuenta de Microsoft conectada. Inicia sesión para consultar tus datos de Microsoft 365.");
    }
    // Data synchronised for another account is never shown; when the account cannot be checked, neither.
    auto owner = sync::synced_data_owner(*services_.pool);
    // If the owner cannot be read the tool refuses, because a mismatch could not be ruled out.
    if (!owner) return tool_error_json(fmt::format("Índice local no disponible: {}", owner.error().message()));
    // No owner is recorded, so there is no other account to compare with and reading is allowed.
    if (!*owner) return std::nullopt;
    auto client = graph_client();
    // A failure to build the client is carried into the account result, so both kinds of failure
    // end in the same message below.
    auto account = client ? sync::signed_in_account(*client) : core::Result<std::string>(core::fail(client.error()));
    if (!account) {
        return tool_error_json("No se pudo comprobar la cuenta de Microsoft conectada. Inténtalo de nuevo más tarde.");
    }
    // The first star opens the result and the second the optional inside it; both were checked
    // above.
    if (*account != **owner) {
        return tool_error_json("Los datos sincronizados pertenecen a otra cuenta de Microsoft. Sincroniza de nuevo para ver los de tu cuenta.");
    }
    return std::nullopt;
}

// Builds a new client for each call and asks for the options each time, so changed options take
// effect from the next tool call on. The calendar tools obtain their client here as well.
core::Result<graph::GraphClient> M365Tools::graph_client() const {
    if (!services_.tokens) return core::fail("No access token available");
    auto options = TRY(services_.graph_options());
    return graph::GraphClient(services_.tokens, std::move(options));
}

// ---- Mail

std::string M365Tools::search_emails(const SearchEmailsRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    const int limit = clamp_limit(request.limit);
    // A query of nothing but white space counts as none; otherwise the text is passed on
    // untrimmed.
    const std::optional<std::string> query =
        request.query && !core::trim(*request.query).empty() ? request.query : std::nullopt;
    std::shared_ptr<const search::HybridSearch> search;
    {
        // The pointer is copied under the lock and used after it is released, so a slow search
        // does not hold up set_search or other tools.
        std::lock_guard lock(mutex_);
        search = services_.search;
    }
    const mail::EmailSearchService service(static_cast<std::uint32_t>(limit), services_.pool, std::move(search),
                                           services_.mail_time_zone);
    auto hits = service.search_filtered({request.start_date, request.end_date, request.sender, request.folder}, query);
    if (!hits) return tool_error_json(hits.error().message());
    // The bodies: the preview the model reads is plain text, not the stored HTML.
    std::unordered_map<std::int64_t, std::optional<std::string>> bodies;
    // This lookup only improves the previews. Without a connection the search still answers, using
    // the preview that came with each hit.
    if (auto connection = services_.pool->acquire()) {
        for (const auto& hit : *hits) {
            // A hit found through indexed chunks keeps its own preview, as long as it has one; the
            // others get the start of the mail from the database.
            if (!hit.content_preview.empty() && hit.chunk_matches > 0) continue;
            auto row = (*connection)->fetch_optional("SELECT body_preview, body_content FROM emails WHERE id = ?",
                                                     {static_cast<long long>(hit.email_id)});
            if (!row || !*row) continue;
            // The outer optional tells whether the column could be read and the inner one whether
            // it was NULL; value_or folds both cases into one unset text. The same pattern recurs
            // in the readers below.
            const auto preview = (*row)->get<std::optional<std::string>>("body_preview").value_or(std::nullopt);
            // The stored preview is preferred, and the HTML body is converted only when that
            // preview is missing or empty.
            bodies[hit.email_id] =
                preview && !preview->empty()
                    ? preview
                    : std::optional<std::string>(plain_mail_text(
                          (*row)->get<std::optional<std::string>>("body_content").value_or(std::nullopt)));
        }
    }
    Json results = Json::array();
    for (const auto& hit : *hits) {
        Json item = Json::object();
        item["email_id"] = hit.email_id;
        item["subject"] = hit.subject.empty() ? std::string("(Sin asunto)") : hit.subject;
        item["from_name"] = hit.from_name.empty() ? Json(nullptr) : Json(hit.from_name);
        item["from_email"] = hit.from_email.empty() ? Json(nullptr) : Json(hit.from_email);
        item["received_datetime"] = hit.received_datetime.empty() ? Json(nullptr) : Json(hit.received_datetime);
        item["folder_name"] = json_or_null(hit.folder_name);
        const auto body = bodies.find(hit.email_id);
        // Text read from the database wins over the hit's own preview, which is converted to plain
        // text first; either one is then cut to the preview length.
        item["content_preview"] = preview_of(body != bodies.end() && body->second ? *body->second
                                                                                   : plain_mail_text(hit.content_preview));
        item["web_link"] = json_or_null(hit.web_link);
        results.push_back(std::move(item));
    }
    Json answer = Json::object();
    answer["type"] = "email_search";
    answer["query"] = json_or_null(query);
    answer["count"] = results.size();
    answer["results"] = std::move(results);
    return tool_json_text(answer);
}

std::string M365Tools::get_email_content(const GetEmailContentRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    if (request.email_ids.empty()) return tool_error_json("Indica al menos un email_id");
    // Caps the size of the answer, since the bodies are returned in full. Going over the cap
    // refuses the whole call, whereas an id that is malformed or unknown affects only its own
    // entry.
    if (request.email_ids.size() > 5) return tool_error_json("Se pueden leer como máximo 5 correos a la vez");
    Json emails = Json::array();
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Email read failed: {}", connection.error().message()));
    for (const auto& text : request.email_ids) {
        std::int64_t id = 0;
        const auto* end = text.data() + text.size();
        // The number must use up the whole text: "12a" stops at the "a" and is rejected. Empty
        // text needs its own test, because there the parser stops at the end without having read a
        // digit.
        if (text.empty() || std::from_chars(text.data(), end, id).ptr != end) {
            emails.push_back({{"email_id", text}, {"error", "Identificador de correo no válido"}});
            continue;
        }
        // The left join keeps mails whose folder is not stored, with a null folder name, and
        // COALESCE treats a NULL deletion mark as not deleted.
        auto row = (*connection)->fetch_optional(
            "SELECT e.id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, e.received_datetime, "
            "e.body_content, e.web_link, e.has_attachments, f.display_name AS folder_name FROM emails e LEFT JOIN "
            "email_folders f ON e.folder_id = f.id WHERE e.id = ? AND COALESCE(e.deleted_locally, 0) = 0",
            {static_cast<long long>(id)});
        // A failed query and a missing row give the same entry, and the remaining ids are still
        // read.
        if (!row || !*row) {
            emails.push_back({{"email_id", id}, {"error", "Correo no encontrado"}});
            continue;
        }
        const store::Row& r = **row;
        auto text_at = [&](std::string_view name) {
            return r.get<std::optional<std::string>>(name).value_or(std::nullopt);
        };
        auto recipients = [&](std::string_view name) {
            Json list = Json::array();
            const auto stored = text_at(name);
            if (!stored) return list;
            // Stored as a JSON array; older rows joined the recipients with ";".
            const auto parsed = Json::parse(*stored, nullptr, false);
            // Parsing runs with exceptions switched off, so text that is not JSON gives a
            // discarded value, which is not an array, and falls through to the split below.
            if (parsed.is_array()) return parsed;
            std::size_t start = 0;
            // For "one; two", of length 8, the first piece ends at 3 and the second starts at 4
            // and ends at 8, where min replaces the "not found" position. The next start is 9,
            // which ends the loop. Pieces are trimmed and empty ones dropped.
            while (start <= stored->size()) {
                const auto stop = std::min(stored->find(';', start), stored->size());
                const auto piece = core::trim(std::string_view(*stored).substr(start, stop - start));
                if (!piece.empty()) list.push_back(std::string(piece));
                start = stop + 1;
            }
            return list;
        };
        Json mail = Json::object();
        mail["email_id"] = id;
        mail["subject"] = text_at("subject").value_or("(Sin asunto)");
        mail["from_name"] = json_or_null(text_at("from_name"));
        mail["from_email"] = json_or_null(text_at("from_email"));
        mail["to_recipients"] = recipients("to_recipients");
        mail["cc_recipients"] = recipients("cc_recipients");
        mail["received_datetime"] = json_or_null(text_at("received_datetime"));
        mail["folder_name"] = json_or_null(text_at("folder_name"));
        // An unreadable column and a NULL one both count as no attachments.
        mail["has_attachments"] = r.get<std::optional<bool>>("has_attachments").value_or(std::nullopt).value_or(false);
        mail["body"] = plain_mail_text(text_at("body_content"));
        mail["web_link"] = json_or_null(text_at("web_link"));
        emails.push_back(std::move(mail));
    }
    Json answer = Json::object();
    answer["type"] = "email_content";
    answer["count"] = emails.size();
    answer["emails"] = std::move(emails);
    return tool_json_text(answer);
}

// ---- Teams

namespace {

// The shared select for Teams rows; callers append conditions that use its aliases m, ch and g.
// Each join also tests the source type, so a chat id cannot pick up a channel's name. The title
// falls back from chat topic to channel name to the raw source id, and the left joins keep
// messages whose chat, channel or team is not stored.
constexpr std::string_view teams_select =
    "SELECT m.rowid AS numeric_id, m.id, m.source_type, m.source_id, m.from_user_name, m.body_content, "
    "m.body_preview, m.created_date_time, m.web_url, COALESCE(c.topic, ch.display_name, m.source_id) AS chat_title, "
    "g.display_name AS team_name FROM teams_messages m LEFT JOIN teams_chats c ON m.source_type = 'chat' AND "
    "c.id = m.source_id LEFT JOIN teams_channels ch ON m.source_type = 'channel' AND ch.id = m.source_id LEFT JOIN "
    "teams_groups g ON g.id = COALESCE(m.team_id, ch.team_id)";

// Expects a row selected through teams_select, because it reads that statement's column aliases.
Json teams_hit(const store::Row& r) {
    auto text_at = [&](std::string_view name) { return r.get<std::optional<std::string>>(name).value_or(std::nullopt); };
    const std::string text = store::teams_message_to_text(text_at("body_content").value_or(""));
    Json hit = Json::object();
    // A row id cannot be NULL, so the value is taken without a test. This number is also what
    // get_message_content accepts as a message id.
    hit["message_id"] = *r.get<std::int64_t>("numeric_id");
    hit["chat_title"] = text_at("chat_title").value_or("Teams");
    hit["team_name"] = json_or_null(text_at("team_name"));
    hit["from_user_name"] = json_or_null(text_at("from_user_name"));
    hit["created_date_time"] = json_or_null(text_at("created_date_time"));
    // The stored preview is used only when the body yields no plain text.
    hit["content_preview"] = preview_of(text.empty() ? text_at("body_preview").value_or("") : text);
    hit["web_url"] = json_or_null(text_at("web_url"));
    return hit;
}

}  // namespace

namespace {
// The row numbers of the Teams messages the Teams search service finds for `query` (limited to one chat or channel
// when given), best first; empty without a hybrid search or when the search fails. Asked for as many as the index
// answers, because the tool's channel and team filters keep only some of them.
std::vector<std::int64_t> ranked_teams_messages(const std::shared_ptr<store::DbPool>& pool,
                                                const std::shared_ptr<const search::HybridSearch>& search,
                                                std::string_view query, const std::optional<std::string>& source_id) {
    std::vector<std::int64_t> ids;
    if (!search) return ids;
    const std::optional<std::string> source =
        source_id && !source_id->empty() ? source_id : std::nullopt;
    teams::TeamsSearchService service(pool, search, source, search::max_search_limit);
    auto hits = service.search(query);
    // A failure is logged and gives an empty list, so search_messages goes on with its text match
    // instead of ending in an error.
    if (!hits) {
        log::warn(tools_log, fmt::format("Teams search failed: {}", hits.error().message()));
        return ids;
    }
    for (const auto& hit : *hits) ids.push_back(hit.numeric_id);
    return ids;
}
}  // namespace

std::string M365Tools::search_messages(const SearchMessagesRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    const int limit = clamp_limit(request.limit);
    const std::optional<std::string> query =
        request.query && !core::trim(*request.query).empty() ? request.query : std::nullopt;
    // The filter decides first; the ranking only orders what it admits.
    std::string where = " WHERE COALESCE(m.deleted_locally, 0) = 0 AND COALESCE(m.ignored, 0) = 0";
    // The parameters must stand in the order of the question marks in the statement. Both passes
    // copy this list first and append their own values, because their extra conditions come after
    // the filter.
    std::vector<store::Param> filter;
    if (request.chat_id && !request.chat_id->empty()) {
        where += " AND m.source_id = ?";
        filter.emplace_back(*request.chat_id);
    }
    if (request.channel && !request.channel->empty()) {
        where += " AND ch.display_name = ? COLLATE NOCASE";
        filter.emplace_back(*request.channel);
    }
    if (request.team && !request.team->empty()) {
        where += " AND g.display_name = ? COLLATE NOCASE";
        filter.emplace_back(*request.team);
    }
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Teams search failed: {}", connection.error().message()));
    Json results = Json::array();
    std::unordered_set<std::int64_t> seen;
    // Shared by both passes: the limit counts their results together, and a row id already seen is
    // skipped, so a message found by ranking and by words appears once.
    auto take = [&](const std::vector<store::Row>& rows) {
        for (const auto& row : rows) {
            if (results.size() >= static_cast<std::size_t>(limit)) break;
            if (seen.insert(*row.get<std::int64_t>("numeric_id")).second) results.push_back(teams_hit(row));
        }
    };
    if (query) {
        std::shared_ptr<const search::HybridSearch> search;
        {
            std::lock_guard lock(mutex_);
            search = services_.search;
        }
        const auto ranked = ranked_teams_messages(services_.pool, search, *query, request.chat_id);
        if (!ranked.empty()) {
            std::vector<store::Param> params = filter;
            for (auto id : ranked) params.emplace_back(static_cast<long long>(id));
            // The ids found by the ranking pass through the filter again here, since the service
            // was limited by chat only and knows neither the channel nor the team. An IN list does
            // not fix the order of the rows.
            auto rows = (*connection)->fetch_all(
                std::string(teams_select) + where + " AND m.rowid IN (" + id_list(ranked) + ")", params);
            if (!rows) return tool_error_json(fmt::format("Teams search failed: {}", rows.error().message()));
            std::vector<const store::Row*> ordered;
            for (const auto& row : *rows) ordered.push_back(&row);
            // The position in the ranked list is the sort key. Each row came from that list, so
            // the search finds it.
            auto rank = [&](const store::Row* r) {
                return std::find(ranked.begin(), ranked.end(), *r->get<std::int64_t>("numeric_id")) - ranked.begin();
            };
            // Puts the rows back in ranking order: with ranked ids 7, 3, 9 and rows arriving as 3,
            // 7, 9 the keys are 1, 0, 2 and the result is 7, 3, 9. Pointers are sorted, which
            // requires that the fetched rows stay untouched until they are copied below.
            std::stable_sort(ordered.begin(), ordered.end(), [&](auto a, auto b) { return rank(a) < rank(b); });
            std::vector<store::Row> sorted;
            for (const auto* row : ordered) sorted.push_back(*row);
            take(sorted);
        }
    }
    // Also reached without a query; then the newest messages that the filter admits are returned.
    if (results.size() < static_cast<std::size_t>(limit)) {
        // Then the admitted messages holding the words (the index may not have them yet), newest first.
        std::string sql = std::string(teams_select) + where;
        std::vector<store::Param> params = filter;  // views of the request's texts
        // Declared outside the condition below because the parameters refer to this text until the
        // statement has run.
        const std::string pattern = query ? store::contains_pattern(*query) : std::string();
        if (query) {
            sql += " AND (m.body_content LIKE ? ESCAPE '\\' OR m.from_user_name LIKE ? ESCAPE '\\')";
            params.emplace_back(pattern);
            params.emplace_back(pattern);
        }
        sql += " ORDER BY m.created_date_time DESC LIMIT ?";
        // The rows of the first pass may come back here and be skipped. With limit 20 and 8
        // results already taken, 28 rows are read; even if 8 are repeats, 20 new ones remain for
        // the 12 free places.
        params.emplace_back(static_cast<long long>(limit) + static_cast<long long>(results.size()));
        auto rows = (*connection)->fetch_all(sql, params);
        if (!rows) return tool_error_json(fmt::format("Teams search failed: {}", rows.error().message()));
        take(*rows);
    }
    Json answer = Json::object();
    answer["type"] = "teams_search";
    answer["query"] = json_or_null(query);
    answer["count"] = results.size();
    answer["results"] = std::move(results);
    return tool_json_text(answer);
}

std::string M365Tools::get_message_content(const GetMessageContentRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Teams read failed: {}", connection.error().message()));
    // A decimal text is the row id the search answered; anything else a stored message key ("{chat}/{id}") or a
    // Graph message id.
    std::int64_t rowid = 0;
    const auto& text = request.message_id;
    // The whole text has to be digits for the row id path; a text with anything after the number
    // is looked up as a key.
    const bool numeric = !text.empty() && std::from_chars(text.data(), text.data() + text.size(), rowid).ptr ==
                                              text.data() + text.size();
    // In the key lookup the text is bound three times. A message whose own key equals it sorts
    // first, because the comparison gives 1 for that row and 0 for one matched only by its remote
    // id.
    auto row = numeric ? (*connection)->fetch_optional(std::string(teams_select) + " WHERE m.rowid = ?",
                                                       {static_cast<long long>(rowid)})
                       : (*connection)->fetch_optional(std::string(teams_select) +
                                                           " WHERE m.id = ? OR m.remote_id = ? ORDER BY m.id = ? DESC LIMIT 1",
                                                       {text, text, text});
    if (!row) return tool_error_json(fmt::format("Teams read failed: {}", row.error().message()));
    if (!*row) return tool_error_json(fmt::format("Mensaje no encontrado: {}", text));
    const store::Row& r = **row;
    // The answer is a search hit extended by the full text and the context, so the hit's short
    // preview is present as well.
    Json message = teams_hit(r);
    message["content"] = store::teams_message_to_text(r.get<std::optional<std::string>>("body_content")
                                                          .value_or(std::nullopt)
                                                          .value_or(""));
    // The conversation around it: the same chat or channel, within an hour either side, oldest first.
    const int around = std::clamp(request.context_messages.value_or(5), 0, 20);
    Json context = Json::array();
    if (around > 0) {
        const auto source = r.get<std::optional<std::string>>("source_id").value_or(std::nullopt).value_or("");
        const auto created = r.get<std::optional<std::string>>("created_date_time").value_or(std::nullopt).value_or("");
        // julianday counts in days, so 1.0 / 24 is one hour. The rows nearest in time come first
        // and the limit is twice the requested number: the default of 5 reads up to 10, which may
        // lie mostly on one side. A creation time that SQLite cannot read makes the comparison
        // NULL and yields no neighbours.
        auto neighbours = (*connection)->fetch_all(
            "SELECT from_user_name, body_content, body_preview, created_date_time FROM teams_messages WHERE "
            "source_id = ? AND rowid != ? AND COALESCE(deleted_locally, 0) = 0 AND ABS(julianday(created_date_time) - "
            "julianday(?)) <= 1.0 / 24 ORDER BY ABS(julianday(created_date_time) - julianday(?)) LIMIT ?",
            {source, *r.get<std::int64_t>("numeric_id"), created, created, around * 2});
        // If the neighbours cannot be read, the message is still answered, with an empty context.
        if (neighbours) {
            std::vector<Json> list;
            for (const auto& n : *neighbours) {
                auto t = [&](std::string_view name) {
                    return n.get<std::optional<std::string>>(name).value_or(std::nullopt).value_or("");
                };
                const std::string body = store::teams_message_to_text(t("body_content"));
                list.push_back({{"from_user_name", t("from_user_name")},
                                {"content", body.empty() ? t("body_preview") : body},
                                {"created_date_time", t("created_date_time")}});
            }
            // The query ordered the rows by distance so that its limit kept the nearest; this
            // restores reading order. The timestamps are compared as text, which follows time as
            // long as they share one layout.
            std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
                return a["created_date_time"].get<std::string>() < b["created_date_time"].get<std::string>();
            });
            for (auto& item : list) context.push_back(std::move(item));
        }
    }
    message["context"] = std::move(context);
    return tool_json_text(message);
}

// ---- OneNote

namespace {

// The page matches of the OneNote search service within the named notebook and section (names compared without
// letter case), as the tool's hits.
Json note_hits(const std::vector<onenote::OneNotePageMatch>& matches, const SearchNotesRequest& request, int limit) {
    // An absent or empty name in the request admits any notebook or section.
    auto same = [](const std::optional<std::string>& wanted, const std::string& name) {
        return !wanted || wanted->empty() || core::to_lower(*wanted) == core::to_lower(name);
    };
    Json results = Json::array();
    for (const auto& match : matches) {
        // The matches are taken in the order received, so stopping at the limit keeps the earliest
        // admitted ones.
        if (results.size() >= static_cast<std::size_t>(limit)) break;
        if (!same(request.notebook, match.notebook_name) || !same(request.section, match.section_name)) continue;
        results.push_back({{"note_id", match.note_id},
                           {"page_id", match.page_id},
                           {"title", match.title.empty() ? std::string("(Sin titulo)") : match.title},
                           {"notebook_name", match.notebook_name},
                           {"section_name", match.section_name},
                           {"content_preview", match.content},
                           {"web_url", json_or_null(match.web_url)}});
    }
    return results;
}

}  // namespace

std::string M365Tools::search_notes(const SearchNotesRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    const int limit = clamp_limit(request.limit);
    const std::optional<std::string> query =
        request.query && !core::trim(*request.query).empty() ? request.query : std::nullopt;
    std::shared_ptr<const search::HybridSearch> search;
    {
        std::lock_guard lock(mutex_);
        search = services_.search;
    }
    Json results = Json::array();
    std::unordered_set<std::string> seen;
    // With a query and the index search, whole pages come from the OneNote search service (best chunk per page). It
    // is asked for as many as the index answers, since the notebook and section filters keep only some of them.
    if (query && search) {
        const onenote::OneNoteSearchService service(*services_.pool, search, search::max_search_limit);
        auto matches = service.search(*query);
        // A failed index search is only logged; the text match below then fills the answer alone.
        if (!matches) log::warn(tools_log, fmt::format("OneNote search failed: {}", matches.error().message()));
        if (matches) {
            results = note_hits(*matches, request, limit);
            // Remembers the page ids so that the text match does not list these pages again.
            for (const auto& hit : results) seen.insert(hit["page_id"].get<std::string>());
        }
    }
    // Runs when places are left, which includes a request without a query: that one lists the most
    // recently modified pages of the notebook and section.
    if (results.size() < static_cast<std::size_t>(limit)) {
        // Then the pages inside the notebook and section holding the words, newest first.
        std::string where = " WHERE 1 = 1";
        std::vector<store::Param> params;
        // The conditions and their parameters are added in pairs, so the values stay in the order
        // of the question marks: notebook, section, the pattern twice, then the limit.
        if (request.notebook && !request.notebook->empty()) {
            where += " AND n.display_name = ? COLLATE NOCASE";
            params.emplace_back(*request.notebook);
        }
        if (request.section && !request.section->empty()) {
            where += " AND s.display_name = ? COLLATE NOCASE";
            params.emplace_back(*request.section);
        }
        // Has to outlive the fetch below, as the pattern in search_messages does.
        const std::string pattern = query ? store::contains_pattern(*query) : std::string();
        if (query) {
            where += " AND (p.title LIKE ? ESCAPE '\\' OR p.content LIKE ? ESCAPE '\\')";
            params.emplace_back(pattern);
            params.emplace_back(pattern);
        }
        // Reads extra rows to make up for pages that the first pass has already listed.
        params.emplace_back(static_cast<long long>(limit) + static_cast<long long>(results.size()));
        auto connection = services_.pool->acquire();
        if (!connection) return tool_error_json(fmt::format("OneNote search failed: {}", connection.error().message()));
        // Pages without a stored notebook or section survive the left joins, but a filter on that
        // name drops them, because a NULL name equals nothing.
        auto rows = (*connection)->fetch_all(
            "SELECT p.rowid AS note_id, p.id, p.title, p.content, p.web_url, p.last_modified_date_time, n.display_name "
            "AS notebook_name, s.display_name AS section_name FROM onenote_pages p LEFT JOIN onenote_notebooks n ON "
            "n.id = p.notebook_id LEFT JOIN onenote_sections s ON s.id = p.section_id" +
                where + " ORDER BY p.last_modified_date_time DESC LIMIT ?",
            params);
        if (!rows) return tool_error_json(fmt::format("OneNote search failed: {}", rows.error().message()));
        for (const auto& r : *rows) {
            if (results.size() >= static_cast<std::size_t>(limit)) break;
            auto t = [&](std::string_view name) { return r.get<std::optional<std::string>>(name).value_or(std::nullopt); };
            // A repeated page is skipped without using up a place.
            if (!seen.insert(t("id").value_or("")).second) continue;
            results.push_back({{"note_id", *r.get<std::int64_t>("note_id")},
                               {"page_id", t("id").value_or("")},
                               {"title", t("title").value_or("(Sin titulo)")},
                               {"notebook_name", json_or_null(t("notebook_name"))},
                               {"section_name", json_or_null(t("section_name"))},
                               {"content_preview", preview_of(t("content").value_or(""))},
                               {"web_url", json_or_null(t("web_url"))}});
        }
    }
    Json answer = Json::object();
    answer["type"] = "onenote_search";
    answer["query"] = json_or_null(query);
    answer["count"] = results.size();
    answer["results"] = std::move(results);
    return tool_json_text(answer);
}

// Looks the page up by its page_id, not by the numeric note_id that the hits also carry, and
// returns the content uncut.
std::string M365Tools::get_note_content(const GetNoteContentRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("OneNote read failed: {}", connection.error().message()));
    auto row = (*connection)->fetch_optional(
        "SELECT rowid AS note_id, id, title, content, web_url, last_modified_date_time FROM onenote_pages WHERE id = ?",
        {request.page_id});
    if (!row) return tool_error_json(fmt::format("OneNote read failed: {}", row.error().message()));
    if (!*row) return tool_error_json(fmt::format("Página no encontrada: {}", request.page_id));
    const store::Row& r = **row;
    auto t = [&](std::string_view name) { return r.get<std::optional<std::string>>(name).value_or(std::nullopt); };
    Json page = {{"note_id", *r.get<std::int64_t>("note_id")},
                 {"page_id", request.page_id},
                 {"title", t("title").value_or("(Sin titulo)")},
                 {"content", t("content").value_or("")},
                 {"last_modified_date_time", json_or_null(t("last_modified_date_time"))},
                 {"web_url", json_or_null(t("web_url"))}};
    return tool_json_text(page);
}

// ---- Synchronisation

std::string M365Tools::sync_integration(const SyncIntegrationRequest& request, const Token&) {
    SyncService service;
    {
        std::lock_guard lock(mutex_);
        service = sync_service_;
    }
    if (!service) return tool_error_json("Sync not available in this context");
    // The run goes on its own thread: a long synchronisation is not cut short when this call stops waiting.
    struct Pending {
        // Shared by the run's thread and the waiting call. Either may end first, so both hold it
        // by shared pointer, and the last one to let go frees it.
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<Json, std::string>> result;
    };
    auto pending = std::make_shared<Pending>();
    // A separate flag lets later calls recognise ended runs without touching the state that
    // belongs to another call.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The thread owns all that it uses: the service is moved in and the name copied, because the
    // request may be gone while a long run is still going.
    std::thread run([service = std::move(service), pending, finished, name = request.integration] {
        // Runs outside the lock, so the waiting call can time out and leave meanwhile.
        auto result = service(name);
        {
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
        }
        pending->done.notify_all();
        // Set as the last step, so whoever sees the flag joins a thread that has practically
        // ended.
        finished->store(true);
    });
    {
        std::lock_guard lock(mutex_);
        // Runs that have ended are joined here, so the list holds only the ones still going.
        std::erase_if(sync_runs_, [](SyncRun& r) {
            // Runs still going are passed over; joining one would block this call, with the mutex
            // held, until that run was over.
            if (!r.finished->load()) return false;
            r.thread.join();
            return true;
        });
        // The thread has to be handed to the list before this call can return, since destroying a
        // joinable std::thread terminates the process. Moving the flag is fine because the thread
        // captured its own copy of the pointer.
        sync_runs_.push_back({std::move(run), std::move(finished)});
    }
    std::unique_lock lock(pending->mutex);
    // The predicate is tested before waiting, so a result that arrived earlier is not missed, and
    // spurious wake-ups do not end the wait. After the time-out the call answers "running"; the
    // run's later result is stored but no longer reported by this call.
    if (!pending->done.wait_for(lock, services_.sync_wait, [&] { return pending->result.has_value(); })) {
        log::info(tools_log, fmt::format("Sync of '{}' continues in the background", request.integration));
        Json answer = Json::object();
        answer["integration"] = request.integration;
        answer["status"] = "running";
        answer["message"] = fmt::format(
            "La sincronización de '{}' sigue en segundo plano. Los datos nuevos aparecerán en las búsquedas a medida "
            "que se guarden; no hace falta volver a lanzarla.",
            request.integration);
        return tool_json_text(answer);
    }
    // The result is moved out while the lock from the wait is still held.
    auto result = std::move(*pending->result);
    if (!result) return tool_error_json(result.error());
    return tool_json_text(*result);
}

// Waits for each remaining run to finish, so destruction can take as long as the longest one.
M365Tools::~M365Tools() {
    std::vector<SyncRun> runs;
    {
        std::lock_guard lock(mutex_);
        // The list is emptied under the lock but joined after its release; joining with the mutex
        // held would deadlock if a running service needed that mutex.
        runs.swap(sync_runs_);
    }
    for (auto& run : runs) {
        if (run.thread.joinable()) run.thread.join();
    }
}

}  // namespace lumora::tools
