// The index tools of mail, Teams and OneNote, and the synchronisation tool.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <unordered_set>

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

constexpr std::string_view tools_log = "mcp_integrations";
constexpr std::size_t preview_chars = 300;
constexpr int default_limit = 20;
constexpr int max_limit = 50;

using core::Json;

int clamp_limit(const std::optional<std::int32_t>& limit) { return std::clamp(limit.value_or(default_limit), 1, max_limit); }

std::string preview_of(std::string_view text) {
    const std::string cut(core::first_chars(text, preview_chars));
    return cut.size() < text.size() ? cut + "…" : cut;
}

// Mail bodies are HTML; the preview and the content the model reads are their plain text.
std::string plain_mail_text(const std::optional<std::string>& body) {
    if (!body) return {};
    return store::teams_message_to_text(*body);
}

// The bound of a "%Y-%m-%d" day as the mail search service reads it: the local day's first instant in UTC, or the
// next local day's (exclusive) for an end date; the day's own UTC text when the zone cannot map it.
struct DayBound {
    std::string text;
    bool exclusive = false;  // an upper bound that is the next day's first instant
};
std::optional<DayBound> day_bound(const std::optional<std::string>& text, bool next_day, std::string_view zone) {
    if (!text || text->size() < 10) return std::nullopt;
    const std::string day = text->substr(0, 10);
    for (std::size_t i = 0; i < day.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return std::nullopt;
    }
    if (auto range = mail::day_range_utc(day, zone)) {
        return next_day ? DayBound{range->second, true} : DayBound{range->first, false};
    }
    if (!next_day) return DayBound{day + "T00:00:00", false};
    return DayBound{day + "T23:59:59.999", false};
}

std::string like_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += i ? ",?" : "?";
    return out;
}

}  // namespace

std::string tool_json_text(const Json& value) { return value.dump(2); }

Json json_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

M365Tools::M365Tools(M365ToolServices services) : services_(std::move(services)) {}

void M365Tools::set_sync_service(SyncService service) {
    std::lock_guard lock(mutex_);
    sync_service_ = std::move(service);
}

void M365Tools::set_search(std::shared_ptr<const search::HybridSearch> search) {
    std::lock_guard lock(mutex_);
    services_.search = std::move(search);
}

EnabledFeatures m365_enabled_features(EnabledFeatures current, bool calendar, bool email, bool teams, bool onenote,
                                      bool signed_in) {
    current.calendar = calendar && signed_in;
    current.email = email && signed_in;
    current.teams = teams && signed_in;
    current.onenote = onenote && signed_in;
    return current;
}

std::optional<std::string> M365Tools::index_refusal() const {
    if (!services_.pool) return tool_error_json("Índice local no disponible");
    if (!services_.tokens || !services_.tokens->get_token()) {
        return tool_error_json("No hay ninguna cuenta de Microsoft conectada. Inicia sesión para consultar tus datos de Microsoft 365.");
    }
    // Data synchronised for another account is never shown; when the account cannot be checked, neither.
    auto owner = sync::synced_data_owner(*services_.pool);
    if (!owner) return tool_error_json(fmt::format("Índice local no disponible: {}", owner.error().message()));
    if (!*owner) return std::nullopt;
    auto client = graph_client();
    auto account = client ? sync::signed_in_account(*client) : core::Result<std::string>(core::fail(client.error()));
    if (!account) {
        return tool_error_json("No se pudo comprobar la cuenta de Microsoft conectada. Inténtalo de nuevo más tarde.");
    }
    if (*account != **owner) {
        return tool_error_json("Los datos sincronizados pertenecen a otra cuenta de Microsoft. Sincroniza de nuevo para ver los de tu cuenta.");
    }
    return std::nullopt;
}

core::Result<graph::GraphClient> M365Tools::graph_client() const {
    if (!services_.tokens) return core::fail("No access token available");
    auto options = TRY(services_.graph_options());
    return graph::GraphClient(services_.tokens, std::move(options));
}

std::vector<std::int64_t> M365Tools::ranked_ids(std::string_view query, store::SourceType type,
                                                std::uint64_t limit) const {
    std::vector<std::int64_t> ids;
    std::shared_ptr<const search::HybridSearch> search;
    {
        std::lock_guard lock(mutex_);
        search = services_.search;
    }
    if (!search) return ids;
    auto outcome = search->search(query, std::vector<store::SourceType>{type}, limit);
    if (!outcome) {
        log::warn(tools_log, fmt::format("Index search failed: {}", outcome.error().message()));
        return ids;
    }
    std::unordered_set<std::int64_t> seen;
    for (const auto& hit : outcome->results) {
        if (hit.source_type == type && seen.insert(hit.local_id).second) ids.push_back(hit.local_id);
    }
    return ids;
}

// ---- Mail

std::string M365Tools::search_emails(const SearchEmailsRequest& request, const Token&) {
    if (auto refused = index_refusal()) return *refused;
    const int limit = clamp_limit(request.limit);
    const std::optional<std::string> query =
        request.query && !core::trim(*request.query).empty() ? request.query : std::nullopt;
    std::string where = "COALESCE(e.deleted_locally, 0) = 0 AND COALESCE(e.sync_state, 'synced') = 'synced'";
    std::vector<std::string> texts;  // bound in order
    const auto from = day_bound(request.start_date, false, services_.mail_time_zone);
    const auto to = day_bound(request.end_date, true, services_.mail_time_zone);
    if (from) {
        where += " AND e.received_datetime >= ?";
        texts.push_back(from->text);
    }
    if (to) {
        where += to->exclusive ? " AND e.received_datetime < ?" : " AND e.received_datetime <= ?";
        texts.push_back(to->text);
    }
    if (request.sender && !request.sender->empty()) {
        where += " AND (e.from_email LIKE ? ESCAPE '\\' OR e.from_name LIKE ? ESCAPE '\\')";
        texts.push_back(like_pattern(*request.sender));
        texts.push_back(like_pattern(*request.sender));
    }
    if (request.folder && !request.folder->empty()) {
        where += " AND (f.display_name = ? COLLATE NOCASE OR f.folder_type = ? COLLATE NOCASE)";
        texts.push_back(*request.folder);
        texts.push_back(*request.folder);
    }
    std::vector<std::int64_t> ranked;
    if (query) {
        ranked = ranked_ids(*query, store::SourceType::Email, static_cast<std::uint64_t>(limit) * 3);
        if (ranked.empty()) {
            where += " AND (e.subject LIKE ? ESCAPE '\\' OR e.body_preview LIKE ? ESCAPE '\\' OR e.from_name LIKE ? "
                     "ESCAPE '\\')";
            for (int i = 0; i < 3; ++i) texts.push_back(like_pattern(*query));
        } else {
            where += " AND e.id IN (" + id_list(ranked) + ")";
        }
    }
    std::vector<store::Param> params;
    for (const auto& t : texts) params.emplace_back(t);
    if (query && !ranked.empty()) {
        for (auto id : ranked) params.emplace_back(static_cast<long long>(id));
    }
    const std::string sql =
        "SELECT e.id, e.subject, e.from_name, e.from_email, e.received_datetime, e.body_preview, e.body_content, "
        "e.web_link, f.display_name AS folder_name FROM emails e LEFT JOIN email_folders f ON e.folder_id = f.id WHERE " +
        where + " ORDER BY e.received_datetime DESC";
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Email search failed: {}", connection.error().message()));
    auto rows = (*connection)->fetch_all(sql, params);
    if (!rows) return tool_error_json(fmt::format("Email search failed: {}", rows.error().message()));
    // Ranked searches keep the index's order; the others are newest first.
    std::vector<const store::Row*> ordered;
    for (const auto& row : *rows) ordered.push_back(&row);
    if (!ranked.empty()) {
        auto rank = [&](const store::Row* r) {
            const auto id = *r->get<std::int64_t>("id");
            return std::find(ranked.begin(), ranked.end(), id) - ranked.begin();
        };
        std::stable_sort(ordered.begin(), ordered.end(), [&](auto a, auto b) { return rank(a) < rank(b); });
    }
    Json results = Json::array();
    for (const auto* row : ordered) {
        if (results.size() >= static_cast<std::size_t>(limit)) break;
        const auto preview = row->get<std::optional<std::string>>("body_preview").value_or(std::nullopt);
        Json hit = Json::object();
        hit["email_id"] = *row->get<std::int64_t>("id");
        hit["subject"] = row->get<std::optional<std::string>>("subject").value_or(std::nullopt).value_or("(Sin asunto)");
        hit["from_name"] = json_or_null(row->get<std::optional<std::string>>("from_name").value_or(std::nullopt));
        hit["from_email"] = json_or_null(row->get<std::optional<std::string>>("from_email").value_or(std::nullopt));
        hit["received_datetime"] =
            json_or_null(row->get<std::optional<std::string>>("received_datetime").value_or(std::nullopt));
        hit["folder_name"] = json_or_null(row->get<std::optional<std::string>>("folder_name").value_or(std::nullopt));
        hit["content_preview"] =
            preview && !preview->empty()
                ? preview_of(*preview)
                : preview_of(plain_mail_text(row->get<std::optional<std::string>>("body_content").value_or(std::nullopt)));
        hit["web_link"] = json_or_null(row->get<std::optional<std::string>>("web_link").value_or(std::nullopt));
        results.push_back(std::move(hit));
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
    if (request.email_ids.size() > 5) return tool_error_json("Se pueden leer como máximo 5 correos a la vez");
    Json emails = Json::array();
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Email read failed: {}", connection.error().message()));
    for (const auto& text : request.email_ids) {
        std::int64_t id = 0;
        const auto* end = text.data() + text.size();
        if (text.empty() || std::from_chars(text.data(), end, id).ptr != end) {
            emails.push_back({{"email_id", text}, {"error", "Identificador de correo no válido"}});
            continue;
        }
        auto row = (*connection)->fetch_optional(
            "SELECT e.id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, e.received_datetime, "
            "e.body_content, e.web_link, e.has_attachments, f.display_name AS folder_name FROM emails e LEFT JOIN "
            "email_folders f ON e.folder_id = f.id WHERE e.id = ? AND COALESCE(e.deleted_locally, 0) = 0",
            {static_cast<long long>(id)});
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
            if (parsed.is_array()) return parsed;
            std::size_t start = 0;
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

constexpr std::string_view teams_select =
    "SELECT m.rowid AS numeric_id, m.id, m.source_type, m.source_id, m.from_user_name, m.body_content, "
    "m.body_preview, m.created_date_time, m.web_url, COALESCE(c.topic, ch.display_name, m.source_id) AS chat_title, "
    "g.display_name AS team_name FROM teams_messages m LEFT JOIN teams_chats c ON m.source_type = 'chat' AND "
    "c.id = m.source_id LEFT JOIN teams_channels ch ON m.source_type = 'channel' AND ch.id = m.source_id LEFT JOIN "
    "teams_groups g ON g.id = COALESCE(m.team_id, ch.team_id)";

Json teams_hit(const store::Row& r) {
    auto text_at = [&](std::string_view name) { return r.get<std::optional<std::string>>(name).value_or(std::nullopt); };
    const std::string text = store::teams_message_to_text(text_at("body_content").value_or(""));
    Json hit = Json::object();
    hit["message_id"] = *r.get<std::int64_t>("numeric_id");
    hit["chat_title"] = text_at("chat_title").value_or("Teams");
    hit["team_name"] = json_or_null(text_at("team_name"));
    hit["from_user_name"] = json_or_null(text_at("from_user_name"));
    hit["created_date_time"] = json_or_null(text_at("created_date_time"));
    hit["content_preview"] = preview_of(text.empty() ? text_at("body_preview").value_or("") : text);
    hit["web_url"] = json_or_null(text_at("web_url"));
    return hit;
}

}  // namespace

namespace {
// The row numbers of the Teams messages the Teams search service finds for `query` (limited to one chat or channel
// when given), best first; empty without a hybrid search or when the search fails.
std::vector<std::int64_t> ranked_teams_messages(const std::shared_ptr<store::DbPool>& pool,
                                                const std::shared_ptr<const search::HybridSearch>& search,
                                                std::string_view query, const std::optional<std::string>& source_id,
                                                int limit) {
    std::vector<std::int64_t> ids;
    if (!search) return ids;
    const std::optional<std::string> source =
        source_id && !source_id->empty() ? source_id : std::nullopt;
    // Asked for three times the limit, so enough remain after the tool's channel and team filters.
    teams::TeamsSearchService service(pool, search, source, static_cast<std::size_t>(limit) * 3);
    auto hits = service.search(query);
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
    std::string where = " WHERE COALESCE(m.deleted_locally, 0) = 0 AND COALESCE(m.ignored, 0) = 0";
    std::vector<std::string> texts;
    if (request.chat_id && !request.chat_id->empty()) {
        where += " AND m.source_id = ?";
        texts.push_back(*request.chat_id);
    }
    if (request.channel && !request.channel->empty()) {
        where += " AND ch.display_name = ? COLLATE NOCASE";
        texts.push_back(*request.channel);
    }
    if (request.team && !request.team->empty()) {
        where += " AND g.display_name = ? COLLATE NOCASE";
        texts.push_back(*request.team);
    }
    std::vector<std::int64_t> ranked;
    if (query) {
        std::shared_ptr<const search::HybridSearch> search;
        {
            std::lock_guard lock(mutex_);
            search = services_.search;
        }
        ranked = ranked_teams_messages(services_.pool, search, *query, request.chat_id, limit);
        if (ranked.empty()) {
            where += " AND (m.body_content LIKE ? ESCAPE '\\' OR m.from_user_name LIKE ? ESCAPE '\\')";
            texts.push_back(like_pattern(*query));
            texts.push_back(like_pattern(*query));
        } else {
            where += " AND m.rowid IN (" + id_list(ranked) + ")";
        }
    }
    std::vector<store::Param> params;
    for (const auto& t : texts) params.emplace_back(t);
    for (auto id : ranked) params.emplace_back(static_cast<long long>(id));
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("Teams search failed: {}", connection.error().message()));
    auto rows = (*connection)->fetch_all(std::string(teams_select) + where + " ORDER BY m.created_date_time DESC", params);
    if (!rows) return tool_error_json(fmt::format("Teams search failed: {}", rows.error().message()));
    std::vector<const store::Row*> ordered;
    for (const auto& row : *rows) ordered.push_back(&row);
    if (!ranked.empty()) {
        auto rank = [&](const store::Row* r) {
            return std::find(ranked.begin(), ranked.end(), *r->get<std::int64_t>("numeric_id")) - ranked.begin();
        };
        std::stable_sort(ordered.begin(), ordered.end(), [&](auto a, auto b) { return rank(a) < rank(b); });
    }
    Json results = Json::array();
    for (const auto* row : ordered) {
        if (results.size() >= static_cast<std::size_t>(limit)) break;
        results.push_back(teams_hit(*row));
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
    const bool numeric = !text.empty() && std::from_chars(text.data(), text.data() + text.size(), rowid).ptr ==
                                              text.data() + text.size();
    auto row = numeric ? (*connection)->fetch_optional(std::string(teams_select) + " WHERE m.rowid = ?",
                                                       {static_cast<long long>(rowid)})
                       : (*connection)->fetch_optional(std::string(teams_select) +
                                                           " WHERE m.id = ? OR m.remote_id = ? ORDER BY m.id = ? DESC LIMIT 1",
                                                       {text, text, text});
    if (!row) return tool_error_json(fmt::format("Teams read failed: {}", row.error().message()));
    if (!*row) return tool_error_json(fmt::format("Mensaje no encontrado: {}", text));
    const store::Row& r = **row;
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
        auto neighbours = (*connection)->fetch_all(
            "SELECT from_user_name, body_content, body_preview, created_date_time FROM teams_messages WHERE "
            "source_id = ? AND rowid != ? AND COALESCE(deleted_locally, 0) = 0 AND ABS(julianday(created_date_time) - "
            "julianday(?)) <= 1.0 / 24 ORDER BY ABS(julianday(created_date_time) - julianday(?)) LIMIT ?",
            {source, *r.get<std::int64_t>("numeric_id"), created, created, around * 2});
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
    auto same = [](const std::optional<std::string>& wanted, const std::string& name) {
        return !wanted || wanted->empty() || core::to_lower(*wanted) == core::to_lower(name);
    };
    Json results = Json::array();
    for (const auto& match : matches) {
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
    // With a query and the index search, whole pages come from the OneNote search service (best chunk per page).
    if (query && search) {
        const onenote::OneNoteSearchService service(*services_.pool, search, static_cast<std::size_t>(limit) * 3);
        auto matches = service.search(*query);
        if (!matches) log::warn(tools_log, fmt::format("OneNote search failed: {}", matches.error().message()));
        if (matches && !matches->empty()) {
            Json answer = Json::object();
            answer["type"] = "onenote_search";
            answer["query"] = *query;
            Json results = note_hits(*matches, request, limit);
            answer["count"] = results.size();
            answer["results"] = std::move(results);
            return tool_json_text(answer);
        }
    }
    std::string where = " WHERE 1 = 1";
    std::vector<std::string> texts;
    if (request.notebook && !request.notebook->empty()) {
        where += " AND n.display_name = ? COLLATE NOCASE";
        texts.push_back(*request.notebook);
    }
    if (request.section && !request.section->empty()) {
        where += " AND s.display_name = ? COLLATE NOCASE";
        texts.push_back(*request.section);
    }
    std::vector<std::int64_t> ranked;
    if (query) {
        ranked = ranked_ids(*query, store::SourceType::OneNotePage, static_cast<std::uint64_t>(limit) * 3);
        if (ranked.empty()) {
            where += " AND (p.title LIKE ? ESCAPE '\\' OR p.content LIKE ? ESCAPE '\\')";
            texts.push_back(like_pattern(*query));
            texts.push_back(like_pattern(*query));
        } else {
            where += " AND p.rowid IN (" + id_list(ranked) + ")";
        }
    }
    std::vector<store::Param> params;
    for (const auto& t : texts) params.emplace_back(t);
    for (auto id : ranked) params.emplace_back(static_cast<long long>(id));
    auto connection = services_.pool->acquire();
    if (!connection) return tool_error_json(fmt::format("OneNote search failed: {}", connection.error().message()));
    auto rows = (*connection)->fetch_all(
        "SELECT p.rowid AS note_id, p.id, p.title, p.content, p.web_url, p.last_modified_date_time, n.display_name AS "
        "notebook_name, s.display_name AS section_name FROM onenote_pages p LEFT JOIN onenote_notebooks n ON n.id = "
        "p.notebook_id LEFT JOIN onenote_sections s ON s.id = p.section_id" +
            where + " ORDER BY p.last_modified_date_time DESC",
        params);
    if (!rows) return tool_error_json(fmt::format("OneNote search failed: {}", rows.error().message()));
    Json results = Json::array();
    for (const auto& r : *rows) {
        if (results.size() >= static_cast<std::size_t>(limit)) break;
        auto t = [&](std::string_view name) { return r.get<std::optional<std::string>>(name).value_or(std::nullopt); };
        results.push_back({{"note_id", *r.get<std::int64_t>("note_id")},
                           {"page_id", t("id").value_or("")},
                           {"title", t("title").value_or("(Sin titulo)")},
                           {"notebook_name", json_or_null(t("notebook_name"))},
                           {"section_name", json_or_null(t("section_name"))},
                           {"content_preview", preview_of(t("content").value_or(""))},
                           {"web_url", json_or_null(t("web_url"))}});
    }
    Json answer = Json::object();
    answer["type"] = "onenote_search";
    answer["query"] = json_or_null(query);
    answer["count"] = results.size();
    answer["results"] = std::move(results);
    return tool_json_text(answer);
}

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
    auto result = service(request.integration);
    if (!result) return tool_error_json(result.error());
    return tool_json_text(*result);
}

}  // namespace lumora::tools
