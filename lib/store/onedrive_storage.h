// OneDriveStorage: the storage back-end of OneDrive files (source type OneDriveFile), over `onedrive_files`. The
// key is the OneDrive item id (`remote_id`), the local id the table's `rowid`. It keeps no deleted rows (every
// deletion removes the row) and no ignore marks (`restore` and `set_ignored` do nothing). Every upsert asks for
// new embeddings. Files with an excerpt, and images without one, are embedded with a text naming the file and its
// OneDrive path. A file whose embedding failed is not offered again until it is stored anew.
//
// Thread-safety: as StorageBackend.
#pragma once

#include "store/table_storage.h"

namespace lumora::store {

class OneDriveStorage final : public TableStorage {
public:
    explicit OneDriveStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

// The text a OneDrive file is indexed by: the lines naming it for the model, then its extracted text (for a
// picture without text, a line naming it). Readers that tell the file's words from those lines build it here too.
std::string onedrive_indexed_text(std::string_view name, std::string_view remote_path,
                                  const std::optional<std::string>& excerpt);

}  // namespace lumora::store
