#include "orvane/history.h"

#include <algorithm>

#include "core/json/writer.h"

namespace orvane {

namespace {

bool is_safe_boundary(const Message& message) {
    const auto* user = message.user();
    if (user == nullptr) return false;
    for (const auto& block : user->blocks)
        if (std::holds_alternative<ToolResult>(block)) return false;
    return true;
}

std::string compact_json(const core::Json& value) { return core::json::write_record(value); }

// Pinned messages of the older part (flag true), then the summary if any, then the tail with its own flags.
CompactedHistory assemble(std::span<const Message> messages, const std::vector<bool>& pinned, std::size_t split,
                          std::optional<std::string> summary) {
    CompactedHistory out;
    for (std::size_t i = 0; i < split; ++i) {
        if (!pinned[i]) continue;
        out.messages.push_back(messages[i]);
        out.pinned.push_back(true);
    }
    if (summary) {
        out.messages.push_back(Message::user_text("[Summary of prior conversation]\n" + *summary));
        out.pinned.push_back(false);
    }
    for (std::size_t i = split; i < messages.size(); ++i) {
        out.messages.push_back(messages[i]);
        out.pinned.push_back(pinned[i]);
    }
    return out;
}

}  // namespace

std::uint64_t TokenEstimator::estimate_messages(std::span<const Message> messages) const {
    std::uint64_t total = 0;
    for (const auto& m : messages) total += estimate_message(m);
    return total;
}

std::uint64_t ApproxTokenEstimator::estimate_message(const Message& message) const {
    std::uint64_t total = 0;
    auto count = [&](std::string_view text) { total += text.size() / 4; };
    if (const auto* user = message.user()) {
        for (const auto& block : user->blocks) {
            if (const auto* t = std::get_if<UserText>(&block)) {
                count(t->text);
            } else if (const auto* r = std::get_if<ToolResult>(&block)) {
                count(r->tool_call_id);
                for (const auto& part : r->content)
                    if (const auto* p = std::get_if<TextPart>(&part)) count(p->text);
            }
        }
        return total;
    }
    for (const auto& block : message.assistant()->blocks) {
        if (const auto* t = std::get_if<AssistantText>(&block)) {
            count(t->text);
        } else if (const auto* c = std::get_if<ToolCall>(&block)) {
            count(c->id);
            count(c->name);
            count(compact_json(c->arguments));
        } else if (const auto* r = std::get_if<Reasoning>(&block)) {
            count(r->text);
            if (r->signature) count(*r->signature);
        } else if (const auto* d = std::get_if<RedactedReasoning>(&block)) {
            count(d->data);
        }
    }
    return total;
}

core::Result<std::size_t> split_point(std::span<const Message> messages, std::size_t keep_recent) {
    const std::size_t n = messages.size();
    keep_recent = std::max<std::size_t>(keep_recent, 1);  // the newest message is always kept
    if (keep_recent >= n) return core::fail(make_error(CompactionError::NotEnoughHistory));
    for (std::size_t i = n - keep_recent; i >= 1; --i)
        if (is_safe_boundary(messages[i])) return i;
    return std::size_t{0};
}

core::Result<CompactedHistory> TruncateCompaction::compact(std::span<const Message> messages,
                                                           const std::vector<bool>& pinned, std::size_t keep_recent,
                                                           const core::CancellationToken&) {
    auto split = TRY(split_point(messages, keep_recent));
    return assemble(messages, pinned, split, std::nullopt);
}

Message render_for_summary(const Message& message) {
    if (const auto* user = message.user()) {
        UserMessage out;
        for (const auto& block : user->blocks) {
            std::string text;
            if (const auto* t = std::get_if<UserText>(&block)) {
                text = t->text;
            } else if (const auto* r = std::get_if<ToolResult>(&block)) {
                std::string body;
                for (const auto& part : r->content) {
                    if (!body.empty() || &part != &r->content.front()) body += ' ';
                    if (const auto* p = std::get_if<TextPart>(&part)) body += p->text;
                    else body += "[image]";
                }
                text = "[tool_result:" + r->tool_call_id + "] " + (r->is_error ? "[error] " + body : body);
            } else if (std::holds_alternative<UserImage>(block)) {
                text = "[image]";
            } else {
                text = "[document]";
            }
            out.blocks.emplace_back(UserText{std::move(text)});
        }
        return out;
    }
    AssistantMessage out;
    for (const auto& block : message.assistant()->blocks) {
        std::string text;
        if (const auto* t = std::get_if<AssistantText>(&block)) {
            text = t->text;
        } else if (const auto* c = std::get_if<ToolCall>(&block)) {
            text = "[tool_call:" + c->id + " " + c->name + "] " + compact_json(c->arguments);
        } else if (const auto* r = std::get_if<Reasoning>(&block)) {
            text = r->text;
        } else {
            text = "[redacted reasoning]";
        }
        out.blocks.emplace_back(AssistantText{std::move(text)});
    }
    return out;
}

core::Result<CompactedHistory> SummarizeCompaction::compact(std::span<const Message> messages,
                                                            const std::vector<bool>& pinned, std::size_t keep_recent,
                                                            const core::CancellationToken& token) {
    auto split = TRY(split_point(messages, keep_recent));
    std::vector<Message> rendered;
    for (std::size_t i = 0; i < split; ++i)
        if (!pinned[i]) rendered.push_back(render_for_summary(messages[i]));
    if (rendered.empty()) return assemble(messages, pinned, split, std::nullopt);

    ModelRequest request = ModelRequest::make(std::move(rendered), max_tokens_);
    request.system = SystemContent::text(system_prompt_);
    auto stream = model_->stream(std::move(request), token);
    if (!stream) return core::fail(make_error(CompactionError::SummarizationFailed, stream.error().display()));
    std::string summary;
    for (;;) {
        auto item = (*stream)->next(token);
        if (!item) return core::fail(make_error(CompactionError::SummarizationFailed, item.error().display()));
        if (!*item) break;
        if (const auto* delta = std::get_if<chunk::TextDelta>(&**item)) summary += delta->text;
    }
    if (summary.empty())
        return core::fail(make_error(CompactionError::SummarizationFailed, "summarizer model returned no text"));
    return assemble(messages, pinned, split, std::move(summary));
}

History::History(std::unique_ptr<TokenEstimator> estimator, std::unique_ptr<CompactionStrategy> strategy,
                 std::uint64_t threshold, std::size_t keep_recent)
    : strategy_(std::move(strategy)), estimator_(std::move(estimator)), threshold_(threshold),
      keep_recent_(keep_recent) {}

void History::push(Message message, bool pinned) {
    messages_.push_back(std::move(message));
    pinned_.push_back(pinned);
}

core::Result<std::optional<CompactionReport>> History::maybe_compact(const core::CancellationToken& token) {
    if (estimated_tokens() < threshold_) return std::optional<CompactionReport>();
    const std::uint64_t before = messages_.size();
    auto compacted = TRY(strategy_->compact(messages_, pinned_, keep_recent_, token));
    messages_ = std::move(compacted.messages);
    pinned_ = std::move(compacted.pinned);
    return std::optional<CompactionReport>(CompactionReport{strategy_->name(), before, messages_.size()});
}

}  // namespace orvane
