// TeamsProvider: the synchronisation source of the signed-in user's Teams chats and the channels of the teams
// the user has joined.
//
// Discovery keeps `teams_chats`, `teams_chat_members`, `teams_groups` and `teams_channels` current and compares
// the newest messages of every chat and channel with the stored ones by Graph id: unknown is New, a later
// `lastModifiedDateTime` is Modified (so edits are indexed again), a stored message the user deleted locally is
// LocallyDeleted. Stored messages are reported Deleted when their sender deleted them (`deletedDateTime`), when a
// conversation listed to its end no longer holds them, or when their kind (chats or channels) is switched off.
// A chat that a listing of the chats reaching its end no longer holds is removed (row, members, chunks) and its
// messages reported Deleted. A chat whose item was never stored (a run stopped between discovery and storing) is
// processed again; the chat's stored time moves on only with its item.
// Stored messages are keyed by conversation and Graph id (teams_message_key).
// Lists follow next links up to the provider's bounds; a listing the service cut short (a next link looping back,
// the page cap) deletes nothing and is reported as skipped. A stored row that does not read is skipped with a WARN.
// Every write holds the run's owner epoch (RunOwner) and the choice fence of conversations (take_out_teams_kind).
//
// Chats are read incrementally (TeamsListingBounds::full_read_every): a chat's change mark is kept with its row once
// a run stored what it read (next_sync_state), so a run stopped earlier reads the chat again. A chat whose messages
// processing could not download (or not all of the wanted ones) loses its mark for the run, so the next run reads
// it again. A chat whose newest messages reach past the provider's bound without meeting the ones stored before
// (a burst between two runs, a first read of a long chat) keeps a read-back cursor with its row: the change time of
// the oldest message the run stored, and the time down to which older ones were stored already. The following runs
// read the older stretch between the two, a bounded listing each, until it ends; the chat is reported as still being
// read meanwhile, and the cursor moves (in next_sync_state) only over what the run stored. A message that can never
// be stored (its creation time does not read) is reported as skipped, with why, and not wanted, so it holds back no
// chat's mark.
//
// Processing builds TeamsChatItems from the chats discovery listed (with the member names it stored) and fetches
// the wanted conversations again for their TeamsMessageItems.
//
// Logs go under "teams_provider"; message texts never reach INFO lines.
//
// Thread-safety: built once per run, then shared read-only; the Graph client is shared.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/source_sync_config.h"
#include "graph/graph_client.h"
#include "graph/content_records.h"
#include "graph/graph_requests.h"
#include "store/db_pool.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/item_text.h"
#include "sync/m365/run_failures.h"
#include "sync/m365/teams_items.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

// A chat's read-back cursor (by the messages' change times).
using ChatReadBack = ReadBackCursor;

// How far the Teams listings go in one run.
struct TeamsListingBounds {
    // The chat listing is read to its end for any real account (deleted chats are only seen then); a listing cut
    // at this bound is reported as skipped, so the run says it is incomplete.
    int max_chats = 10000;
    int max_messages = 200;  // per chat and per channel
    // Between full reads only the chats whose last change (the listing's lastUpdatedDateTime and
    // lastMessagePreview) differs from the one seen at their last read have their members and messages read;
    // a full read every this often also finds edits and removals of older messages in quiet chats. Zero: every
    // run is a full read.
    std::chrono::seconds full_read_every = std::chrono::hours(24);
};

// A chat as the window names it (a progress line, an item a run could not read): its topic (the stored one when
// `chat` is null), else the names of its first stored members; never its id, which means nothing to a person.
// Empty when neither is known.
std::string chat_progress_name(store::DbPool& pool, const graph::Chat* chat, const std::string& chat_id);

// All chats (or all channels, with their teams) switched off in the settings: fences them off from the runs built
// before (sync/folder_fence.h), then removes their messages and chunks, a batch of messages per transaction, then
// the conversations' rows the same way. Returns how many messages went.
core::Result<std::size_t> take_out_teams_kind(store::DbPool& pool, bool channels);

class TeamsProvider final : public SyncProvider {
public:
    TeamsProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                  const config::TeamsSyncConfig& config, TeamsListingBounds bounds = {}, RunOwner owner = {},
                  std::optional<std::uint64_t> built_at = {});

    IntegrationKind sync_source() const override { return IntegrationKind::Teams; }
    bool is_file_source() const override { return false; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    std::string_view display_name() const override { return "Teams"; }
    // The owner epoch and the choice fence of conversations (by chat or channel id, and all chats or all channels
    // at once; sync/folder_fence.h): nothing of a conversation switched off after the run was built is stored by it.
    core::Result<WriteHoldPtr> hold_writes() const override;
    // True when the conversation (or all conversations of its kind) was switched off after the run was built.
    bool switched_off(std::string_view id, bool channel) const;
    bool is_listed_channel(std::string_view id) const;
    // Whether the conversation is a channel (true) or a chat (false): listed as a channel by this run, else as the
    // store holds it; nullopt when neither knows it. A conversation this run did not list (its team's listing
    // failed) keeps its kind.
    std::optional<bool> conversation_is_channel(std::string_view id) const;

    const std::optional<TimePoint>& since() const { return since_; }
    const graph::GraphClient& graph() const { return *graph_; }
    const TeamsListingBounds& bounds() const { return bounds_; }

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const graph::GraphClient> graph_;
    std::optional<TimePoint> since_;
    bool include_chats_;
    bool include_channels_;
    TeamsListingBounds bounds_;
    RunOwner owner_;
    std::uint64_t built_at_;  // the fence's moment of the run's settings
    mutable std::mutex channels_mutex_;
    mutable std::set<std::string, std::less<>> listed_channels_;  // channels discovery listed, for the fence
    mutable std::map<std::string, bool, std::less<>> stored_kinds_;  // conversation id → is a channel, as found
    // What this run read, kept by next_sync_state: the change marks of the chats read completely, by id, and
    // whether every chat was read.
    RunFailures failures_;  // a download of this run failed: last_sync_at is not moved
    mutable std::mutex read_mutex_;
    mutable std::map<std::string, std::int64_t> read_marks_;
    mutable bool full_read_ = false;
    // The chats discovery listed whose own item it reported (new or changed), for processing: listing every chat
    // again for them is hundreds of requests over thousands of chats.
    mutable std::map<std::string, graph::Chat> listed_chats_;
    // Read-back cursors this run moves, by chat: nullopt once the older stretch was read to its end.
    mutable std::map<std::string, std::optional<ChatReadBack>> read_back_moves_;
    // The older stretches discovery listed, by chat, for processing to fetch the same; and the chats whose newest
    // messages discovery did not list (quiet chats read back only).
    mutable std::map<std::string, ChatReadBack> read_back_listed_;
    mutable std::set<std::string, std::less<>> read_back_only_;

    // The chat keeps no mark from this run (a download of its messages failed or fell short).
    void forget_read(const std::string& chat_id) const;
};

// The chat's change mark: a digest of its lastUpdatedDateTime and lastMessagePreview (id, time, removal, text).
std::int64_t chat_change_mark(const graph::Chat& chat);

// The messages of one chat (modified after the provider's since time) or one channel, up to the provider's bound,
// and whether the listing reached its end; SyncError "cancelled" when the run is cancelled meanwhile, else
// "provider error: {}" with the Graph error's text.
// With `read_back`, the chat's older stretch it names (within the provider's since time) instead of its newest.
core::Result<graph::Listing<graph::TeamsMessage>> fetch_chat_messages_cancellable(
    const TeamsProvider& provider, std::string_view chat_id, const core::CancellationToken& cancel,
    const std::optional<ChatReadBack>& read_back = {});
core::Result<graph::Listing<graph::TeamsMessage>> fetch_channel_messages_cancellable(
    const TeamsProvider& provider, std::string_view team_id, std::string_view channel_id,
    const core::CancellationToken& cancel);

core::Result<std::vector<TeamsMessageRow>> load_teams_messages(store::DbPool& pool, bool every_row);
core::Result<std::vector<TeamsChatRow>> load_teams_chats(store::DbPool& pool, bool every_row);
// The ids of the chats discovery recorded whose item was never stored.
core::Result<std::vector<std::string>> load_unfinished_chats(store::DbPool& pool);

// The message's creation time; fails (SyncError::Parse) when it does not read, which no later fetch mends: such a
// message is never stored.
core::Result<TimePoint> teams_message_created(const graph::TeamsMessage& message);
// A fetched message as an item of the chat or channel `source_id`; fails when its creation time does not read.
core::Result<TeamsMessageItem> teams_message_item_from_graph(const graph::TeamsMessage& message, bool is_channel,
                                                             std::string source_id, std::optional<std::string> team_id);

}  // namespace lumora::sync
