// OneNoteStorage: the storage back-end of OneNote pages (source type OneNotePage), over `onenote_pages`. The key
// is the page id, the local id the table's `rowid`. It keeps no deleted rows (every deletion removes the page) and
// no ignore marks (`restore` and `set_ignored` do nothing). Every upsert asks for new embeddings; pages with text
// are embedded with a text naming the title, notebook and section. A page whose embedding failed is not offered
// again until it is stored anew. The page HTML (`html_content`, what the page reader shows) is kept only up to
// `max_onenote_html_bytes`; a larger page keeps its text alone (the reader then shows the text) and a WARN says so.
//
// Thread-safety: as StorageBackend.
#pragma once

#include "store/table_storage.h"

#include <cstddef>

namespace lumora::store {

inline constexpr std::size_t max_onenote_html_bytes = std::size_t{4} << 20;

class OneNoteStorage final : public TableStorage {
public:
    explicit OneNoteStorage(std::shared_ptr<DbPool> pool);

    core::Result<StoredContent> upsert(const SyncItem& item) const override;
    core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const override;

private:
    core::Result<StoredContent> read_content(const Row& row) const override;
};

}  // namespace lumora::store
