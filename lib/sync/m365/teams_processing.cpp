// Teams processing: wanted chats and conversations fetched again and turned into items.
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "store/teams_text.h"
#include "sync/folder_fence.h"
#include "sync/m365/item_text.h"
#include "sync/m365/teams_provider.h"

namespace lumora::sync {

namespace {

constexpr std::string_view teams_process_log = "teams_provider";
constexpr std::size_t preview_chars = 200;

struct ChannelKey {
    std::string channel_id;
    std::string team_id;
    auto operator<=>(const ChannelKey&) const = default;
};

// The member names discovery stored for the chat, and the number of its members; nullopt when they cannot be read.
std::optional<std::pair<std::vector<std::string>, std::int32_t>> stored_member_names(store::DbPool& pool,
                                                                                      const std::string& chat_id) {
    auto connection = pool.acquire();
    if (!connection) return std::nullopt;
    auto rows = (*connection)->fetch_all(
        "SELECT display_name FROM teams_chat_members WHERE chat_id = ? ORDER BY rowid", {chat_id});
    if (!rows) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        if (auto name = row.get<std::optional<std::string>>("display_name"); name && *name) names.push_back(**name);
    }
    return std::pair{std::move(names), static_cast<std::int32_t>(rows->size())};
}

// The member names discovery stored for the chat, as a JSON array text, and their number.
std::pair<std::optional<std::string>, std::int32_t> stored_members(store::DbPool& pool, const std::string& chat_id) {
    auto members = stored_member_names(pool, chat_id);
    if (!members) return {std::nullopt, 0};
    return {core::Json(members->first).dump(), members->second};
}

// A channel's display name as discovery stored it; empty when unknown.
std::string channel_progress_name(store::DbPool& pool, const std::string& channel_id) {
    auto connection = pool.acquire();
    if (!connection) return {};
    auto rows = (*connection)->fetch_all("SELECT display_name FROM teams_channels WHERE id = ?", {channel_id});
    if (!rows || rows->empty()) return {};
    auto name = (*rows)[0].get<std::optional<std::string>>("display_name");
    return name && *name ? **name : std::string();
}

// "<what> <name>", or the bare "<what>" when the item has no name to show.
std::string downloading(std::string_view what, const std::string& name) {
    return name.empty() ? std::string(what) : fmt::format("{}: {}", what, name);
}

TeamsChatItem chat_item(const graph::Chat& chat, std::optional<std::string> members_json, std::int32_t member_count) {
    const TimePoint created = read_optional_item_time(chat.createdDateTime).value_or(std::chrono::system_clock::now());
    const TimePoint updated = read_optional_item_time(chat.lastUpdatedDateTime).value_or(created);
    TeamsChatItem item;
    item.common_record = store::SyncItemCommon{.is_update = std::nullopt,
                                               .key = chat.id,
                                               .parent = chat.id,
                                               .location = "ChatMeta:" + chat.id,
                                               .created_at = created,
                                               .modified_at = updated,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = false,
                                               .source_type = store::SourceType::TeamsChat};
    item.chat_id = chat.id;
    item.chat_type = chat.chatType;
    item.topic = chat.topic;
    item.web_url = chat.webUrl;
    item.members_json = std::move(members_json);
    item.member_count = member_count;
    item.last_updated_at = updated;
    return item;
}

}  // namespace

std::string chat_progress_name(store::DbPool& pool, const graph::Chat* chat, const std::string& chat_id) {
    if (chat != nullptr && chat->topic && !core::trim(*chat->topic).empty()) return *chat->topic;
    if (chat == nullptr) {
        // Not listed in this step: the topic discovery stored.
        if (auto connection = pool.acquire()) {
            if (auto row = (*connection)->fetch_optional("SELECT topic FROM teams_chats WHERE id = ?", {chat_id});
                row && *row) {
                auto topic = (**row).get<std::optional<std::string>>("topic");
                if (topic && *topic && !core::trim(**topic).empty()) return **topic;
            }
        }
    }
    auto members = stored_member_names(pool, chat_id);
    if (!members || members->first.empty()) return {};
    constexpr std::size_t shown_names = 3;
    std::string label;
    for (std::size_t i = 0; i < members->first.size() && i < shown_names; ++i)
        label += (i ? ", " : "") + members->first[i];
    if (members->first.size() > shown_names) label += "…";
    return label;
}

core::Result<TimePoint> teams_message_created(const graph::TeamsMessage& message) {
    auto created = read_item_time(message.createdDateTime);
    if (!created) return core::fail(sync_parse_error("invalid createdDateTime: " + created.error().message()));
    return *created;
}

core::Result<TeamsMessageItem> teams_message_item_from_graph(const graph::TeamsMessage& message, bool is_channel,
                                                             std::string source_id, std::optional<std::string> team_id) {
    const auto created = teams_message_created(message);
    if (!created) return core::fail(created.error());
    const TimePoint modified = read_optional_item_time(message.lastModifiedDateTime).value_or(*created);
    TeamsMessageItem item;
    item.common_record = store::SyncItemCommon{.is_update = std::nullopt,
                                               .key = teams_message_key(source_id, message.id),
                                               .parent = source_id,
                                               .location = (is_channel ? "Channel:" : "Chat:") + source_id,
                                               .created_at = *created,
                                               .modified_at = modified,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = false,
                                               .source_type = store::SourceType::TeamsMessage};
    item.is_channel = is_channel;
    item.message_id = message.id;
    item.source_id = std::move(source_id);
    item.team_id = std::move(team_id);
    if (message.from && message.from->user) {
        item.from_user_id = message.from->user->id;
        item.from_user_name = message.from->user->displayName;
    }
    item.body_content = message.body.content;
    // Graph sends no preview for Teams messages; the start of the plain text serves as the title.
    const std::string text = store::teams_message_to_text(message.body.content);
    item.body_preview = std::string(core::first_chars(text, preview_chars));
    item.web_url = message.webUrl;
    item.importance = message.importance;
    item.has_attachments = message.attachments && !message.attachments->empty();
    return item;
}

core::Result<SyncItems> TeamsProvider::process(std::span<const DiscoveredItem> items,
                                               std::shared_ptr<SyncProgress> progress,
                                               const core::CancellationToken& cancel) const {
    SyncItems out;
    std::unordered_set<std::string> wanted_ids;
    std::set<std::string> chat_meta;               // chats whose own item is wanted
    std::set<std::string> chat_conversations;      // chats whose messages are wanted
    std::set<ChannelKey> channel_conversations;    // channels whose messages are wanted
    std::map<std::string, std::size_t> wanted_per_chat;
    for (const auto& item : items) {
        const std::string_view locator = item.locator;
        if (locator.starts_with("ChatMeta:")) {
            chat_meta.insert(std::string(locator.substr(9)));
        } else if (locator.starts_with("Chat|")) {
            const std::string chat_id(locator.substr(5));
            chat_conversations.insert(chat_id);
            if (wanted_ids.insert(item.key).second) ++wanted_per_chat[chat_id];
        } else if (locator.starts_with("Channel|")) {
            const auto rest = locator.substr(8);
            const auto bar = rest.find('|');
            channel_conversations.insert(ChannelKey{std::string(rest.substr(0, bar)),
                                                    bar == std::string_view::npos ? "" : std::string(rest.substr(bar + 1))});
            wanted_ids.insert(item.key);
        }
    }
    progress->set_total(chat_meta.size() + chat_conversations.size() + channel_conversations.size());
    std::uint64_t done = 0;

    if (!chat_meta.empty() || !chat_conversations.empty()) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        // The chat items come from the chats discovery listed; a chat it did not keep (processing without a
        // discovery of this run) is found by listing the chats again.
        std::map<std::string, graph::Chat> listed;
        {
            std::lock_guard lock(read_mutex_);
            for (const auto& chat_id : chat_meta) {
                if (const auto found = listed_chats_.find(chat_id); found != listed_chats_.end()) {
                    listed.emplace(chat_id, found->second);
                }
            }
        }
        if (listed.size() < chat_meta.size()) {
            auto chats = graph::list_chats(*graph_, bounds_.max_chats, cancel);
            if (!chats) {
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                log::warn(teams_process_log, fmt::format("Failed to list chats: {}", chats.error().message()));
                failures_.note(*progress);
            } else {
                for (auto& chat : *chats) {
                    if (chat_meta.contains(chat.id)) listed.try_emplace(chat.id, std::move(chat));
                }
            }
        }
        for (const auto& chat_id : chat_meta) {
            const auto found = listed.find(chat_id);
            if (found == listed.end()) {
                forget_read(chat_id);
                continue;
            }
            auto [members_json, count] = stored_members(*pool_, chat_id);
            out.push_back(std::make_unique<TeamsChatItem>(chat_item(found->second, std::move(members_json), count)));
            progress->set_processed(++done);
        }
        for (const auto& chat_id : chat_conversations) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            const auto found = listed.find(chat_id);
            const graph::Chat* chat = found != listed.end() ? &found->second : nullptr;
            sync_progress_update(*progress, downloading("Descargando chat", chat_progress_name(*pool_, chat, chat_id)));
            // The listings discovery read: the newest messages (unless it read only an older stretch) and the
            // older stretch from the chat's read-back cursor.
            std::optional<ChatReadBack> read_back;
            bool newest = true;
            {
                std::lock_guard lock(read_mutex_);
                if (const auto found_back = read_back_listed_.find(chat_id); found_back != read_back_listed_.end())
                    read_back = found_back->second;
                newest = !read_back_only_.contains(chat_id);
            }
            auto messages = [&]() -> core::Result<std::vector<graph::TeamsMessage>> {
                std::vector<graph::TeamsMessage> fetched;
                if (newest) fetched = std::move(TRY(fetch_chat_messages_cancellable(*this, chat_id, cancel)).items);
                if (read_back) {
                    auto older = TRY(fetch_chat_messages_cancellable(*this, chat_id, cancel, read_back));
                    std::move(older.items.begin(), older.items.end(), std::back_inserter(fetched));
                }
                return fetched;
            }();
            if (!messages) {
                if (messages.error().is(SyncError::Cancelled)) return core::fail(messages.error());
                log::warn(teams_process_log, fmt::format("Failed to download messages from chat {}: {}", chat_id,
                                                 messages.error().message()));
                // Its messages are not stored: the next run reads the chat again.
                forget_read(chat_id);
                failures_.note(*progress);
                progress->set_processed(++done);
                continue;
            }
            std::size_t built = 0;
            bool short_of_wanted = false;
            std::unordered_set<std::string> built_keys;  // a message edited between the two listings is in both
            for (const auto& message : *messages) {
                const std::string key = teams_message_key(chat_id, message.id);
                if (!wanted_ids.contains(key) || !graph::keep_teams_message(message, since_) ||
                    built_keys.contains(key)) {
                    continue;
                }
                auto item = teams_message_item_from_graph(message, false, chat_id, std::nullopt);
                if (!item) {
                    log::warn(teams_process_log, fmt::format("Failed to convert message in chat {}: {}", chat_id,
                                                     item.error().message()));
                    short_of_wanted = true;
                    continue;
                }
                out.push_back(std::make_unique<TeamsMessageItem>(std::move(*item)));
                built_keys.insert(key);
                ++built;
            }
            // A download that fell short of what discovery found (a listing the service cut, a message that does
            // not read) leaves the chat unread, so the next run reads it again.
            if (short_of_wanted || built < wanted_per_chat[chat_id]) {
                log::warn(teams_process_log, fmt::format("Chat {}: {} of {} wanted messages downloaded", chat_id,
                                                         built, wanted_per_chat[chat_id]));
                forget_read(chat_id);
                failures_.note(*progress);
            }
            progress->set_processed(++done);
        }
    }

    for (const auto& channel : channel_conversations) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        sync_progress_update(*progress,
                             downloading("Descargando canal", channel_progress_name(*pool_, channel.channel_id)));
        auto messages = fetch_channel_messages_cancellable(*this, channel.team_id, channel.channel_id, cancel);
        if (!messages) {
            if (messages.error().is(SyncError::Cancelled)) return core::fail(messages.error());
            log::warn(teams_process_log, fmt::format("Failed to download messages from channel {} in team {}: {}",
                                             channel.channel_id, channel.team_id, messages.error().message()));
            failures_.note(*progress);
            progress->set_processed(++done);
            continue;
        }
        for (const auto& message : messages->items) {
            if (!wanted_ids.contains(teams_message_key(channel.channel_id, message.id)) ||
                !graph::keep_teams_message(message, since_)) {
                continue;
            }
            auto item = teams_message_item_from_graph(message, true, channel.channel_id, channel.team_id);
            if (!item) {
                log::warn(teams_process_log, fmt::format("Failed to convert message in channel {} (team {}): {}",
                                                 channel.channel_id, channel.team_id, item.error().message()));
                continue;
            }
            out.push_back(std::make_unique<TeamsMessageItem>(std::move(*item)));
        }
        progress->set_processed(++done);
    }
    return out;
}

namespace {

// The two sentinels that stand for every chat and every channel in the fence (no Graph id is a bare word).
constexpr std::string_view all_chats = "chats";
constexpr std::string_view all_channels = "channels";

class TeamsRunHold final : public WriteHold {
public:
    TeamsRunHold(WriteHoldPtr held, const TeamsProvider& provider) : held_(std::move(held)), provider_(provider) {}
    // A conversation's items go when it, or every conversation of its kind, was switched off.
    bool admits(std::string_view id) const override {
        if (id.empty()) return held_->admits(id);
        if (!held_->admits(id)) return false;
        // A conversation of unknown kind is written only while neither kind is switched off.
        const auto channel = provider_.conversation_is_channel(id);
        if (!channel) return held_->admits(all_chats) && held_->admits(all_channels);
        return held_->admits(*channel ? all_channels : all_chats);
    }

private:
    WriteHoldPtr held_;
    const TeamsProvider& provider_;
};

}  // namespace

core::Result<WriteHoldPtr> TeamsProvider::hold_writes() const {
    auto owner = TRY(owner_.hold());
    return WriteHoldPtr(
        std::make_unique<TeamsRunHold>(both_holds(std::move(owner), hold_choice_writes("teams", built_at_)), *this));
}

bool TeamsProvider::switched_off(std::string_view id, bool channel) const {
    return choice_retired_after("teams", channel ? all_channels : all_chats, built_at_) ||
           (!id.empty() && choice_retired_after("teams", id, built_at_));
}

bool TeamsProvider::is_listed_channel(std::string_view id) const {
    std::lock_guard lock(channels_mutex_);
    return listed_channels_.contains(id);
}

std::optional<bool> TeamsProvider::conversation_is_channel(std::string_view id) const {
    {
        std::lock_guard lock(channels_mutex_);
        if (listed_channels_.contains(id)) return true;
        if (const auto found = stored_kinds_.find(id); found != stored_kinds_.end()) return found->second;
    }
    auto connection = pool_->acquire();
    if (!connection) return std::nullopt;
    const std::string key(id);
    const auto row = (*connection)->fetch_optional(
        "SELECT 1 AS channel FROM teams_channels WHERE id = ? UNION ALL SELECT source_type = 'channel' FROM "
        "teams_messages WHERE source_id = ? AND source_type IN ('chat', 'channel') UNION ALL SELECT 0 FROM teams_chats "
        "WHERE id = ? LIMIT 1",
        {key, key, key});
    if (!row || !*row) return std::nullopt;
    const auto channel = (**row).get<std::int64_t>("channel");
    if (!channel) return std::nullopt;
    std::lock_guard lock(channels_mutex_);
    return stored_kinds_.insert_or_assign(key, *channel != 0).first->second;
}

core::Result<std::size_t> take_out_teams_kind(store::DbPool& pool, bool channels) {
    const std::string kind = channels ? "channel" : "chat";
    std::vector<std::string> ids;
    {
        auto connection = pool.acquire();
        if (!connection) return core::fail(sync_database_error(connection.error()));
        const auto rows = (*connection)->fetch_all(
            fmt::format("SELECT id FROM {} UNION SELECT source_id FROM teams_messages WHERE source_type = ?",
                        channels ? "teams_channels" : "teams_chats"),
            {kind});
        if (!rows) return core::fail(sync_database_error(rows.error()));
        for (const auto& row : *rows) {
            if (auto id = row.get<std::optional<std::string>>("id"); id && *id) ids.push_back(std::move(**id));
        }
    }
    ids.emplace_back(channels ? all_channels : all_chats);
    core::Result<std::size_t> count = std::size_t{0};
    retire_choices("teams", ids, [&] {
        count = [&]() -> core::Result<std::size_t> {
            // A batch of items per transaction, each with its chunks; the conversations' rows go once their
            // messages are gone.
            const std::size_t messages = TRY(remove_items_in_batches(
                RunOwner{}, pool, "SELECT id FROM teams_messages WHERE source_type = ?", {kind},
                "DELETE FROM teams_messages WHERE id = ? AND source_type = ?",
                store::source_type_name(store::SourceType::TeamsMessage)));
            if (channels) {
                TRY(write_as_owner(RunOwner{}, pool, [&](store::Connection& c) -> core::Result<void> {
                    TRY(c.execute("DELETE FROM teams_channels"));
                    TRY(c.execute("DELETE FROM teams_groups"));
                    return {};
                }));
            } else {
                TRY(remove_items_in_batches(RunOwner{}, pool, "SELECT id FROM teams_chats", {},
                                            "DELETE FROM teams_chats WHERE id = ?",
                                            store::source_type_name(store::SourceType::TeamsChat)));
                // Members of chats no longer stored, in transactions bounded by time.
                auto connection = pool.acquire();
                if (!connection) return core::fail(sync_database_error(connection.error()));
                if (auto gone = store::delete_rows_in_timed_batches(**connection, "teams_chat_members",
                                                                    "SELECT rowid FROM teams_chat_members");
                    !gone) {
                    return core::fail(sync_database_error(gone.error()));
                }
            }
            return messages;
        }();
    });
    return count;
}

}  // namespace lumora::sync
