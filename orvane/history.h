// History: a conversation's messages with their pinned flags, and its compaction. Before every run the
// conversation asks the history to compact itself; when the estimated size has reached the threshold, the
// strategy shortens the older part while keeping the newest `keep_recent` messages (back to the nearest plain user
// message, so a tool result never loses its call), every pinned message, and the order of what it keeps.
// Strategies: TruncateCompaction drops the older unpinned messages; SummarizeCompaction replaces them with one
// summary written by a model. ApproxTokenEstimator counts a token per four bytes of each string.
//
// Thread-safety: a History belongs to one conversation and is used by one thread at a time. Strategies and
// estimators hold no mutable state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "orvane/message.h"
#include "orvane/run_types.h"

namespace orvane {

struct CompactedHistory {
    std::vector<Message> messages;
    std::vector<bool> pinned;
};

class CompactionStrategy {
public:
    virtual ~CompactionStrategy() = default;
    // "truncate", "summarize".
    virtual const char* name() const = 0;
    // The new lists, or a CompactionError (NotEnoughHistory, SummarizationFailed). Only reads its inputs.
    virtual core::Result<CompactedHistory> compact(std::span<const Message> messages, const std::vector<bool>& pinned,
                                                   std::size_t keep_recent, const core::CancellationToken& token) = 0;
};

class TokenEstimator {
public:
    virtual ~TokenEstimator() = default;
    virtual std::uint64_t estimate_text(std::string_view text) const = 0;
    virtual std::uint64_t estimate_message(const Message& message) const = 0;
    std::uint64_t estimate_messages(std::span<const Message> messages) const;
};

// Byte length / 4, rounded down, per string.
class ApproxTokenEstimator final : public TokenEstimator {
public:
    std::uint64_t estimate_text(std::string_view text) const override { return text.size() / 4; }
    std::uint64_t estimate_message(const Message& message) const override;
};

class TruncateCompaction final : public CompactionStrategy {
public:
    const char* name() const override { return "truncate"; }
    core::Result<CompactedHistory> compact(std::span<const Message> messages, const std::vector<bool>& pinned,
                                           std::size_t keep_recent, const core::CancellationToken& token) override;
};

class SummarizeCompaction final : public CompactionStrategy {
public:
    SummarizeCompaction(std::string system_prompt, std::shared_ptr<LanguageModel> model, std::uint32_t max_tokens)
        : system_prompt_(std::move(system_prompt)), model_(std::move(model)), max_tokens_(max_tokens) {}
    const char* name() const override { return "summarize"; }
    core::Result<CompactedHistory> compact(std::span<const Message> messages, const std::vector<bool>& pinned,
                                           std::size_t keep_recent, const core::CancellationToken& token) override;

private:
    const std::string system_prompt_;
    const std::shared_ptr<LanguageModel> model_;
    const std::uint32_t max_tokens_;
};

// What a compaction that ran did.
struct CompactionReport {
    const char* strategy = "";
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

class History {
public:
    History(std::unique_ptr<TokenEstimator> estimator, std::unique_ptr<CompactionStrategy> strategy,
            std::uint64_t threshold, std::size_t keep_recent);

    // Appends `message`, not pinned.
    void push(Message message) { push(std::move(message), false); }
    void push(Message message, bool pinned);
    std::uint64_t estimated_tokens() const { return estimator_->estimate_messages(messages_); }

    // Nothing (below the threshold), a report, or the strategy's error; on error the lists stay unchanged.
    core::Result<std::optional<CompactionReport>> maybe_compact(const core::CancellationToken& token);

    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<bool>& pinned() const { return pinned_; }

private:
    std::vector<Message> messages_;
    std::vector<bool> pinned_;
    std::unique_ptr<CompactionStrategy> strategy_;
    std::unique_ptr<TokenEstimator> estimator_;
    std::uint64_t threshold_;
    std::size_t keep_recent_;
};

// The first index of the kept tail: the nearest plain user message at or before n - keep_recent (0 when none).
// NotEnoughHistory when keep_recent >= n. A keep_recent of 0 counts as 1.
core::Result<std::size_t> split_point(std::span<const Message> messages, std::size_t keep_recent);

// The text-only copy of a message that the summariser reads ("[tool_call:id name] {json}", ...).
Message render_for_summary(const Message& message);

}  // namespace orvane
