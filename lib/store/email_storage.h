// EmailStorage: the storage back-end of mail messages (source type Email), over `emails`. The key is the Graph
// message id, the local id `emails.id`. It keeps deleted rows and ignore marks. Messages without a stored text
// are embedded with a text built from subject, sender, recipients, folder name and body.
//
// An update whose text to embed changed clears `has_embeddings`, so the new text is embedded even if the job
// `store` returned is lost. A message whose embedding failed, or that has nothing to embed, is not offered again
// until it is stored anew (it would otherwise take a place in every later call for good).
//
// Thread-safety: as StorageBackend.
#pragma once

#include "store/table_storage.h"

namespace lumora::store {

class EmailStorage final : public TableStorage {
public:
    explicit EmailStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

}  // namespace lumora::store
