// LlmReranker: asks the active chat model to rate search hits for relevance to the query. The documents (each
// cut to about 300 bytes) go in a fixed prompt; the answer is read strictly as data: only the span from its first
// "[" to its last "]" is parsed, as a JSON array whose elements count only when they are objects with a plain
// non-negative integer "index" below the number of documents and a numeric "score" above 0 (capped at 1.0). The
// first entry for an index wins; entries are ordered by score, equal scores keeping the answer's order.
//
// RerankerStage: the last search stage: keeps the hits the model rates 0.2 or more, in the model's order and with
// its score; falls back to the fused order when there is no client, the call fails or nothing usable comes back;
// then cuts the list to the requested length. Without a reranker (re-ranking switched off) it only cuts.
//
// Thread-safety: both are immutable; the client source is called once per run and must be thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "llm/llm_client.h"
#include "search/search_types.h"

namespace lumora::search {

struct RerankScore {
    std::size_t index = 0;
    float score = 0;
    bool operator==(const RerankScore&) const = default;
};

inline constexpr float rerank_threshold = 0.2F;

class LlmReranker {
public:
    // The active client, or null while none is available.
    using ClientSource = std::function<std::shared_ptr<llm::LlmClient>()>;

    explicit LlmReranker(ClientSource client) : client_(std::move(client)) {}

    // Entries by score, at most `top_n`; an empty list when there are no documents, no client or no usable answer.
    // Error: "LLM reranker chat_completion failed" (the client's error as cause).
    core::Result<std::vector<RerankScore>> rerank(std::string_view query, const std::vector<std::string>& documents,
                                                  std::size_t top_n,
                                                  const core::CancellationToken& token = core::CancellationToken::never()) const;

private:
    ClientSource client_;
};

// The usable entries of a model answer (see above), or an error "Invalid JSON array in rerank response".
core::Result<std::vector<RerankScore>> parse_rerank_answer(std::string_view answer, std::size_t documents);

// The user message: "Query: {}\n\nDocuments:\n" then "[i] text\n" per document.
std::string rerank_user_message(std::string_view query, const std::vector<std::string>& documents);

extern const std::string_view rerank_system_prompt;

class RerankerStage final : public SearchStage {
public:
    explicit RerankerStage(std::shared_ptr<const LlmReranker> reranker) : reranker_(std::move(reranker)) {}
    std::string_view name() const override { return "Reranker"; }
    core::Result<void> execute(SearchContext& context) override;

private:
    std::shared_ptr<const LlmReranker> reranker_;
};

}  // namespace lumora::search
