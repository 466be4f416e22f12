#include "search/search_types.h"

#include "core/text/utf8.h"

namespace lumora::search {

core::Json stage_infos_to_json(const std::vector<SearchStageInfo>& stages) {
    core::Json out = core::Json::array();
    for (const auto& stage : stages) {
        // Keys in ascending byte order.
        core::Json item = core::Json::object();
        item["details"] = stage.details ? core::Json(*stage.details) : core::Json(nullptr);
        item["elapsed_ms"] = stage.elapsed_ms;
        item["input_count"] = stage.input_count;
        item["name"] = stage.name;
        item["output_count"] = stage.output_count;
        out.push_back(std::move(item));
    }
    return out;
}

core::Json metadata_to_json(const SearchPipelineMetadata& metadata) {
    core::Json out = core::Json::object();
    if (metadata.source_counts) {
        core::Json counts = core::Json::object();
        for (const auto& [name, count] : *metadata.source_counts) counts[name] = count;
        out["source_counts"] = std::move(counts);
    }
    out["stages"] = stage_infos_to_json(metadata.stages);
    out["total_elapsed_ms"] = metadata.total_elapsed_ms;
    out["unique_files"] = metadata.unique_files ? core::Json(*metadata.unique_files) : core::Json(nullptr);
    return out;
}

std::string chunk_preview(std::string_view text) {
    if (text.size() <= 600) return std::string(text);
    return std::string(core::first_chars(text, 600)) + "...";
}

}  // namespace lumora::search
