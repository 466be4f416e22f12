#include "search/llm_reranker.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/text/white_space.h"
#include "log/logger.h"
#include "llm/llm_records.h"

namespace lumora::search {

const std::string_view rerank_system_prompt =
    "You are a relevance ranking system. Given a query and numbered documents, rate ALL documents by relevance and "
    "return a JSON array of objects with \"index\" (0-based document number) and \"score\" (0.0 to 1.0 relevance). "
    "Include EVERY document even if marginally relevant \u2014 assign low scores (0.05-0.2) to weak matches rather "
    "than omitting them. Sort by score descending. Reply ONLY with the JSON array, no explanation.";

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The shortest leading part of at least `bytes` bytes that ends on a character boundary.
std::string_view cut_up(std::string_view text, std::size_t bytes) {
    std::size_t end = bytes;
    while (end < text.size() && is_continuation(text[end])) ++end;
    return text.substr(0, end);
}

// The longest leading part of at most `bytes` bytes that ends on a character boundary.
std::string_view cut_down(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && is_continuation(text[end])) --end;
    return text.substr(0, end);
}

}  // namespace

std::string rerank_user_message(std::string_view query, const std::vector<std::string>& documents) {
    std::string message = fmt::format("Query: {}\n\nDocuments:\n", query);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& document = documents[i];
        if (document.size() <= 300) message += fmt::format("[{}] {}\n", i, document);
        else message += fmt::format("[{}] {}...\n", i, cut_up(document, 300));
    }
    return message;
}

core::Result<std::vector<RerankScore>> parse_rerank_answer(std::string_view answer, std::size_t documents) {
    const auto trimmed = core::trim(answer);
    auto span = trimmed;
    const auto open = trimmed.find('[');
    const auto close = trimmed.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open) {
        span = trimmed.substr(open, close - open + 1);
    }
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(span.begin(), span.end());
    } catch (const nlohmann::json::exception&) {
        return core::fail("Invalid JSON array in rerank response");
    }
    if (!parsed.is_array()) return core::fail("Invalid JSON array in rerank response");
    std::vector<RerankScore> scores;
    std::set<std::size_t> seen;
    for (const auto& element : parsed) {
        if (!element.is_object()) continue;
        const auto index = element.find("index");
        const auto score = element.find("score");
        if (index == element.end() || score == element.end()) continue;
        if (!index->is_number_unsigned() || !score->is_number()) continue;
        const auto position = index->get<std::uint64_t>();
        const auto value = static_cast<float>(score->get<double>());
        if (!(value > 0.0F) || position >= documents) continue;
        // One document named twice counts once: the first entry wins.
        if (!seen.insert(position).second) continue;
        scores.push_back(RerankScore{static_cast<std::size_t>(position), std::min(value, 1.0F)});
    }
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return scores;
}

core::Result<std::vector<RerankScore>> LlmReranker::rerank(std::string_view query,
                                                           const std::vector<std::string>& documents,
                                                           std::size_t top_n, const core::CancellationToken& token) const {
    if (documents.empty()) return std::vector<RerankScore>{};
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        log::warn("reranker", "LLM client not available yet, skipping rerank");
        return std::vector<RerankScore>{};
    }
    log::debug("reranker", fmt::format("Reranking {} documents for query: '{}'", documents.size(), cut_down(query, 80)));
    llm::LlmRequest request;
    request.messages.push_back(llm::LlmMessage{"system", std::string(rerank_system_prompt)});
    request.messages.push_back(llm::LlmMessage{"user", rerank_user_message(query, documents)});
    request.max_tokens = 1000;
    request.temperature = 0.0F;
    auto answer = client->chat(std::move(request), token);
    if (!answer) return core::fail(core::Error("LLM reranker chat_completion failed").with_cause(answer.error()));
    auto scores = parse_rerank_answer(answer->content, documents.size());
    if (!scores) {
        log::warn("reranker", fmt::format("Failed to parse LLM rerank response, returning empty: {}",
                                          scores.error().message()));
        log::debug("reranker", fmt::format("Raw response: {}", answer->content));
        return std::vector<RerankScore>{};
    }
    if (scores->size() > top_n) scores->resize(top_n);
    return scores;
}

core::Result<void> RerankerStage::execute(SearchContext& context) {
    auto cut = [&] {
        if (context.results.size() > context.limit) context.results.resize(context.limit);
    };
    if (!reranker_) {
        cut();
        return {};
    }
    const std::size_t n = context.results.size();
    std::vector<std::string> documents;
    documents.reserve(n);
    for (const auto& hit : context.results) documents.push_back(hit.chunk_text);
    auto scores = reranker_->rerank(context.query, documents, n);
    if (!scores) {
        log::error("search_pipeline",
                   fmt::format("LLM reranking failed, using RRF order: {}", scores.error().message()));
    } else if (scores->empty()) {
        log::warn("search_pipeline", "LLM reranker returned empty results, using RRF order");
    } else {
        std::vector<RankedChunk> reranked;
        for (const auto& entry : *scores) {
            if (entry.score < rerank_threshold || entry.index >= n) continue;
            reranked.push_back(context.results[entry.index]);
            reranked.back().score = entry.score;
        }
        const std::size_t dropped = scores->size() - reranked.size();
        if (reranked.empty() && n != 0) {
            log::warn("search_pipeline",
                      fmt::format("Reranker filtered all {} results (threshold {}), falling back to RRF order", n,
                                  rerank_threshold));
        } else {
            if (dropped != 0) {
                log::debug("search_pipeline", fmt::format("Reranker filtered {} irrelevant results (threshold: {})",
                                                          dropped, rerank_threshold));
            }
            context.results = std::move(reranked);
        }
    }
    cut();
    return {};
}

}  // namespace lumora::search
