// The storage back-ends of Teams: TeamsMessageStorage (source type TeamsMessage, over `teams_messages`, key the
// conversation and the Graph message id, "{chat or channel id}/{message id}", the Graph id kept in `remote_id`)
// and TeamsChatStorage (source type TeamsChat, over `teams_chats`, key the Graph chat id, a chat being its own
// container). Both use the table's `rowid` as local id and keep deleted rows and ignore marks.
// Messages without a stored text are embedded with their body's text (with the sender's name), chats with their
// topic.
//
// An update whose text to embed changed clears `has_embeddings`, so the new text is embedded even if the job
// `store` returned is lost. A row whose embedding failed, or that has nothing to embed (a message whose body has
// no text), is not offered again until it is stored anew (it would otherwise take a place in every later call).
//
// Thread-safety: as StorageBackend.
#pragma once

#include "store/table_storage.h"

namespace lumora::store {

class TeamsMessageStorage final : public TableStorage {
public:
    explicit TeamsMessageStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

class TeamsChatStorage final : public TableStorage {
public:
    explicit TeamsChatStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

}  // namespace lumora::store
