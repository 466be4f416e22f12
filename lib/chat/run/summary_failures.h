// The history summaries that failed, per conversation, so a failed summary is not attempted again (with all its
// model retries) on every later turn. After a failure the conversation's history has to grow by a quarter of the
// compaction threshold before the next attempt; until then the run goes ahead on the uncompacted history.
//
// RememberedSummary wraps the summary strategy of one run: it logs a failure, records it under the conversation's
// key, and skips the attempt while the memo says so.
//
// Thread-safety: SummaryFailures is shared by all runs and guards its map with a mutex held for one lookup or
// update. A RememberedSummary belongs to one run's history.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "orvane/history.h"

namespace lumora::chat {

class SummaryFailures {
public:
    // True when the last attempt for `key` failed and the history has not yet reached the size set then.
    bool holds_back(std::int64_t key, std::uint64_t estimated_tokens) const;
    // Attempts for `key` wait until the history reaches `retry_at` estimated tokens.
    void failed(std::int64_t key, std::uint64_t retry_at);
    void succeeded(std::int64_t key);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, std::uint64_t> retry_at_;
};

class RememberedSummary final : public orvane::CompactionStrategy {
public:
    // `key` absent: failures are logged but not remembered.
    RememberedSummary(std::unique_ptr<orvane::CompactionStrategy> inner, std::shared_ptr<SummaryFailures> failures,
                      std::optional<std::int64_t> key, std::uint64_t threshold);

    const char* name() const override { return inner_->name(); }
    core::Result<orvane::CompactedHistory> compact(std::span<const orvane::Message> messages,
                                                   const std::vector<bool>& pinned, std::size_t keep_recent,
                                                   const core::CancellationToken& token) override;

private:
    const std::unique_ptr<orvane::CompactionStrategy> inner_;
    const std::shared_ptr<SummaryFailures> failures_;
    const std::optional<std::int64_t> key_;
    const std::uint64_t threshold_;
};

}  // namespace lumora::chat
