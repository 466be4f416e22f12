#include "chat/run/summary_failures.h"

#include <fmt/format.h>

#include "chat/run/run_log.h"
#include "log/logger.h"
#include "orvane/run_types.h"

namespace lumora::chat {

bool SummaryFailures::holds_back(std::int64_t key, std::uint64_t estimated_tokens) const {
    std::lock_guard lock(mutex_);
    const auto it = retry_at_.find(key);
    return it != retry_at_.end() && estimated_tokens < it->second;
}

void SummaryFailures::failed(std::int64_t key, std::uint64_t retry_at) {
    std::lock_guard lock(mutex_);
    retry_at_[key] = retry_at;
}

void SummaryFailures::succeeded(std::int64_t key) {
    std::lock_guard lock(mutex_);
    retry_at_.erase(key);
}

RememberedSummary::RememberedSummary(std::unique_ptr<orvane::CompactionStrategy> inner,
                                     std::shared_ptr<SummaryFailures> failures, std::optional<std::int64_t> key,
                                     std::uint64_t threshold)
    : inner_(std::move(inner)), failures_(std::move(failures)), key_(key), threshold_(threshold) {}

core::Result<orvane::CompactedHistory> RememberedSummary::compact(std::span<const orvane::Message> messages,
                                                                  const std::vector<bool>& pinned,
                                                                  std::size_t keep_recent,
                                                                  const core::CancellationToken& token) {
    const std::uint64_t size = orvane::ApproxTokenEstimator().estimate_messages(messages);
    if (key_ && failures_ && failures_->holds_back(*key_, size)) {
        log::debug(chat_run_module,
                   fmt::format("history summary skipped: an earlier attempt failed and the history (~{} tokens) has "
                               "not grown enough since",
                               size));
        return core::fail(orvane::make_error(orvane::CompactionError::SummarizationFailed,
                                             "skipped after an earlier failure"));
    }
    auto compacted = inner_->compact(messages, pinned, keep_recent, token);
    if (compacted) {
        if (key_ && failures_) failures_->succeeded(*key_);
        return compacted;
    }
    if (token.is_cancelled()) return compacted;  // a cancelled turn says nothing about the next one
    const std::uint64_t retry_at = size + std::max<std::uint64_t>(threshold_ / 4, 1);
    log::warn(chat_run_module, fmt::format("history summary failed, the run goes on with the full history; next "
                                           "attempt once the history reaches ~{} tokens: {}",
                                           retry_at, compacted.error().message()));
    if (key_ && failures_) failures_->failed(*key_, retry_at);
    return compacted;
}

}  // namespace lumora::chat
