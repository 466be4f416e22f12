// The retrieval search of the files view: the hybrid search service's chunk hits over local files (or over every
// kind of content when the scope says `all`), turned into results; without a service, or while its embedding model
// is not loaded, the keyword search over the visible files. Each hit is resolved in its own source: local files through the view of visible files (a file
// removed from the index never comes back from the semantic half), OneDrive files through their table (path
// "OneDrive:{remote path}"), other kinds by their search label when their item is still stored. A hit whose item is
// gone is dropped. The query text is logged at DEBUG only.
// Thread-safety: a pure function over thread-safe services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"

namespace lumora::search {

struct FileSearchResult {
    std::string id;
    std::string file_path;
    std::string file_name;
    std::string content_preview;
    float relevance_score = 0;
    std::string file_type;
    std::string modified_at;
    std::optional<std::vector<std::string>> matched_keywords;
    std::optional<std::int32_t> page_number;
    std::optional<std::int64_t> chunk_index;
};
const core::json::Record<FileSearchResult>& json_record(core::json::Tag<FileSearchResult>);

struct ChatScopeArg {
    std::optional<bool> all;
    std::optional<std::string> source_type;
    std::optional<std::string> integration;
};
const core::json::Record<ChatScopeArg>& json_record(core::json::Tag<ChatScopeArg>);

// Whether a search must answer from the keyword index of files: there is no search service, or its embedding model
// cannot answer (not installed, or its load failed). The service's chunk tables hold only what the embedding step
// wrote, so without the model its keyword half finds nothing in files that are indexed all the same.
bool keyword_search_only(const HybridSearch* service);

// Errors: the search service's error text, or the database error's.
core::Result<std::vector<FileSearchResult>> rag_search(store::DbPool& pool, const HybridSearch* service,
                                                       std::string_view query, std::int32_t limit,
                                                       const std::optional<ChatScopeArg>& scope);

}  // namespace lumora::search
