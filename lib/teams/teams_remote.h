// The Teams operations that ask Microsoft Graph: a stored message's body with its hosted images inlined, user
// photos with their seven-day cache, the update check (which chats changed remotely, which channels are stale)
// and the clean-up of chat messages deleted remotely. Logs under "teams".
//
// Remote HTML is cleaned by the allow-list sanitizer before it is returned; a downloaded content type enters a
// `data:` URL only when it is a plain image type. Every id goes into a request path as one percent-encoded
// segment, and listings follow next links only on the Graph origin (the client's rule).
//
// The two long runs take a cancellation token, checked between Graph requests, and report their progress through
// a callback; a cancelled run stops before its next request and deletes nothing it has not decided on.
//
// Thread-safety: stateless; the client and pool are shared services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/json/json_value.h"
#include "graph/graph_client.h"

namespace lumora::store {
class DbPool;
}

namespace lumora::teams {

// A Graph client made on demand, or nothing when no session can be had.
using ClientSource = std::function<std::optional<graph::GraphClient>()>;

// The stored message's body with its hosted-content images as data URLs, cleaned for display. A client is asked
// for only when the body refers to hosted contents; without one the images stay as they are. Errors:
// "Failed to fetch message: {}", "Message not found".
core::Result<std::string> message_content_with_images(store::DbPool& pool, const ClientSource& client_source,
                                                      std::string_view message_id);
// The message's hosted-content references, in order: (the whole `src` value, the hosted-content id).
std::vector<std::pair<std::string, std::string>> hosted_content_references(std::string_view html);

// The photo cache read: the data URL of a fresh cached photo, or nothing. Error: "Database error: {}".
core::Result<std::optional<std::string>> cached_user_photo(store::DbPool& pool, std::string_view user_id,
                                                           std::int64_t now);
// Asks Graph; null when the user has no photo; a photo is cached (best effort) and returned as a data URL.
// Error: "Graph API error: {}".
core::Result<std::optional<std::string>> fetch_user_photo(store::DbPool& pool, const graph::GraphClient& client,
                                                          std::string_view user_id, std::int64_t now);

// RFC 3339, retried with "Z" appended; nothing when neither reads.
std::optional<std::chrono::sys_seconds> parse_graph_timestamp(std::string_view text);

struct TeamsSyncStatus {
    bool needs_initial_sync = false;
    std::vector<std::string> chats_with_updates;
    std::vector<std::string> channels_with_updates;
    std::optional<std::int64_t> last_sync_timestamp;
    std::int64_t total_local_messages = 0;
};
core::Json to_json(const TeamsSyncStatus& status);

// What a long run reports: the step reached of the known total and a short English description.
using RunProgress = std::function<void(std::uint64_t current, std::uint64_t total, std::string_view stage)>;

// `client` absent: no remote chat is compared and no channel is checked. Errors: "Failed to count messages: {}",
// "Failed to get last sync: {}", "Failed to fetch local chats: {}", "Failed to check channels: {}", and
// "Cancelled" when `cancel` fires.
core::Result<TeamsSyncStatus> check_for_updates(store::DbPool& pool, const graph::GraphClient* client,
                                                std::int64_t now, const core::CancellationToken& cancel,
                                                const RunProgress& progress);

// Deletes the stored chat messages of the chats (all stored chats when absent) that Graph no longer lists; a
// chat's listing is read to its last page before any of its messages is deleted, and a chat whose listing fails
// keeps all its messages. Returns the number of message rows actually deleted. Error: "Cancelled".
core::Result<std::uint32_t> cleanup_deleted_messages(store::DbPool& pool, const graph::GraphClient& client,
                                                     const std::optional<std::vector<std::string>>& chat_ids,
                                                     const core::CancellationToken& cancel,
                                                     const RunProgress& progress);

}  // namespace lumora::teams
