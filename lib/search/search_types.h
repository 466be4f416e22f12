// What the stages of a hybrid search share: the hit record RankedChunk (with how it was found, MatchKind), the
// state of one search SearchContext, the stage interface SearchStage, the record of one finished stage
// SearchStageInfo and the run summary SearchPipelineMetadata, with the summary's JSON form (keys in ascending
// byte order; "details" null; "source_counts" left out when absent).
// Thread-safety: plain values; a context belongs to one search.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"
#include "store/source_type.h"

namespace lumora::search {

enum class MatchKind : std::uint8_t { Keyword = 0, Vector = 1, Both = 2 };

struct RankedChunk {
    std::string content_id;
    store::SourceType source_type = store::SourceType::LocalFile;
    std::int64_t local_id = 0;
    std::string source_name;
    std::string chunk_text;
    std::optional<std::string> section_title;
    std::optional<std::int32_t> page_number;
    float score = 0;
    MatchKind match_kind = MatchKind::Keyword;

    bool operator==(const RankedChunk&) const = default;
};

struct SearchStageInfo {
    std::string name;
    std::uint64_t input_count = 0;
    std::uint64_t output_count = 0;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> details;
};

struct SearchPipelineMetadata {
    std::vector<SearchStageInfo> stages;
    std::uint64_t total_elapsed_ms = 0;
    std::optional<std::uint64_t> unique_files;
    std::optional<std::map<std::string, std::uint64_t>> source_counts;
};

struct SearchContext {
    std::string query;
    std::optional<std::vector<store::SourceType>> source_types;
    std::uint64_t limit = 0;
    std::vector<RankedChunk> results;
    std::vector<RankedChunk> keyword_results;
    std::vector<RankedChunk> vector_results;
    std::optional<std::vector<float>> query_embedding;
    SearchPipelineMetadata metadata;
};

class SearchStage {
public:
    virtual ~SearchStage() = default;
    virtual std::string_view name() const = 0;
    virtual core::Result<void> execute(SearchContext& context) = 0;
};

core::Json stage_infos_to_json(const std::vector<SearchStageInfo>& stages);
core::Json metadata_to_json(const SearchPipelineMetadata& metadata);

// A text of at most 600 bytes unchanged; a longer one as its first 600 characters followed by "...".
std::string chunk_preview(std::string_view text);

}  // namespace lumora::search
