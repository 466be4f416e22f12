// The two Teams item kinds handed to the Teams stores as `store::SyncItem`s: TeamsChatItem (one chat; its text
// names the topic, the kind of chat, the member count and the participants) and TeamsMessageItem (one chat or
// channel message; its text is the sender and the message's plain text). Also the stored rows of `teams_chats` and
// `teams_messages` and their conversion back into items, which discovery compares with what Graph lists.
//
// Thread-safety: built whole, never changed afterwards; every operation is a pure function of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "store/row.h"
#include "store/sync_item.h"

namespace lumora::sync {

class TeamsChatItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    std::string chat_id;
    std::string chat_type;
    std::optional<std::string> topic;
    std::optional<std::string> web_url;
    std::optional<std::string> members_json;  // the member names as a JSON array of strings
    std::chrono::system_clock::time_point last_updated_at;
    std::int32_t member_count = 0;

    store::SourceType source_type() const override { return store::SourceType::TeamsChat; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override;
    std::string source_ref() const override;
};

class TeamsMessageItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    bool is_channel = false;
    std::string source_id;  // the chat or the channel
    std::string message_id;  // the Graph id; the item's key is teams_message_key(source_id, message_id)
    std::optional<std::string> team_id;
    std::optional<std::string> from_user_id;
    std::optional<std::string> from_user_name;
    std::string body_content;
    std::optional<std::string> body_preview;
    std::optional<std::string> web_url;
    std::optional<std::string> importance;
    bool has_attachments = false;

    store::SourceType source_type() const override { return store::SourceType::TeamsMessage; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override;
    std::string source_ref() const override;
};

struct TeamsChatRow {
    std::int64_t rowid = 0;
    std::string id;
    std::string chat_type;
    std::optional<std::string> topic;
    std::optional<std::string> web_url;
    std::optional<std::string> created_date_time;
    std::optional<std::string> last_updated_date_time;
    std::optional<std::int64_t> deleted_locally;
    std::optional<std::int64_t> ignored;
};

struct TeamsMessageRow {
    std::int64_t rowid = 0;
    std::string id;
    std::optional<std::string> source_type;
    std::string source_id;
    std::optional<std::string> team_id;
    std::optional<std::string> from_user_id;
    std::optional<std::string> from_user_name;
    std::optional<std::string> body_content;
    std::optional<std::string> body_preview;
    std::string created_date_time;
    std::optional<std::string> last_modified_date_time;
    std::optional<std::string> web_url;
    std::optional<bool> has_attachments;
    std::optional<std::string> importance;
    std::optional<std::int64_t> deleted_locally;
    std::optional<std::int64_t> ignored;
};

core::Result<TeamsChatRow> read_teams_chat_row(const store::Row& row);
core::Result<TeamsMessageRow> read_teams_message_row(const store::Row& row);

// The stored key of a message: Graph numbers chat and channel messages by their time in milliseconds, so two
// conversations can share a message id; the key names the conversation too ("{conversation}/{message id}").
std::string teams_message_key(std::string_view conversation_id, std::string_view message_id);
// The Graph message id of a stored key (the key itself when it names no conversation).
std::string_view teams_message_graph_id(std::string_view key);

// Never fails: unreadable chat times fall back to the current time (created) and the created time (updated).
TeamsChatItem teams_chat_item_from_row(TeamsChatRow row);
// Fails with SyncError::Parse "invalid created_date_time: {}".
core::Result<TeamsMessageItem> teams_message_item_from_row(TeamsMessageRow row);

}  // namespace lumora::sync
