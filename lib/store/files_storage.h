// FilesStorage: the storage back-end of local files (source type LocalFile), over the table `files`. The key is
// the file's path, the local id `files.id`. It keeps deleted rows (remote deletions with `deleted_at`, local ones
// with `deleted_locally`), the user's ignore mark, and why embedding was given up (`embedding_error`). Its
// writes reach `files_fts` through the triggers on `files` (store/files_fts.h), in the same statement.
//
// An update keeps the user's ignore mark, and when the text to embed changed it clears `has_embeddings`, so the
// new text is embedded even if the job `store` returned is lost; an update without any text removes the file's
// chunks, which nothing would replace. `pending_embeddings` retires the rows that have no text at all.
//
// Thread-safety: as StorageBackend.
#pragma once

#include "store/table_storage.h"

namespace lumora::store {

class FilesStorage final : public TableStorage {
public:
    explicit FilesStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

}  // namespace lumora::store
