// The stored Teams data as the Teams view lists it: the teams with their channels, the chats, the counts of the
// statistics panel, and one page of stored messages. Everything is read from the tables the Teams
// synchronisation fills; nothing is written. Each function returns the error text the front end receives.
//
// A "content message" of a chat or channel is one whose body is at least 10 characters long and is not a system
// event, a lone attachment element or a lone emoji paragraph; only those are counted per chat and channel.
//
// Thread-safety: stateless; each call borrows pool connections one statement at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"

namespace lumora::store {
class DbPool;
}

namespace lumora::teams {

// The SQL condition (on messages aliased `alias`) that a body is a content message's body.
std::string content_message_condition(std::string_view alias);

struct TeamsChannel {
    std::string id;
    std::string team_id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> web_url;
    bool include_in_rag = false;
    std::int64_t message_count = 0;
    std::int64_t messages_with_embeddings = 0;
};

struct TeamWithChannels {
    std::string id;
    std::string display_name;
    std::optional<std::string> description;
    bool include_in_rag = false;
    std::vector<TeamsChannel> channels;
};

struct TeamsChat {
    std::string id;
    std::string chat_type;
    std::optional<std::string> topic;
    std::vector<std::string> members;
    std::optional<std::string> web_url;
    bool include_in_rag = false;
    std::optional<std::string> last_message_preview;
    std::int64_t message_count = 0;
    std::int64_t messages_with_embeddings = 0;
    // Older messages of the chat are still being read by the next synchronisations.
    bool still_reading = false;
};

struct TeamsStats {
    std::int64_t total_teams = 0;
    std::int64_t total_channels = 0;
    std::int64_t total_chats = 0;
    std::int64_t total_messages = 0;
    std::int64_t messages_with_embeddings = 0;
    std::optional<std::int64_t> last_sync;
};

struct MessagePageRequest {
    std::vector<std::string> team_ids = {};
    std::vector<std::string> channel_ids = {};
    std::vector<std::string> chat_ids = {};
    std::int64_t page = 0;
    std::int64_t page_size = 0;
};

struct TeamsMessageInfo {
    std::string id;
    std::string source_type;
    std::string source_id;
    std::string source_name;
    std::optional<std::string> team_name;
    std::optional<std::string> from_user_id;
    std::string from_user_name;
    std::string body_preview;
    std::optional<std::string> body_content;
    std::string created_date_time;
    bool has_embeddings = false;
    std::optional<std::string> web_url;
};

// Errors: "Database error: {}" (team list), "Failed to fetch channels: {}".
core::Result<std::vector<TeamWithChannels>> list_teams(store::DbPool& pool);
// Errors: "Database error: {}" (chat list), "Failed to fetch chat members: {}", "Failed to fetch last message: {}".
// A chat whose count cannot be read is listed with that count 0.
core::Result<std::vector<TeamsChat>> list_chats(store::DbPool& pool);
// Errors: "Failed to count teams: {}" and the like, one per statement.
core::Result<TeamsStats> teams_stats(store::DbPool& pool);
// Newest first. The offset page × page_size saturates instead of overflowing (a negative offset reads as 0).
// Error: "Database error: {}".
core::Result<std::vector<TeamsMessageInfo>> list_messages(store::DbPool& pool, const MessagePageRequest& request);

// page × page_size, saturated to the 64-bit range.
std::int64_t page_offset(std::int64_t page, std::int64_t page_size);

core::Json to_json(const TeamsChannel& channel);
core::Json to_json(const TeamWithChannels& team);
core::Json to_json(const TeamsChat& chat);
core::Json to_json(const TeamsStats& stats);
core::Json to_json(const TeamsMessageInfo& message);

}  // namespace lumora::teams
