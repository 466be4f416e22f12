#include "search/hybrid_search.h"

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "log/logger.h"
#include "search/retrieval_stage.h"
#include "search/rrf_stage.h"

namespace lumora::search {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t whole_ms(Clock::duration elapsed) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string debug_types(const std::optional<std::vector<store::SourceType>>& types) {
    if (!types) return "None";
    std::vector<std::string_view> names;
    for (auto type : *types) names.push_back(store::source_type_name(type));
    return fmt::format("Some([{}])", fmt::join(names, ", "));
}

}  // namespace

core::Result<SearchOutcome> HybridSearch::search(std::string_view query,
                                                 const std::optional<std::vector<store::SourceType>>& source_types,
                                                 std::uint64_t limit) const {
    return hybrid_search(query, source_types, limit, nullptr);
}

core::Result<SearchOutcome> HybridSearch::hybrid_search(
    std::string_view query, const std::optional<std::vector<store::SourceType>>& source_types, std::uint64_t limit,
    const StageObserver* on_stage_complete) const {
    limit = std::min(limit, max_search_limit);
    log::debug("hybrid_search", fmt::format("Starting search: query='{}', source_types={}, limit={}", query,
                                            debug_types(source_types), limit));
    std::vector<std::unique_ptr<SearchStage>> stages;
    stages.push_back(std::make_unique<RetrievalStage>(pool_, unified_store_, generator_));
    stages.push_back(std::make_unique<RrfStage>(50, 60.0F));
    stages.push_back(std::make_unique<RerankerStage>(reranker_));

    SearchContext context;
    context.query = std::string(query);
    context.source_types = source_types;
    context.limit = limit;
    const auto started = Clock::now();
    for (const auto& stage : stages) {
        const auto stage_started = Clock::now();
        const std::uint64_t input = context.results.size();
        TRY(stage->execute(context));
        std::uint64_t output = context.results.size();
        if (output == 0) output = context.keyword_results.size() + context.vector_results.size();
        SearchStageInfo info{std::string(stage->name()), input, output, whole_ms(Clock::now() - stage_started), {}};
        if (on_stage_complete != nullptr && *on_stage_complete) (*on_stage_complete)(info);
        context.metadata.stages.push_back(std::move(info));
    }
    context.metadata.total_elapsed_ms = whole_ms(Clock::now() - started);
    std::set<std::string_view> contents;
    std::map<std::string, std::uint64_t> counts;
    for (const auto& hit : context.results) {
        contents.insert(hit.content_id);
        ++counts[std::string(store::source_type_name(hit.source_type))];
    }
    context.metadata.unique_files = contents.size();
    if (!counts.empty()) context.metadata.source_counts = std::move(counts);
    // The user's query stays out of the INFO line: the log is kept on disk and shared in bug reports.
    log::write("INFO", "search_pipeline", "Search completed",
               core::Json{{"query_chars", core::Json(std::uint64_t(context.query.size()))},
                          {"stages", stage_infos_to_json(context.metadata.stages)},
                          {"total_ms", context.metadata.total_elapsed_ms}});
    return SearchOutcome{std::move(context.results), std::move(context.metadata)};
}

}  // namespace lumora::search
