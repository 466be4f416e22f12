#include "sync/m365/teams_items.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/white_space.h"
#include "search/rrf_stage.h"
#include "store/teams_text.h"
#include "sync/m365/item_text.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

namespace {

std::string_view chat_type_label(std::string_view type) {
    if (type == "oneOnOne") return "One-on-one conversation";
    if (type == "group") return "Group chat";
    if (type == "meeting") return "Meeting chat";
    return type;
}

// The names of a members_json text; not set when it is not a JSON array of strings.
std::optional<std::vector<std::string>> member_names(const std::string& text) {
    const auto parsed = core::Json::parse(text, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : parsed) {
        if (!entry.is_string()) return std::nullopt;
        names.push_back(entry.get<std::string>());
    }
    return names;
}

}  // namespace

std::optional<std::string> TeamsChatItem::embedding_text() const {
    std::vector<std::string> lines;
    if (topic && !topic->empty() && !topic->starts_with("Chat ")) lines.push_back("Chat: " + *topic);
    lines.push_back(fmt::format("Type: {}", chat_type_label(chat_type)));
    if (member_count > 0) lines.push_back(fmt::format("Members: {}", member_count));
    if (members_json) {
        if (auto names = member_names(*members_json); names && !names->empty()) {
            lines.push_back(fmt::format("Participants: {}", fmt::join(*names, ", ")));
        }
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

core::Json TeamsChatItem::metadata_json() const {
    core::Json m = core::Json::object();
    m["chat_id"] = chat_id;
    m["chat_type"] = chat_type;
    m["created_at"] = item_time_text(common_record.created_at);
    m["deleted_locally"] = common_record.deleted_locally;
    m["ignored"] = common_record.ignored;
    m["last_updated_at"] = item_time_text(last_updated_at);
    m["member_count"] = member_count;
    m["members_json"] = json_text_or_null(members_json);
    m["topic"] = json_text_or_null(topic);
    m["web_url"] = json_text_or_null(web_url);
    return m;
}

std::string_view TeamsChatItem::title() const {
    if (topic) return *topic;
    return "Teams Chat";
}

std::string TeamsChatItem::source_ref() const {
    return fmt::format("{}:{}", search::key_prefix(store::SourceType::TeamsChat), key());
}

std::optional<std::string> TeamsMessageItem::embedding_text() const {
    const std::string text = store::teams_message_to_text(body_content);
    if (text.empty()) return std::nullopt;
    std::vector<std::string> lines;
    if (from_user_name && !from_user_name->empty()) lines.push_back("From: " + *from_user_name);
    lines.push_back(text);
    std::string joined = fmt::format("{}", fmt::join(lines, "\n\n"));
    if (core::trim(joined).empty()) return std::nullopt;
    return joined;
}

core::Json TeamsMessageItem::metadata_json() const {
    core::Json m = core::Json::object();
    m["body_content"] = body_content;
    m["body_preview"] = json_text_or_null(body_preview);
    m["created_date_time"] = item_time_text(common_record.created_at);
    m["deleted_locally"] = common_record.deleted_locally;
    m["from_user_id"] = json_text_or_null(from_user_id);
    m["from_user_name"] = json_text_or_null(from_user_name);
    m["has_attachments"] = has_attachments;
    m["ignored"] = common_record.ignored;
    m["importance"] = json_text_or_null(importance);
    m["last_modified_date_time"] = item_time_text(common_record.modified_at);
    m["remote_id"] = message_id;
    m["source_id"] = source_id;
    m["source_type"] = is_channel ? "channel" : "chat";
    m["team_id"] = json_text_or_null(team_id);
    m["web_url"] = json_text_or_null(web_url);
    return m;
}

std::string_view TeamsMessageItem::title() const {
    if (body_preview) return *body_preview;
    return "Teams Message";
}

std::string TeamsMessageItem::source_ref() const {
    return fmt::format("{}:{}", search::key_prefix(store::SourceType::TeamsMessage), key());
}

std::string teams_message_key(std::string_view conversation_id, std::string_view message_id) {
    return fmt::format("{}/{}", conversation_id, message_id);
}

std::string_view teams_message_graph_id(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

core::Result<TeamsChatRow> read_teams_chat_row(const store::Row& row) {
    TeamsChatRow r;
    r.rowid = TRY(row.get<std::int64_t>("rowid"));
    r.id = TRY(row.get<std::string>("id"));
    r.chat_type = TRY(row.get<std::optional<std::string>>("chat_type")).value_or("");
    r.topic = TRY(row.get<std::optional<std::string>>("topic"));
    r.web_url = TRY(row.get<std::optional<std::string>>("web_url"));
    r.created_date_time = TRY(row.get<std::optional<std::string>>("created_date_time"));
    r.last_updated_date_time = TRY(row.get<std::optional<std::string>>("last_updated_date_time"));
    r.deleted_locally = TRY(row.get<std::optional<std::int64_t>>("deleted_locally"));
    r.ignored = TRY(row.get<std::optional<std::int64_t>>("ignored"));
    return r;
}

core::Result<TeamsMessageRow> read_teams_message_row(const store::Row& row) {
    TeamsMessageRow r;
    r.rowid = TRY(row.get<std::int64_t>("rowid"));
    r.id = TRY(row.get<std::string>("id"));
    r.source_type = TRY(row.get<std::optional<std::string>>("source_type"));
    r.source_id = TRY(row.get<std::optional<std::string>>("source_id")).value_or("");
    r.team_id = TRY(row.get<std::optional<std::string>>("team_id"));
    r.from_user_id = TRY(row.get<std::optional<std::string>>("from_user_id"));
    r.from_user_name = TRY(row.get<std::optional<std::string>>("from_user_name"));
    r.body_content = TRY(row.get<std::optional<std::string>>("body_content"));
    r.body_preview = TRY(row.get<std::optional<std::string>>("body_preview"));
    r.created_date_time = TRY(row.get<std::optional<std::string>>("created_date_time")).value_or("");
    r.last_modified_date_time = TRY(row.get<std::optional<std::string>>("last_modified_date_time"));
    r.web_url = TRY(row.get<std::optional<std::string>>("web_url"));
    r.has_attachments = TRY(row.get<std::optional<bool>>("has_attachments"));
    r.importance = TRY(row.get<std::optional<std::string>>("importance"));
    r.deleted_locally = TRY(row.get<std::optional<std::int64_t>>("deleted_locally"));
    r.ignored = TRY(row.get<std::optional<std::int64_t>>("ignored"));
    return r;
}

TeamsChatItem teams_chat_item_from_row(TeamsChatRow row) {
    const TimePoint created = read_optional_item_time(row.created_date_time).value_or(std::chrono::system_clock::now());
    const TimePoint modified = read_optional_item_time(row.last_updated_date_time).value_or(created);
    TeamsChatItem item;
    item.common_record = store::SyncItemCommon{.is_update = row.rowid,
                                               .key = row.id,
                                               .parent = row.id,
                                               .location = "ChatMeta:" + row.id,
                                               .created_at = created,
                                               .modified_at = modified,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = row.deleted_locally == 1,
                                               .ignored = row.ignored == 1,
                                               .source_type = store::SourceType::TeamsChat};
    item.chat_id = std::move(row.id);
    item.chat_type = std::move(row.chat_type);
    item.topic = std::move(row.topic);
    item.web_url = std::move(row.web_url);
    item.last_updated_at = modified;
    return item;
}

core::Result<TeamsMessageItem> teams_message_item_from_row(TeamsMessageRow row) {
    const auto created = read_item_time(row.created_date_time);
    if (!created) return core::fail(sync_parse_error("invalid created_date_time: " + created.error().message()));
    const TimePoint modified = read_optional_item_time(row.last_modified_date_time).value_or(*created);
    const bool channel = row.source_type == "channel";
    TeamsMessageItem item;
    item.common_record = store::SyncItemCommon{.is_update = row.rowid,
                                               .key = std::move(row.id),
                                               .parent = row.source_id,
                                               .location = (channel ? "Channel:" : "Chat:") + row.source_id,
                                               .created_at = *created,
                                               .modified_at = modified,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = row.deleted_locally == 1,
                                               .ignored = row.ignored == 1,
                                               .source_type = store::SourceType::TeamsMessage};
    item.is_channel = channel;
    item.message_id = std::string(teams_message_graph_id(item.common_record.key));
    item.source_id = std::move(row.source_id);
    item.team_id = std::move(row.team_id);
    item.from_user_id = std::move(row.from_user_id);
    item.from_user_name = std::move(row.from_user_name);
    item.body_content = row.body_content.value_or("");
    item.body_preview = std::move(row.body_preview);
    item.web_url = std::move(row.web_url);
    item.importance = std::move(row.importance);
    item.has_attachments = row.has_attachments.value_or(false);
    return item;
}

}  // namespace lumora::sync
