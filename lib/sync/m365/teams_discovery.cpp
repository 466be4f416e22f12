// Teams discovery: chats, members, joined teams and channels recorded; their newest messages classified.
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "core/text/time_format.h"
#include "store/source_type.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "sync/m365/item_text.h"
#include "sync/folder_fence.h"
#include "sync/m365/teams_provider.h"

namespace lumora::sync {

namespace {

constexpr std::string_view teams_log = "teams_provider";

std::string chat_label(const graph::Chat& chat) { return chat.topic ? *chat.topic : chat.id; }

// One write of discovery, under the run's owner hold (a refused hold is SyncError::Cancelled).
core::Result<void> run_statement(const RunOwner& owner, store::DbPool& pool, std::string_view sql,
                                 store::Connection::Params params = {}) {
    auto hold = TRY(owner.hold());
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto done = (*connection)->execute(sql, params);
    if (!done) return core::fail(sync_database_error(done.error()));
    return {};
}

struct Stored {
    std::vector<TeamsMessageItem> messages;
    std::unordered_map<std::string, std::size_t> message_by_key;
    std::unordered_map<std::string, std::vector<std::size_t>> messages_by_conversation;
    std::unordered_map<std::string, TeamsChatItem> chat_by_key;
    // Chats discovery recorded whose item was never stored (a run stopped in between): processed again.
    std::unordered_set<std::string> unfinished_chats;
};

// The chat's row, members and chunks (its messages go as Deleted entries of the run).
core::Result<void> remove_chat(const RunOwner& owner, store::DbPool& pool, const std::string& chat_id) {
    return write_as_owner(owner, pool, [&](store::Connection& c) -> core::Result<void> {
        TRY(remove_item_chunks(c, chat_id, store::source_type_name(store::SourceType::TeamsChat)));
        TRY(c.execute("DELETE FROM teams_chat_members WHERE chat_id = ?", {chat_id}));
        TRY(c.execute("DELETE FROM teams_chats WHERE id = ?", {chat_id}));
        return {};
    });
}

// Every stored message of the conversation, reported Deleted.
void delete_conversation(const Stored& stored, const std::string& conversation_id, DiscoveryResult& result);

// One message of a chat or channel against the stored ones.
void classify_message(const graph::TeamsMessage& message, const std::string& container_id, std::string container_key,
                      const Stored& stored, DiscoveryResult& result) {
    const auto modified = read_optional_item_time(message.lastModifiedDateTime ? message.lastModifiedDateTime
                                                                     : std::optional<std::string>(message.createdDateTime));
    const std::string key = teams_message_key(container_id, message.id);
    const auto found = stored.message_by_key.find(key);
    if (found == stored.message_by_key.end()) {
        result.new_items.push_back(
            DiscoveredItem{std::nullopt, key, container_id, std::move(container_key), modified, ChangeKind::New});
        return;
    }
    const TeamsMessageItem& known = stored.messages[found->second];
    if (known.common_record.deleted_locally) {
        result.locally_deleted_items.push_back(DiscoveredItem{known.common_record.is_update, key, container_id,
                                                              std::move(container_key), std::nullopt,
                                                              ChangeKind::LocallyDeleted});
    } else if (modified && datetime_is_after(*modified, known.common_record.modified_at)) {
        result.updated_items.push_back(DiscoveredItem{known.common_record.is_update.value_or(0), key, container_id,
                                                      std::move(container_key), modified, ChangeKind::Modified});
    } else {
        ++result.unchanged_count;
    }
}

DiscoveredItem deleted_entry(const TeamsMessageItem& message) {
    return DiscoveredItem{message.common_record.is_update.value_or(0), message.common_record.key,
                          message.common_record.parent, message.common_record.location, std::nullopt,
                          ChangeKind::Deleted};
}

// The listed messages of one chat or channel against the stored ones. A message its sender deleted is listed
// with `deletedDateTime`; one removed for good is no longer listed, which only a listing that reached its end
// shows (and only for messages within the time the listing covers). A message that can never be stored is
// reported as skipped under the conversation's `label` instead of wanted: wanted, it would keep its chat unread
// for good.
void classify_conversation(const graph::Listing<graph::TeamsMessage>& listing, const std::string& container_id,
                           const std::string& container_key, const std::string& label,
                           const std::optional<TimePoint>& since, const Stored& stored, DiscoveryResult& result,
                           bool absences_delete = true) {
    std::unordered_set<std::string> listed;
    for (const auto& message : listing.items) {
        const std::string key = teams_message_key(container_id, message.id);
        if (message.deletedDateTime) {
            if (const auto found = stored.message_by_key.find(key); found != stored.message_by_key.end()) {
                result.deleted_items.push_back(deleted_entry(stored.messages[found->second]));
            }
            listed.insert(key);
            continue;
        }
        listed.insert(key);
        if (!graph::keep_teams_message(message, since)) continue;
        if (const auto created = teams_message_created(message); !created) {
            const std::string why = fmt::format("message {} cannot be stored: {}", message.id, created.error().message());
            log::warn(teams_log, fmt::format("Skipping a message of '{}': {}", label, why));
            result.push_skipped(key, label, why);
            continue;
        }
        classify_message(message, container_id, container_key, stored, result);
    }
    // An older stretch read back covers only part of the conversation's time: what it lacks may be anywhere.
    if (!listing.complete || !absences_delete) return;
    const auto kept = stored.messages_by_conversation.find(container_id);
    if (kept == stored.messages_by_conversation.end()) return;
    for (const std::size_t index : kept->second) {
        const TeamsMessageItem& message = stored.messages[index];
        if (listed.contains(message.common_record.key)) continue;
        if (since && message.common_record.modified_at <= *since) continue;  // older than the listing reaches
        result.deleted_items.push_back(deleted_entry(message));
    }
}

void classify_chat(const graph::Chat& chat, const Stored& stored, DiscoveryResult& result) {
    const std::string locator = "ChatMeta:" + chat.id;
    const auto updated = read_optional_item_time(chat.lastUpdatedDateTime);
    const auto found = stored.chat_by_key.find(chat.id);
    if (found == stored.chat_by_key.end()) {
        result.new_items.push_back(DiscoveredItem{std::nullopt, chat.id, chat.id, locator, updated, ChangeKind::New});
        return;
    }
    const TeamsChatItem& known = found->second;
    if (known.common_record.deleted_locally) {
        result.locally_deleted_items.push_back(DiscoveredItem{known.common_record.is_update, chat.id, chat.id, locator,
                                                              std::nullopt, ChangeKind::LocallyDeleted});
    } else if ((updated && datetime_is_after(*updated, known.common_record.modified_at)) ||
               stored.unfinished_chats.contains(chat.id)) {
        result.updated_items.push_back(DiscoveredItem{known.common_record.is_update.value_or(0), chat.id, chat.id,
                                                      locator, updated, ChangeKind::Modified});
    } else {
        ++result.unchanged_count;
    }
}

// Stored messages of one kind, reported Deleted because the user switched that kind off.
void delete_stored_kind(const Stored& stored, bool channels, DiscoveryResult& result) {
    for (const auto& message : stored.messages) {
        if (message.is_channel != channels) continue;
        result.deleted_items.push_back(DiscoveredItem{message.common_record.is_update.value_or(0),
                                                      message.common_record.key, message.common_record.parent,
                                                      message.common_record.location, std::nullopt,
                                                      ChangeKind::Deleted});
    }
}

void delete_conversation(const Stored& stored, const std::string& conversation_id, DiscoveryResult& result) {
    const auto kept = stored.messages_by_conversation.find(conversation_id);
    if (kept == stored.messages_by_conversation.end()) return;
    for (const std::size_t index : kept->second) result.deleted_items.push_back(deleted_entry(stored.messages[index]));
}

core::Result<void> sync_chat_members(const RunOwner& owner, store::DbPool& pool, const graph::GraphClient& graph,
                                     const std::string& chat_id, const core::CancellationToken& cancel) {
    auto members = graph::list_chat_members(graph, chat_id, cancel);
    if (!members) return core::fail(graph_failure(members.error(), cancel));
    return write_as_owner(owner, pool, [&](store::Connection& c) -> core::Result<void> {
        TRY(c.execute("DELETE FROM teams_chat_members WHERE chat_id = ?", {chat_id}));
        for (const auto& member : *members) {
            TRY(c.execute("INSERT INTO teams_chat_members (chat_id, user_id, display_name, email) VALUES (?, ?, ?, ?)",
                          {chat_id, member.id, member.displayName.value_or("Unknown"), member.email}));
        }
        return {};
    });
}

// A conversation's listing that stopped through a fault of the service is reported; it deletes nothing.
void report_fault(const graph::Listing<graph::TeamsMessage>& listing, std::string_view id, std::string label,
                  DiscoveryResult& result) {
    if (!listing.fault) return;
    log::warn(teams_log, fmt::format("Messages of '{}' not listed to their end: {}", label, *listing.fault));
    result.push_skipped(id, std::move(label), *listing.fault);
}

// A conversation holding more messages than a run reads (the newest `bound`) is reported: the older ones are not
// in the index. Worded as every listing cut short, which the window says in Spanish.
void report_bound(const graph::Listing<graph::TeamsMessage>& listing, int bound, std::string_view id,
                  std::string label, DiscoveryResult& result) {
    if (listing.complete || listing.fault) return;
    const std::string why = fmt::format("{}: only the newest {} messages were read",
                                        graph::detail::incomplete_listing_error().message(), bound);
    log::info(teams_log, fmt::format("Messages of '{}' cut at {}", label, bound));
    result.push_skipped(id, std::move(label), why);
}

// A chat whose older messages the next runs still read is reported, so the window says it is still being read.
void report_still_reading(std::size_t listed, std::string_view id, std::string label, DiscoveryResult& result) {
    log::info(teams_log, fmt::format("Messages of '{}' read back in part: {} listed, older ones follow", label, listed));
    result.push_skipped(id, std::move(label), still_being_read(listed, "messages"));
}

// The change time of a listed message as Graph wrote it (the listing's order and its filters use it).
const std::string& changed_text(const graph::TeamsMessage& message) {
    return message.lastModifiedDateTime ? *message.lastModifiedDateTime : message.createdDateTime;
}

// The newest change time among the conversation's stored messages, whole seconds down (a filter "after" it may
// list a few stored ones again, never skip one); absent when none is stored.
std::optional<std::string> newest_stored_text(const Stored& stored, const std::string& conversation_id) {
    const auto kept = stored.messages_by_conversation.find(conversation_id);
    if (kept == stored.messages_by_conversation.end() || kept->second.empty()) return std::nullopt;
    TimePoint newest = TimePoint::min();
    for (const std::size_t index : kept->second) newest = std::max(newest, stored.messages[index].common_record.modified_at);
    return whole_seconds_text(newest);
}

}  // namespace

TeamsProvider::TeamsProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                             const config::TeamsSyncConfig& config, TeamsListingBounds bounds, RunOwner owner,
                             std::optional<std::uint64_t> built_at)
    : pool_(std::move(pool)),
      graph_(std::move(graph)),
      include_chats_(config.include_chats),
      include_channels_(config.include_channels),
      bounds_(bounds),
      owner_(owner),
      built_at_(built_at.value_or(folder_fence_now())) {
    if (config.history_days >= 1) since_ = std::chrono::system_clock::now() - std::chrono::days(config.history_days);
}

std::int64_t chat_change_mark(const graph::Chat& chat) {
    std::string text = chat.lastUpdatedDateTime.value_or("");
    if (const auto& last = chat.lastMessagePreview) {
        text += "|" + last->id.value_or("") + "|" + last->createdDateTime.value_or("") + "|" +
                (last->isDeleted.value_or(false) ? "1" : "0") + "|" + (last->body ? last->body->content : "");
    }
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return static_cast<std::int64_t>(hash >> 1);
}

void TeamsProvider::forget_read(const std::string& chat_id) const {
    std::lock_guard lock(read_mutex_);
    read_marks_.erase(chat_id);
    read_back_moves_.erase(chat_id);  // the cursor stays where the last stored read left it
}

SyncState TeamsProvider::next_sync_state(const SyncState& state, const DiscoveryResult&) const {
    SyncState next = state;
    const auto now = std::chrono::system_clock::now();
    failures_.stamp(next);
    std::map<std::string, std::int64_t> marks;
    std::map<std::string, std::optional<ChatReadBack>> moves;
    bool full = false;
    {
        std::lock_guard lock(read_mutex_);
        marks.swap(read_marks_);
        moves.swap(read_back_moves_);
        full = std::exchange(full_read_, false);
    }
    // Called once the run stored what it read: the chats read now count as read up to their marks, and their
    // read-back cursors move over what was stored.
    if (!marks.empty() || !moves.empty()) {
        auto kept = write_as_owner(owner_, *pool_, [&](store::Connection& c) -> core::Result<void> {
            for (const auto& [id, mark] : marks) {
                TRY(c.execute("UPDATE teams_chats SET last_message_sync = ? WHERE id = ?", {mark, id}));
            }
            for (const auto& [id, move] : moves) {
                TRY(c.execute("UPDATE teams_chats SET read_back_before = ?, read_back_until = ? WHERE id = ?",
                              {move ? std::optional(move->before) : std::nullopt,
                               move ? move->until : std::nullopt, id}));
            }
            return {};
        });
        if (!kept) {
            log::warn(teams_log, fmt::format("Could not keep which chats were read: {}", kept.error().message()));
            return next;  // nor the full read: the next run reads every chat again
        }
    }
    if (full) next.last_full_sync_at = now;
    return next;
}

core::Result<graph::Listing<graph::TeamsMessage>> fetch_chat_messages_cancellable(
    const TeamsProvider& provider, std::string_view chat_id, const core::CancellationToken& cancel,
    const std::optional<ChatReadBack>& read_back) {
    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
    std::optional<std::string> since;
    if (provider.since()) {
        since = core::format_utc(*provider.since(), "%Y-%m-%dT%H:%M:%SZ");
        log::debug("graph_client", fmt::format("Filtering chat messages since: {}", *since));
    }
    std::optional<std::string> before;
    if (read_back) {
        before = read_back->before;
        // Down to the later of the window's start and the time older messages were stored to.
        if (read_back->until && time_text_after(*read_back->until, since)) since = read_back->until;
    }
    auto messages =
        graph::chat_message_listing(provider.graph(), chat_id, provider.bounds().max_messages, since, cancel, before);
    if (!messages) return core::fail(graph_failure(messages.error(), cancel));
    return std::move(*messages);
}

core::Result<graph::Listing<graph::TeamsMessage>> fetch_channel_messages_cancellable(
    const TeamsProvider& provider, std::string_view team_id, std::string_view channel_id,
    const core::CancellationToken& cancel) {
    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
    auto messages =
        graph::channel_message_listing(provider.graph(), team_id, channel_id, provider.bounds().max_messages, cancel);
    if (!messages) return core::fail(graph_failure(messages.error(), cancel));
    return std::move(*messages);
}

core::Result<std::vector<TeamsMessageRow>> load_teams_messages(store::DbPool& pool, bool every_row) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    std::string sql =
        "SELECT rowid, id, source_type, source_id, team_id, from_user_id, from_user_name, body_content, body_preview, "
        "created_date_time, last_modified_date_time, web_url, has_attachments, importance, deleted_locally, ignored "
        "FROM teams_messages";
    if (!every_row) sql += " WHERE COALESCE(deleted_locally, 0) = 0";
    auto rows = (*connection)->fetch_all(sql);
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<TeamsMessageRow> out;
    for (const auto& row : *rows) {
        auto read = read_teams_message_row(row);
        if (!read) {
            log::warn(teams_log, fmt::format("Skipping a stored Teams message row that cannot be read: {}",
                                             read.error().message()));
            continue;
        }
        out.push_back(std::move(*read));
    }
    return out;
}

core::Result<std::vector<std::string>> load_unfinished_chats(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto rows = (*connection)->fetch_all("SELECT id FROM teams_chats WHERE embedding_content IS NULL");
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<std::string> out;
    for (const auto& row : *rows) {
        if (auto id = row.get<std::string>("id")) out.push_back(std::move(*id));
    }
    return out;
}

core::Result<std::vector<TeamsChatRow>> load_teams_chats(store::DbPool& pool, bool every_row) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    std::string sql =
        "SELECT rowid, id, chat_type, topic, web_url, created_date_time, last_updated_date_time, deleted_locally, "
        "ignored FROM teams_chats";
    if (!every_row) sql += " WHERE COALESCE(deleted_locally, 0) = 0";
    auto rows = (*connection)->fetch_all(sql);
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<TeamsChatRow> out;
    for (const auto& row : *rows) {
        auto read = read_teams_chat_row(row);
        if (!read) {
            log::warn(teams_log,
                      fmt::format("Skipping a stored Teams chat row that cannot be read: {}", read.error().message()));
            continue;
        }
        out.push_back(std::move(*read));
    }
    return out;
}

namespace {

struct ChatReadState {
    std::unordered_map<std::string, std::int64_t> marks;
    std::unordered_map<std::string, ChatReadBack> read_backs;
};

// The change marks of the stored chats at their last read (a chat never read has none) and their read-back
// cursors. A cursor counts only with its mark: a chat whose mark was cleared (its messages taken out) is read afresh.
core::Result<ChatReadState> load_read_state(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto rows = (*connection)->fetch_all(
        "SELECT id, last_message_sync, read_back_before, read_back_until FROM teams_chats "
        "WHERE last_message_sync IS NOT NULL");
    if (!rows) return core::fail(sync_database_error(rows.error()));
    ChatReadState out;
    for (const auto& row : *rows) {
        auto id = row.get<std::string>("id");
        auto mark = row.get<std::int64_t>("last_message_sync");
        if (!id || !mark) continue;
        out.marks.emplace(*id, *mark);
        auto before = row.get<std::optional<std::string>>("read_back_before");
        auto until = row.get<std::optional<std::string>>("read_back_until");
        if (before && *before && until) out.read_backs.emplace(*id, ChatReadBack{std::move(**before), std::move(*until)});
    }
    return out;
}

}  // namespace

core::Result<DiscoveryResult> TeamsProvider::discover(const SyncState& state,
                                                      const core::CancellationToken& cancel) const {
    failures_.reset();
    DiscoveryResult result = DiscoveryResult::make(integration_kind_to_string(IntegrationKind::Teams));
    const auto now = std::chrono::system_clock::now();
    const bool full_read = bounds_.full_read_every <= std::chrono::seconds(0) || !state.last_full_sync_at ||
                           now - *state.last_full_sync_at >= bounds_.full_read_every;
    const auto read_state = TRY(load_read_state(*pool_));
    const auto& read_marks = read_state.marks;
    {
        std::lock_guard lock(read_mutex_);
        read_marks_.clear();
        listed_chats_.clear();
        read_back_moves_.clear();
        read_back_listed_.clear();
        read_back_only_.clear();
        full_read_ = full_read;
    }
    Stored stored;
    for (auto& row : TRY(load_teams_messages(*pool_, true))) {
        const std::string id = row.id;
        auto item = teams_message_item_from_row(std::move(row));
        if (!item) {
            log::warn(teams_log, fmt::format("Skipping stored Teams message {}: {}", id, item.error().message()));
            continue;
        }
        stored.message_by_key.emplace(item->common_record.key, stored.messages.size());
        stored.messages_by_conversation[item->source_id].push_back(stored.messages.size());
        stored.messages.push_back(std::move(*item));
    }
    for (auto& row : TRY(load_teams_chats(*pool_, true))) {
        auto item = teams_chat_item_from_row(std::move(row));
        stored.chat_by_key.emplace(item.common_record.key, std::move(item));
    }
    for (auto& id : TRY(load_unfinished_chats(*pool_))) stored.unfinished_chats.insert(std::move(id));
    PieceReads conversations_read;  // the chats and channels this run read messages of

    if (!include_chats_ || switched_off({}, false)) {
        delete_stored_kind(stored, false, result);
        for (const auto& [id, chat] : stored.chat_by_key) TRY(remove_chat(owner_, *pool_, id));
    } else {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        auto chats = graph::chat_listing(*graph_, bounds_.max_chats, cancel);
        if (!chats) return core::fail(graph_failure(chats.error(), cancel));
        std::unordered_set<std::string> listed_chats;
        std::vector<std::string> seen_quiet;  // quiet chats whose rows were not written
        // The chat's older stretch from its cursor, one bounded listing: its messages classified (what it lacks
        // deletes nothing) and the cursor moved to where it stopped, or dropped once the stretch ended.
        const auto read_back = [&](const graph::Chat& chat, const ChatReadBack& cursor,
                                   const std::string& part) -> core::Result<void> {
            auto listing = fetch_chat_messages_cancellable(*this, chat.id, cancel, cursor);
            if (!listing) {
                if (listing.error().is(SyncError::Cancelled)) return core::fail(listing.error());
                log::warn(teams_log, fmt::format("Skipping older messages of '{}': {}", chat_label(chat),
                                                 listing.error().message()));
                result.push_skipped(chat.id, part, listing.error().message());
                return {};
            }
            report_fault(*listing, chat.id, part, result);
            classify_conversation(*listing, chat.id, "Chat|" + chat.id, part, since_, stored, result, false);
            std::lock_guard lock(read_mutex_);
            read_back_listed_.insert_or_assign(chat.id, cursor);
            if (listing->fault) return {};  // the cursor stays: the stretch is read again
            if (listing->complete || listing->items.empty()) {
                read_back_moves_.insert_or_assign(chat.id, std::nullopt);
            } else {
                read_back_moves_.insert_or_assign(chat.id,
                                                  ChatReadBack{changed_text(listing->items.back()), cursor.until});
                report_still_reading(listing->items.size(), chat.id, part, result);
            }
            return {};
        };
        for (const auto& chat : chats->items) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            // Switched off since this run was built: the settings' removal took it, and nothing of it comes back.
            if (switched_off(chat.id, false)) continue;
            listed_chats.insert(chat.id);
            conversations_read.tried();  // a quiet chat is read by its listing
            const std::string label = chat_label(chat);
            // A chat whose last change is the one seen at its last read holds nothing new to read (a full read
            // also finds edits and removals of its older messages).
            const std::int64_t mark = chat_change_mark(chat);
            const auto read_at = read_marks.find(chat.id);
            const bool unchanged = !full_read && read_at != read_marks.end() && read_at->second == mark &&
                                   stored.chat_by_key.contains(chat.id) && !stored.unfinished_chats.contains(chat.id);
            // A quiet chat whose row already says what the listing says is not written again (one write per chat
            // is most of a run over thousands of chats); its time of last sight is noted with the others below.
            const auto known = stored.chat_by_key.find(chat.id);
            const bool row_current = unchanged && known != stored.chat_by_key.end() &&
                                     known->second.chat_type == chat.chatType && known->second.topic == chat.topic &&
                                     known->second.web_url == chat.webUrl;
            if (row_current) {
                seen_quiet.push_back(chat.id);
            } else {
                // The chat's time is the one of its stored item, written when the item is: a run stopped before
                // then finds the chat changed (or unfinished) again.
                if (auto done = run_statement(
                        owner_, *pool_,
                        "INSERT INTO teams_chats (id, chat_type, topic, web_url, created_date_time, "
                        "last_updated_date_time, last_sync) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                        "chat_type = excluded.chat_type, topic = excluded.topic, web_url = excluded.web_url, "
                        "last_sync = excluded.last_sync",
                        {chat.id, chat.chatType, chat.topic, chat.webUrl, chat.createdDateTime,
                         chat.lastUpdatedDateTime, unix_seconds_now()});
                    !done) {
                    if (done.error().is(SyncError::Cancelled)) return core::fail(done.error());
                    log::warn(teams_log, fmt::format("Failed to upsert chat '{}': {}", label, done.error().message()));
                }
            }
            const auto keep_if_reported = [&](std::size_t before) {
                if (result.new_items.size() + result.updated_items.size() == before) return;
                std::lock_guard lock(read_mutex_);
                listed_chats_.insert_or_assign(chat.id, chat);
            };
            const std::size_t reported_before = result.new_items.size() + result.updated_items.size();
            const auto cursor = read_state.read_backs.find(chat.id);
            if (unchanged) {
                classify_chat(chat, stored, result);
                keep_if_reported(reported_before);
                if (const auto kept = stored.messages_by_conversation.find(chat.id);
                    kept != stored.messages_by_conversation.end()) {
                    result.unchanged_count += kept->second.size();
                }
                if (cursor != read_state.read_backs.end()) {
                    {
                        std::lock_guard lock(read_mutex_);
                        read_back_only_.insert(chat.id);
                    }
                    const std::string shown = chat_progress_name(*pool_, &chat, chat.id);
                    TRY(read_back(chat, cursor->second, "Chat:" + (shown.empty() ? label : shown)));
                }
                continue;
            }
            bool members_read = true;
            if (auto members = sync_chat_members(owner_, *pool_, *graph_, chat.id, cancel); !members) {
                if (members.error().is(SyncError::Cancelled)) return core::fail(members.error());
                members_read = false;
                log::warn(teams_log,
                          fmt::format("Failed to sync members for chat '{}': {}", label, members.error().message()));
            }
            classify_chat(chat, stored, result);
            keep_if_reported(reported_before);
            // A chat a run could not read is named as the user knows it, never by its id.
            const std::string shown = chat_progress_name(*pool_, &chat, chat.id);
            const std::string part = "Chat:" + (shown.empty() ? label : shown);
            auto messages = fetch_chat_messages_cancellable(*this, chat.id, cancel);
            if (!messages) {
                if (messages.error().is(SyncError::Cancelled)) return core::fail(messages.error());
                log::warn(teams_log, fmt::format("Skipping chat messages '{}': {}", label, messages.error().message()));
                result.push_skipped(chat.id, part, messages.error().message());
                conversations_read.failed(messages.error());
                continue;
            }
            report_fault(*messages, chat.id, part, result);
            if (!messages->fault && members_read) {
                std::lock_guard lock(read_mutex_);
                read_marks_[chat.id] = mark;
            }
            classify_conversation(*messages, chat.id, "Chat|" + chat.id, part, since_, stored, result);
            if (messages->fault) continue;
            const bool had_cursor = cursor != read_state.read_backs.end();
            if (messages->complete) {
                // Every message of the window was listed: nothing older is left to read back.
                if (had_cursor) {
                    std::lock_guard lock(read_mutex_);
                    read_back_moves_.insert_or_assign(chat.id, std::nullopt);
                }
                continue;
            }
            // Stopped at the bound above the newest message stored before: the messages between are still to be
            // read, besides an older stretch already waiting (both read from the new top down to the older end).
            // Having met the stored ones, the run reads back the older stretch waiting, if any.
            const auto stored_to = newest_stored_text(stored, chat.id);
            if (!messages->items.empty() && time_text_after(changed_text(messages->items.back()), stored_to)) {
                {
                    std::lock_guard lock(read_mutex_);
                    read_back_moves_.insert_or_assign(
                        chat.id, ChatReadBack{changed_text(messages->items.back()),
                                              had_cursor ? cursor->second.until : stored_to});
                }
                report_still_reading(messages->items.size(), chat.id, part, result);
            } else if (had_cursor) {
                TRY(read_back(chat, cursor->second, part));
            }
        }
        if (!seen_quiet.empty()) {
            const auto seen_at = unix_seconds_now();
            auto noted = write_as_owner(owner_, *pool_, [&](store::Connection& c) -> core::Result<void> {
                for (const auto& id : seen_quiet) {
                    TRY(c.execute("UPDATE teams_chats SET last_sync = ? WHERE id = ?", {seen_at, id}));
                }
                return {};
            });
            if (!noted) {
                if (noted.error().is(SyncError::Cancelled)) return core::fail(noted.error());
                log::warn(teams_log, fmt::format("Failed to note the chats seen: {}", noted.error().message()));
            }
        }
        // Only a listing of the chats that reached its end shows which chats are gone.
        if (chats->complete) {
            for (const auto& [id, chat] : stored.chat_by_key) {
                if (listed_chats.contains(id)) continue;
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                log::info(teams_log, fmt::format("Chat '{}' is no longer listed: removing it", chat.topic.value_or(id)));
                TRY(remove_chat(owner_, *pool_, id));
                delete_conversation(stored, id, result);
            }
        } else {
            // Worded as every listing cut short, which the window says in Spanish.
            const std::string why = chats->fault.value_or(
                fmt::format("{}: only the first {} chats were listed",
                            graph::detail::incomplete_listing_error().message(), chats->items.size()));
            log::warn(teams_log, fmt::format("Chats not listed to their end: {}", why));
            result.push_skipped("chats", "Chats", why);
        }
    }

    if (!include_channels_ || switched_off({}, true)) {
        delete_stored_kind(stored, true, result);
        TRY(run_statement(owner_, *pool_, "DELETE FROM teams_channels"));
        TRY(run_statement(owner_, *pool_, "DELETE FROM teams_groups"));
        TRY(conversations_read.outcome(teams_log, "chats"));
        return result;
    }
    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
    auto teams = graph::list_joined_teams(*graph_, cancel);
    if (!teams) return core::fail(graph_failure(teams.error(), cancel));
    for (const auto& team : *teams) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        if (switched_off({}, true)) break;
        if (auto done = run_statement(
                owner_, *pool_,
                "INSERT INTO teams_groups (id, display_name, description, web_url, created_date_time, last_sync) VALUES "
                "(?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, description = "
                "excluded.description, web_url = excluded.web_url, last_sync = excluded.last_sync",
                {team.id, team.displayName, team.description, team.webUrl, team.createdDateTime, unix_seconds_now()});
            !done) {
            log::warn(teams_log, fmt::format("Failed to upsert team '{}': {}", team.displayName, done.error().message()));
        }
        auto channels = graph::list_team_channels(*graph_, team.id, cancel);
        if (!channels) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(teams_log, fmt::format("Skipping team '{}': {}", team.displayName, channels.error().message()));
            result.push_skipped(team.id, "Team:" + team.displayName, channels.error().message());
            conversations_read.tried();  // its channels, which could not be told
            conversations_read.failed(channels.error());
            continue;
        }
        for (const auto& channel : *channels) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            if (switched_off(channel.id, true)) continue;
            {
                std::lock_guard lock(channels_mutex_);
                listed_channels_.insert(channel.id);
            }
            if (auto done = run_statement(
                    owner_, *pool_,
                    "INSERT INTO teams_channels (id, team_id, display_name, description, web_url, last_sync) VALUES "
                    "(?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
                    "description = excluded.description, web_url = excluded.web_url, last_sync = excluded.last_sync",
                    {channel.id, team.id, channel.displayName, channel.description, channel.webUrl, unix_seconds_now()});
                !done) {
                log::warn(teams_log, fmt::format("Failed to upsert channel '{}': {}", channel.displayName,
                                                 done.error().message()));
            }
            conversations_read.tried();
            auto messages = fetch_channel_messages_cancellable(*this, team.id, channel.id, cancel);
            if (!messages) {
                if (messages.error().is(SyncError::Cancelled)) return core::fail(messages.error());
                log::warn(teams_log, fmt::format("Skipping channel '{}' in team '{}': {}", channel.displayName,
                                                 team.displayName, messages.error().message()));
                result.push_skipped(channel.id, fmt::format("Channel:{}:{}", channel.displayName, team.displayName),
                                    messages.error().message());
                conversations_read.failed(messages.error());
                continue;
            }
            const std::string channel_part = fmt::format("Channel:{}:{}", channel.displayName, team.displayName);
            report_fault(*messages, channel.id, channel_part, result);
            report_bound(*messages, bounds_.max_messages, channel.id, channel_part, result);
            classify_conversation(*messages, channel.id, fmt::format("Channel|{}|{}", channel.id, team.id),
                                  channel_part, since_, stored, result);
        }
    }
    TRY(conversations_read.outcome(teams_log, "chats and channels"));
    return result;
}

}  // namespace lumora::sync
