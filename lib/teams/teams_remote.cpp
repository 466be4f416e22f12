#include "teams/teams_remote.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "core/codec/base64.h"
#include "core/json/record.h"
#include "core/text/time_format.h"
#include "graph/downloads.h"
#include "graph/graph_client.h"
#include "graph/list_pages.h"
#include "graph/url_text.h"
#include "html/html_sanitizer.h"
#include "log/logger.h"
#include "store/db_pool.h"
#include "teams/teams_embedding.h"
#include "teams/teams_sql.h"

namespace lumora::teams {

namespace {

constexpr std::string_view remote_log = "teams";
constexpr std::int64_t photo_lifetime_seconds = 604800;
constexpr std::int64_t channel_staleness_seconds = 300;

// Only the fields these operations read, so an item with an unusual shape is still counted as listed.
struct RemoteChat {
    std::string id;
    std::optional<std::string> lastUpdatedDateTime;
};
const core::json::Record<RemoteChat>& json_record(core::json::Tag<RemoteChat>) {
    static const core::json::Record<RemoteChat> record(
        "Chat", core::json::field("id", &RemoteChat::id),
        core::json::field("lastUpdatedDateTime", &RemoteChat::lastUpdatedDateTime));
    return record;
}

struct RemoteMessageId {
    std::string id;
};
const core::json::Record<RemoteMessageId>& json_record(core::json::Tag<RemoteMessageId>) {
    static const core::json::Record<RemoteMessageId> record("TeamsMessage",
                                                            core::json::field("id", &RemoteMessageId::id));
    return record;
}

std::string data_url(std::string_view content_type, std::string_view bytes, std::string_view fallback) {
    const std::string_view type = html::is_image_content_type(content_type) ? content_type : fallback;
    return fmt::format("data:{};base64,{}", type, core::base64_encode(bytes));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

void report(const RunProgress& progress, std::uint64_t current, std::uint64_t total, std::string_view stage) {
    if (progress) progress(current, total, stage);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> hosted_content_references(std::string_view html) {
    // src="…hostedContents/<id>/$value": the attribute value ends with the hosted content's $value address.
    constexpr std::string_view opening = "src=\"";
    constexpr std::string_view marker = "hostedContents/";
    constexpr std::string_view ending = "/$value";
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t from = 0;
    while ((from = html.find(opening, from)) != std::string_view::npos) {
        const std::size_t value_start = from + opening.size();
        const std::size_t close = html.find('"', value_start);
        if (close == std::string_view::npos) break;
        const std::string_view value = html.substr(value_start, close - value_start);
        bool matched = false;
        if (value.ends_with(ending)) {
            const std::string_view head = value.substr(0, value.size() - ending.size());
            const std::size_t slash = head.rfind('/');
            const std::string_view id = slash == std::string_view::npos ? head : head.substr(slash + 1);
            const std::string_view before = slash == std::string_view::npos ? std::string_view() : head.substr(0, slash + 1);
            if (!id.empty() && before.ends_with(marker)) {
                out.emplace_back(std::string(value), std::string(id));
                matched = true;
            }
        }
        from = matched ? close + 1 : from + 1;
    }
    return out;
}

core::Result<std::string> message_content_with_images(store::DbPool& pool, const ClientSource& client_source,
                                                      std::string_view message_id) {
    log::info(remote_log, fmt::format("Getting content with images for message: {}", message_id));
    auto rows = sql::rows(pool,
                          "SELECT body_content, source_type, source_id, team_id, remote_id FROM teams_messages WHERE "
                          "id = ? LIMIT 1",
                          {message_id});
    if (!rows) return core::fail(fmt::format("Failed to fetch message: {}", rows.error().message()));
    if (rows->empty()) return core::fail("Message not found");
    const auto& row = rows->front();
    const std::string body = sql::text(row, 0);
    if (body.empty()) return std::string();
    const std::string source_type = sql::text(row, 1);
    const std::string source_id = sql::text(row, 2);
    const auto team_id = sql::optional_text(row, 3);
    // Rows are keyed by conversation and message; Graph addresses the message by its own id.
    const std::string graph_message_id = sql::optional_text(row, 4).value_or(std::string(message_id));

    const auto references = hosted_content_references(body);
    if (references.empty()) {
        log::debug(remote_log, "No hostedContents found in message, returning original");
        return html::sanitize_html(body);
    }
    const auto made = client_source ? client_source() : std::nullopt;
    if (!made) return html::sanitize_html(body);
    const graph::GraphClient* client = &*made;
    std::string working = body;
    for (const auto& [reference, hosted_id] : references) {
        std::string address;
        if (source_type == "channel") {
            if (!team_id) continue;
            address = client->url(fmt::format("/teams/{}/channels/{}/messages/{}/hostedContents/{}/$value",
                                              graph::encode_component(*team_id), graph::encode_component(source_id),
                                              graph::encode_component(graph_message_id), graph::encode_component(hosted_id)));
        } else {
            address = client->url(fmt::format("/chats/{}/messages/{}/hostedContents/{}/$value",
                                              graph::encode_component(source_id), graph::encode_component(graph_message_id),
                                              graph::encode_component(hosted_id)));
        }
        log::debug(remote_log, fmt::format("Downloading image: {}", address));
        auto image = graph::download_hosted_content(*client, address);
        if (!image) {
            log::warn(remote_log, fmt::format("Failed to download image {}: {}", hosted_id, image.error().message()));
            continue;
        }
        replace_all(working, fmt::format("src=\"{}\"", reference),
                    fmt::format("src=\"{}\"", data_url(image->content_type, image->bytes, "image/png")));
        log::debug(remote_log, fmt::format("Replaced image {} with base64 ({} bytes)", hosted_id, image->bytes.size()));
    }
    log::info(remote_log, fmt::format("Processed message content with images: {} -> {} bytes", body.size(), working.size()));
    return html::sanitize_html(working);
}

core::Result<std::optional<std::string>> cached_user_photo(store::DbPool& pool, std::string_view user_id,
                                                           std::int64_t now) {
    auto rows = sql::rows(pool,
                          "SELECT photo_data, content_type FROM user_photos WHERE user_id = ? "
                          "AND (expires_at IS NULL OR expires_at > ?) LIMIT 1",
                          {user_id, static_cast<long long>(now)});
    if (!rows) return core::fail(fmt::format("Database error: {}", rows.error().message()));
    if (rows->empty()) return std::optional<std::string>();
    log::debug(remote_log, fmt::format("User photo cache hit for {}", user_id));
    return std::optional<std::string>(
        data_url(sql::text(rows->front(), 1), sql::text(rows->front(), 0), "image/jpeg"));
}

core::Result<std::optional<std::string>> fetch_user_photo(store::DbPool& pool, const graph::GraphClient& client,
                                                          std::string_view user_id, std::int64_t now) {
    log::debug("graph_client", fmt::format("Fetching photo for user: {}", user_id));
    auto response = client.send(graph::GraphRequest::get(fmt::format("/users/{}/photo/$value",
                                                                     graph::encode_component(user_id)))
                                    .with_accept(std::nullopt)
                                    .without_retry());
    if (!response) return core::fail(fmt::format("Graph API error: {}", response.error().message()));
    if (response->status == 404) {
        log::debug(remote_log, fmt::format("User {} has no profile photo", user_id));
        return std::optional<std::string>();
    }
    if (!response->is_success()) {
        const std::string failure =
            fmt::format("Failed to get user photo: {} {} - {}", response->status, response->reason, response->body);
        log::error("graph_client", failure);
        return core::fail(fmt::format("Graph API error: {}", failure));
    }
    std::string content_type = response->headers.get("Content-Type").value_or("");
    if (!html::is_image_content_type(content_type)) content_type = "image/jpeg";
    const std::string& bytes = response->body;
    const store::BlobView blob{bytes.data(), bytes.size()};
    // Under the fence of the request's client: a photo read in flight is not kept once another account signed in.
    (void)sql::execute(client.fence(), pool,
                       "INSERT OR REPLACE INTO user_photos (user_id, photo_data, content_type, downloaded_at, expires_at) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {user_id, blob, content_type, static_cast<long long>(now),
                        static_cast<long long>(now + photo_lifetime_seconds)});
    log::debug(remote_log, fmt::format("Cached photo for user {}", user_id));
    return std::optional<std::string>(data_url(content_type, bytes, "image/jpeg"));
}

std::optional<std::chrono::sys_seconds> parse_graph_timestamp(std::string_view text) {
    auto parsed = core::parse_rfc3339(text);
    if (!parsed && !text.ends_with('Z')) parsed = core::parse_rfc3339(std::string(text) + "Z");
    if (!parsed) return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(*parsed);
}

core::Json to_json(const TeamsSyncStatus& s) {
    core::Json j = core::Json::object();
    j["needs_initial_sync"] = s.needs_initial_sync;
    j["chats_with_updates"] = s.chats_with_updates;
    j["channels_with_updates"] = s.channels_with_updates;
    j["last_sync_timestamp"] = s.last_sync_timestamp ? core::Json(*s.last_sync_timestamp) : core::Json(nullptr);
    j["total_local_messages"] = s.total_local_messages;
    return j;
}

namespace {

bool chat_changed(const std::optional<std::string>& stored, const std::optional<std::string>& remote) {
    if (!remote) return false;
    if (!stored) return true;
    const auto a = parse_graph_timestamp(*stored);
    const auto b = parse_graph_timestamp(*remote);
    if (a && b) {
        const auto difference = (*a - *b).count();
        return difference >= 2 || difference <= -2;
    }
    log::debug(remote_log, fmt::format("Timestamp parse failed, using string comparison: local={}, remote={}", *stored,
                                   *remote));
    return *stored != *remote;
}

}  // namespace

core::Result<TeamsSyncStatus> check_for_updates(store::DbPool& pool, const graph::GraphClient* client,
                                                std::int64_t now, const core::CancellationToken& cancel,
                                                const RunProgress& progress) {
    log::info(remote_log, "Checking for Teams updates...");
    TeamsSyncStatus status;
    auto count = sql::count(pool, "SELECT COUNT(*) FROM teams_messages", {});
    if (!count) return core::fail(fmt::format("Failed to count messages: {}", count.error().message()));
    auto last = sql::rows(pool, "SELECT MAX(last_sync) FROM teams_chats", {});
    if (!last) return core::fail(fmt::format("Failed to get last sync: {}", last.error().message()));
    if (!last->empty()) status.last_sync_timestamp = sql::optional_integer(last->front(), 0);
    if (*count == 0) {
        log::info(remote_log, "No local data, initial sync needed");
        status.needs_initial_sync = true;
        return status;
    }
    status.total_local_messages = *count;
    if (client == nullptr) return status;
    report(progress, 0, 2, "Listing remote chats");
    std::vector<RemoteChat> remote;
    {
        auto listed = graph::fetch_all_pages<RemoteChat>(*client, graph::GraphRequest::get("/me/chats"), 1000, cancel);
        if (cancel.is_cancelled()) return core::fail("Cancelled");
        if (listed) {
            remote = std::move(listed->value);
            log::info("graph_client", fmt::format("Found {} chats total", remote.size()));
        } else {
            log::warn(remote_log, fmt::format("Could not fetch remote chats: {}", listed.error().message()));
        }
    }
    report(progress, 1, 2, "Comparing chats");
    if (!remote.empty()) {
        auto rows = sql::rows(pool, "SELECT id, last_updated_date_time FROM teams_chats", {});
        if (!rows) return core::fail(fmt::format("Failed to fetch local chats: {}", rows.error().message()));
        std::unordered_map<std::string, std::optional<std::string>> local;
        for (const auto& row : *rows) local.emplace(sql::text(row, 0), sql::optional_text(row, 1));
        for (const auto& chat : remote) {
            const auto found = local.find(chat.id);
            if (found == local.end() || chat_changed(found->second, chat.lastUpdatedDateTime)) {
                status.chats_with_updates.push_back(chat.id);
            }
        }
    }
    auto channels = sql::rows(pool, "SELECT id FROM teams_channels WHERE last_sync IS NULL OR last_sync < ?",
                              {static_cast<long long>(now - channel_staleness_seconds)});
    if (!channels) return core::fail(fmt::format("Failed to check channels: {}", channels.error().message()));
    for (const auto& row : *channels) status.channels_with_updates.push_back(sql::text(row, 0));
    report(progress, 2, 2, "Done");
    log::info(remote_log, fmt::format("Update check complete: {} chats with updates, {} channels need sync",
                                  status.chats_with_updates.size(), status.channels_with_updates.size()));
    return status;
}

core::Result<std::uint32_t> cleanup_deleted_messages(store::DbPool& pool, const graph::GraphClient& client,
                                                     const std::optional<std::vector<std::string>>& chat_ids,
                                                     const core::CancellationToken& cancel,
                                                     const RunProgress& progress) {
    log::info(remote_log, "Starting cleanup of deleted messages");
    std::vector<std::string> chats;
    if (chat_ids) {
        chats = *chat_ids;
    } else if (auto rows = sql::rows(pool, "SELECT id FROM teams_chats", {})) {
        for (const auto& row : *rows) chats.push_back(sql::text(row, 0));
    }
    if (chats.empty()) {
        log::info(remote_log, "No chats to check for deleted messages");
        return 0u;
    }
    log::info(remote_log, fmt::format("Checking {} chats for deleted messages", chats.size()));
    std::uint32_t deleted = 0;
    bool cancelled = false;
    for (std::size_t n = 0; n < chats.size(); ++n) {
        const std::string& chat = chats[n];
        if (cancel.is_cancelled()) {
            cancelled = true;
            break;
        }
        report(progress, n, chats.size(), "Checking chat");
        auto local = sql::rows(pool, "SELECT id, remote_id FROM teams_messages WHERE source_id = ? AND source_type = 'chat'",
                               {chat});
        if (!local || local->empty()) continue;
        // Every page of the chat is read before anything of it is deleted: a message beyond the first page still
        // exists remotely.
        auto listed = graph::fetch_all_pages<RemoteMessageId>(
            client, graph::GraphRequest::get(fmt::format("/me/chats/{}/messages?$top=50", graph::encode_component(chat))),
            100000, cancel);
        if (cancel.is_cancelled()) {
            cancelled = true;
            break;
        }
        if (!listed) {
            log::debug(remote_log, fmt::format("Could not fetch remote messages for chat {}: {}", chat,
                                           listed.error().message()));
            continue;
        }
        if (!listed->complete) {
            // A listing that stopped early (its page cap, a next link seen before) does not show what is gone.
            log::warn(remote_log, fmt::format("Could not list every remote message of chat {}", chat));
            continue;
        }
        if (listed->skipped > 0) {
            // An item that did not read may be one of ours: deciding on this listing could delete a live message.
            log::debug(remote_log, fmt::format("Could not fetch remote messages for chat {}: {} unreadable items", chat,
                                           listed->skipped));
            continue;
        }
        std::unordered_set<std::string> remote;
        for (const auto& message : listed->value) remote.insert(message.id);
        for (const auto& row : *local) {
            const std::string id = sql::text(row, 0);
            // Rows are keyed "{chat}/{message id}"; Graph lists the message id alone.
            const std::string graph_id = sql::optional_text(row, 1).value_or(id.substr(id.rfind('/') + 1));
            if (remote.contains(graph_id)) continue;
            log::debug(remote_log, fmt::format("Deleting message {} (no longer exists remotely)", id));
            (void)delete_teams_message_embeddings(pool, id);
            auto gone = sql::execute(client.fence(), pool, "DELETE FROM teams_messages WHERE id = ?", {id});
            if (gone && *gone > 0) ++deleted;
        }
    }
    if (deleted > 0) {
        if (auto rebuilt = rebuild_teams_fts_entries(pool); !rebuilt) {
            log::warn(remote_log, fmt::format("Failed to rebuild FTS index after cleanup: {}", rebuilt.error().message()));
        }
    }
    if (cancelled) {
        log::info(remote_log, fmt::format("Cleanup cancelled after {} messages deleted", deleted));
        return core::fail("Cancelled");
    }
    report(progress, chats.size(), chats.size(), "Done");
    log::info(remote_log, fmt::format("Cleanup completed: {} messages deleted", deleted));
    return deleted;
}

}  // namespace lumora::teams
