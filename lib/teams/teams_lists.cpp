#include "teams/teams_lists.h"

#include <fmt/format.h>

#include <limits>

#include "core/json/json_value.h"
#include "log/logger.h"
#include "store/db_pool.h"
#include "store/desktop_rows.h"
#include "teams/teams_sql.h"

namespace lumora::teams {

namespace {

constexpr std::string_view lists_log = "teams";

}  // namespace

std::string content_message_condition(std::string_view a) {
    return fmt::format(
        "{0}.body_content IS NOT NULL AND {0}.body_content != '' AND length({0}.body_content) >= 10 "
        "AND {0}.body_content NOT LIKE '<systemEventMessage%' AND {0}.body_content NOT LIKE '<attachment %</attachment>' "
        "AND {0}.body_content NOT LIKE '<p><emoji %</emoji></p>'",
        a);
}

core::Result<std::vector<TeamWithChannels>> list_teams(store::DbPool& pool) {
    log::info(lists_log, "Listing Teams for sidebar");
    auto teams = sql::records<store::TeamsTeamRow>(
        pool,
        "SELECT id, display_name, description, COALESCE(include_in_rag, 0) AS include_in_rag "
        "FROM teams_groups ORDER BY display_name ASC",
        {}, "teams_get_teams");
    if (!teams) {
        log::error(lists_log, fmt::format("Failed to fetch teams: {}", teams.error().message()));
        return core::fail(fmt::format("Database error: {}", teams.error().message()));
    }
    const std::string channels_sql = fmt::format(
        "SELECT c.id, c.team_id, c.display_name, c.description, c.web_url, "
        "COALESCE(c.include_in_rag, 0) AS include_in_rag, "
        "(SELECT COUNT(*) FROM teams_messages m WHERE m.source_type = 'channel' AND m.source_id = c.id AND {}) "
        "AS message_count, "
        "(SELECT COUNT(*) FROM teams_messages m WHERE m.source_type = 'channel' AND m.source_id = c.id "
        "AND m.has_embeddings = 1) AS messages_with_embeddings "
        "FROM teams_channels c WHERE c.team_id = ? ORDER BY c.display_name ASC",
        content_message_condition("m"));
    std::vector<TeamWithChannels> out;
    for (auto& row : *teams) {
        TeamWithChannels team{.id = std::move(row.id),
                              .display_name = std::move(row.display_name),
                              .description = std::move(row.description),
                              .include_in_rag = row.include_in_rag};
        const store::Param team_id[] = {team.id};
        auto channels = sql::records<store::TeamsChannelRow>(pool, channels_sql, team_id, "teams_get_teams");
        if (!channels) return core::fail(fmt::format("Failed to fetch channels: {}", channels.error().message()));
        for (auto& c : *channels) {
            team.channels.push_back(TeamsChannel{.id = std::move(c.id),
                                                 .team_id = std::move(c.team_id),
                                                 .display_name = std::move(c.display_name),
                                                 .description = std::move(c.description),
                                                 .web_url = std::move(c.web_url),
                                                 .include_in_rag = c.include_in_rag,
                                                 .message_count = c.message_count,
                                                 .messages_with_embeddings = c.messages_with_embeddings});
        }
        out.push_back(std::move(team));
    }
    log::info(lists_log, fmt::format("Retrieved {} teams", out.size()));
    return out;
}

core::Result<std::vector<TeamsChat>> list_chats(store::DbPool& pool) {
    log::info(lists_log, "Listing chats for sidebar");
    auto chats = sql::records<store::TeamsChatRow>(
        pool,
        "SELECT id, chat_type, topic, web_url, COALESCE(include_in_rag, 0) AS include_in_rag "
        "FROM teams_chats ORDER BY last_updated_date_time DESC",
        {}, "teams_get_chats");
    if (!chats) {
        log::error(lists_log, fmt::format("Failed to fetch chats: {}", chats.error().message()));
        return core::fail(fmt::format("Database error: {}", chats.error().message()));
    }
    const std::string count_sql = fmt::format(
        "SELECT COUNT(*) FROM teams_messages m WHERE m.source_type = 'chat' AND m.source_id = ? AND {}",
        content_message_condition("m"));
    std::vector<TeamsChat> out;
    for (auto& row : *chats) {
        TeamsChat chat;
        chat.id = std::move(row.id);
        chat.chat_type = std::move(row.chat_type);
        chat.topic = std::move(row.topic);
        chat.web_url = std::move(row.web_url);
        chat.include_in_rag = row.include_in_rag;
        auto members = sql::rows(pool, "SELECT display_name FROM teams_chat_members WHERE chat_id = ?", {chat.id});
        if (!members) return core::fail(fmt::format("Failed to fetch chat members: {}", members.error().message()));
        for (const auto& m : *members) chat.members.push_back(sql::text(m, 0));
        auto preview = sql::rows(pool,
                                 "SELECT body_preview FROM teams_messages WHERE source_type = 'chat' AND source_id = ? "
                                 "AND body_preview IS NOT NULL AND body_preview != '' "
                                 "ORDER BY created_date_time DESC LIMIT 1",
                                 {chat.id});
        if (!preview) return core::fail(fmt::format("Failed to fetch last message: {}", preview.error().message()));
        if (!preview->empty()) chat.last_message_preview = sql::optional_text(preview->front(), 0);
        chat.message_count = sql::count(pool, count_sql, {chat.id}).value_or(0);
        chat.messages_with_embeddings =
            sql::count(pool,
                       "SELECT COUNT(*) FROM teams_messages WHERE source_type = 'chat' AND source_id = ? "
                       "AND has_embeddings = 1",
                       {chat.id})
                .value_or(0);
        chat.still_reading =
            sql::count(pool, "SELECT COUNT(*) FROM teams_chats WHERE id = ? AND read_back_before IS NOT NULL", {chat.id})
                .value_or(0) > 0;
        out.push_back(std::move(chat));
    }
    log::info(lists_log, fmt::format("Retrieved {} chats", out.size()));
    return out;
}

core::Result<TeamsStats> teams_stats(store::DbPool& pool) {
    log::info(lists_log, "Getting Teams statistics");
    TeamsStats stats;
    struct Step {
        const char* sql;
        const char* failure;
        std::int64_t* target;
    };
    const Step steps[] = {
        {"SELECT COUNT(*) FROM teams_groups", "Failed to count teams: {}", &stats.total_teams},
        {"SELECT COUNT(*) FROM teams_channels", "Failed to count channels: {}", &stats.total_channels},
        {"SELECT COUNT(*) FROM teams_chats", "Failed to count chats: {}", &stats.total_chats},
        {"SELECT COUNT(*) FROM teams_messages WHERE (from_user_name IS NOT NULL AND from_user_name != 'Unknown') "
         "OR (body_preview IS NOT NULL AND TRIM(body_preview) != '')",
         "Failed to count messages: {}", &stats.total_messages},
        {"SELECT COUNT(*) FROM teams_messages WHERE has_embeddings = 1", "Failed to count messages with embeddings: {}",
         &stats.messages_with_embeddings},
    };
    for (const Step& step : steps) {
        auto value = sql::count(pool, step.sql, {});
        if (!value) return core::fail(fmt::format(fmt::runtime(step.failure), value.error().message()));
        *step.target = *value;
    }
    auto last = sql::rows(pool, "SELECT MAX(last_sync) FROM teams_groups", {});
    if (!last) return core::fail(fmt::format("Failed to get last sync time: {}", last.error().message()));
    if (!last->empty()) stats.last_sync = sql::optional_integer(last->front(), 0);
    log::info(lists_log, fmt::format("Stats: {} teams, {} channels, {} chats, {} messages", stats.total_teams,
                                  stats.total_channels, stats.total_chats, stats.total_messages));
    return stats;
}

std::int64_t page_offset(std::int64_t page, std::int64_t page_size) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(page, page_size, &product)) return product;
    // Same signs overflow upwards (an offset past every row), different signs downwards (read as 0).
    return (page < 0) == (page_size < 0) ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
}

core::Result<std::vector<TeamsMessageInfo>> list_messages(store::DbPool& pool, const MessagePageRequest& request) {
    log::info(lists_log, fmt::format("Getting messages page {} (size {})", request.page, request.page_size));
    std::string statement =
        "SELECT m.id, m.source_type, m.source_id, m.team_id, m.from_user_id, m.from_user_name, m.body_preview, "
        "m.body_content, "
        "m.created_date_time, m.web_url, COALESCE(m.has_embeddings, 0) AS has_embeddings, "
        "COALESCE(g.display_name, '') AS team_name, COALESCE(c.display_name, ch.topic, 'Chat') AS source_name "
        "FROM teams_messages m "
        "LEFT JOIN teams_groups g ON m.team_id = g.id "
        "LEFT JOIN teams_channels c ON m.source_type = 'channel' AND m.source_id = c.id "
        "LEFT JOIN teams_chats ch ON m.source_type = 'chat' AND m.source_id = ch.id "
        "WHERE ((m.from_user_name IS NOT NULL AND m.from_user_name != 'Unknown') "
        "OR (m.body_preview IS NOT NULL AND TRIM(m.body_preview) != '')) "
        "AND ((m.source_type = 'channel' AND EXISTS (SELECT 1 FROM teams_channels x WHERE x.id = m.source_id)) "
        "OR (m.source_type = 'chat' AND EXISTS (SELECT 1 FROM teams_chats y WHERE y.id = m.source_id)))";
    std::vector<store::Param> params;
    auto add_list = [&](const std::vector<std::string>& ids, std::string_view prefix) {
        if (ids.empty()) return;
        statement += fmt::format("{}{})", prefix, sql::placeholders(ids.size()));
        for (const auto& id : ids) params.emplace_back(id);
    };
    add_list(request.team_ids, " AND m.team_id IN (");
    add_list(request.channel_ids, " AND m.source_type = 'channel' AND m.source_id IN (");
    add_list(request.chat_ids, " AND m.source_type = 'chat' AND m.source_id IN (");
    statement += " ORDER BY m.created_date_time DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<long long>(request.page_size));
    params.emplace_back(static_cast<long long>(page_offset(request.page, request.page_size)));
    auto rows = sql::records<store::TeamsMessageRow>(pool, statement, params, "teams_get_messages");
    if (!rows) {
        log::error(lists_log, fmt::format("Failed to fetch messages: {}", rows.error().message()));
        return core::fail(fmt::format("Database error: {}", rows.error().message()));
    }
    std::vector<TeamsMessageInfo> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        TeamsMessageInfo info;
        info.id = std::move(row.id);
        info.source_type = std::move(row.source_type);
        info.source_id = std::move(row.source_id);
        info.from_user_id = std::move(row.from_user_id);
        info.from_user_name = std::move(row.from_user_name).value_or("Unknown");
        info.body_preview = std::move(row.body_preview).value_or("");
        info.body_content = std::move(row.body_content);
        info.created_date_time = std::move(row.created_date_time);
        info.web_url = std::move(row.web_url);
        info.has_embeddings = row.has_embeddings;
        if (!row.team_name.empty()) info.team_name = std::move(row.team_name);
        info.source_name = std::move(row.source_name);
        out.push_back(std::move(info));
    }
    log::info(lists_log, fmt::format("Retrieved {} messages", out.size()));
    return out;
}

namespace {
core::Json optional_json(const std::optional<std::string>& v) { return v ? core::Json(*v) : core::Json(nullptr); }
}  // namespace

core::Json to_json(const TeamsChannel& c) {
    core::Json j = core::Json::object();
    j["id"] = c.id;
    j["team_id"] = c.team_id;
    j["display_name"] = c.display_name;
    j["description"] = optional_json(c.description);
    j["web_url"] = optional_json(c.web_url);
    j["include_in_rag"] = c.include_in_rag;
    j["message_count"] = c.message_count;
    j["messages_with_embeddings"] = c.messages_with_embeddings;
    return j;
}

core::Json to_json(const TeamWithChannels& t) {
    core::Json j = core::Json::object();
    j["id"] = t.id;
    j["display_name"] = t.display_name;
    j["description"] = optional_json(t.description);
    j["include_in_rag"] = t.include_in_rag;
    j["channels"] = core::Json::array();
    for (const auto& c : t.channels) j["channels"].push_back(to_json(c));
    return j;
}

core::Json to_json(const TeamsChat& c) {
    core::Json j = core::Json::object();
    j["id"] = c.id;
    j["chat_type"] = c.chat_type;
    j["topic"] = optional_json(c.topic);
    j["members"] = core::Json::array();
    for (const auto& m : c.members) j["members"].push_back(m);
    j["web_url"] = optional_json(c.web_url);
    j["include_in_rag"] = c.include_in_rag;
    j["last_message_preview"] = optional_json(c.last_message_preview);
    j["message_count"] = c.message_count;
    j["messages_with_embeddings"] = c.messages_with_embeddings;
    j["still_reading"] = c.still_reading;
    return j;
}

core::Json to_json(const TeamsStats& s) {
    core::Json j = core::Json::object();
    j["total_teams"] = s.total_teams;
    j["total_channels"] = s.total_channels;
    j["total_chats"] = s.total_chats;
    j["total_messages"] = s.total_messages;
    j["messages_with_embeddings"] = s.messages_with_embeddings;
    j["last_sync"] = s.last_sync ? core::Json(*s.last_sync) : core::Json(nullptr);
    return j;
}

core::Json to_json(const TeamsMessageInfo& m) {
    core::Json j = core::Json::object();
    j["id"] = m.id;
    j["source_type"] = m.source_type;
    j["source_id"] = m.source_id;
    j["source_name"] = m.source_name;
    j["team_name"] = optional_json(m.team_name);
    j["from_user_id"] = optional_json(m.from_user_id);
    j["from_user_name"] = m.from_user_name;
    j["body_preview"] = m.body_preview;
    j["body_content"] = optional_json(m.body_content);
    j["created_date_time"] = m.created_date_time;
    j["has_embeddings"] = m.has_embeddings;
    j["web_url"] = optional_json(m.web_url);
    return j;
}

}  // namespace lumora::teams
