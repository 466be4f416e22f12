#include "search/rrf_stage.h"

#include <algorithm>
#include <unordered_map>

namespace lumora::search {

std::string_view key_prefix(store::SourceType type) {
    using store::SourceType;
    switch (type) {
        case SourceType::LocalFile: return "file";
        case SourceType::Calendar: return "cal";
        case SourceType::Email: return "email";
        case SourceType::TeamsMessage: return "teams_msg";
        case SourceType::TeamsChat: return "teams_chat";
        case SourceType::OneNotePage: return "note";
        case SourceType::OneDriveFile: return "drive";
    }
    return "file";
}

core::Result<void> RrfStage::execute(SearchContext& context) {
    auto keyword = std::move(context.keyword_results);
    auto vector = std::move(context.vector_results);
    context.keyword_results.clear();
    context.vector_results.clear();

    struct Entry {
        float score;
        RankedChunk hit;
        bool in_keyword = false;
        bool in_vector = false;
    };
    std::vector<Entry> entries;  // in order of first appearance
    std::unordered_map<std::string, std::size_t> by_key;
    auto fuse = [&](std::vector<RankedChunk>& list, MatchKind kind) {
        for (std::size_t r = 0; r < list.size(); ++r) {
            auto& hit = list[r];
            const float contribution = 1.0F / (static_cast<float>(r) + k_ + 1.0F);
            std::string key = std::string(key_prefix(hit.source_type)) + ":" + hit.content_id;
            auto [it, inserted] = by_key.try_emplace(std::move(key), entries.size());
            if (inserted) {
                hit.match_kind = kind;
                entries.push_back(Entry{contribution, std::move(hit)});
            } else {
                entries[it->second].score += contribution;
            }
            auto& entry = entries[it->second];
            (kind == MatchKind::Keyword ? entry.in_keyword : entry.in_vector) = true;
        }
    };
    fuse(keyword, MatchKind::Keyword);
    fuse(vector, MatchKind::Vector);

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
    const float divisor = 2.0F / (k_ + 1.0F);
    std::vector<RankedChunk> fused;
    fused.reserve(std::min(entries.size(), limit_));
    for (auto& entry : entries) {
        if (fused.size() == limit_) break;
        entry.hit.score = std::min(entry.score / divisor, 1.0F);
        if (entry.in_keyword && entry.in_vector) entry.hit.match_kind = MatchKind::Both;
        fused.push_back(std::move(entry.hit));
    }
    context.results = std::move(fused);
    return {};
}

}  // namespace lumora::search
