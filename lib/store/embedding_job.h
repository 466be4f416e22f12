// EmbeddingJob: the work item of the embedding queue, made by the storage back-ends (from a stored item or a row
// still waiting for embeddings) and consumed by the embeddings layer: embed `text` under (`content_id`,
// `source_type`, `local_id`) and report back to the back-end of `source_type`.
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "store/source_type.h"

namespace lumora::store {

struct EmbeddingJob {
    std::string content_id;  // the item's key
    std::string aux_text;    // the item's container (folder, chat, section…); may be empty
    std::string text;        // the text to embed
    std::int64_t local_id = 0;
    std::uint32_t priority = 0;
    SourceType source_type = SourceType::LocalFile;
    std::string title;  // what a person knows the item by (subject, page or file name…), for progress; may be empty
    // What the item's row held that `text` is made of, when the text was taken: the back-end's `row_basis`, a
    // digest of a few bytes however long the text. Its chunks are stored and the row marked embedded only while the
    // row with `local_id` still holds this item and the same; empty for a job that names no stored row.
    std::string basis;

    bool operator==(const EmbeddingJob&) const = default;
};

}  // namespace lumora::store
