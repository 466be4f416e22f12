// Fakes and helpers shared by the model-client tests: a token provider with a scripted answer, a body stream
// replayed from memory, and a drain that collects a stream's events and its ending.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/backend_token_provider.h"
#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/stream.h"
#include "llm/llm_client.h"

namespace lumora::llm::testing {

class FakeTokenProvider final : public auth::BackendTokenProvider {
public:
    explicit FakeTokenProvider(core::Result<std::string> answer) : answer_(std::move(answer)) {}
    std::string debug_text() const override { return "FakeTokenProvider"; }
    core::Result<std::string> get_token(const core::CancellationToken&) override {
        ++calls;
        return answer_;
    }
    std::atomic<int> calls{0};

private:
    core::Result<std::string> answer_;
};

// Gives its chunks one per `next`, then the end (or `error` instead of the end).
class MemoryBody final : public core::Stream<std::string> {
public:
    explicit MemoryBody(std::vector<std::string> chunks, std::optional<core::Error> error = std::nullopt)
        : chunks_(std::move(chunks)), error_(std::move(error)) {}
    core::Result<std::optional<std::string>> next(const core::CancellationToken&) override {
        if (next_ < chunks_.size()) return chunks_[next_++];
        if (error_) return std::unexpected(*error_);
        return std::nullopt;
    }

private:
    std::vector<std::string> chunks_;
    std::optional<core::Error> error_;
    std::size_t next_ = 0;
};

struct Drained {
    std::vector<LlmStreamEvent> events;
    std::optional<core::Error> error;  // the error item that ended the stream, if any
};

inline Drained drain(LlmEventStream& stream, const core::CancellationToken& token = core::CancellationToken::never()) {
    Drained out;
    for (int guard = 0; guard < 100000; ++guard) {
        auto item = stream.next(token);
        if (!item) {
            out.error = item.error();
            break;
        }
        if (!*item) break;
        out.events.push_back(std::move(**item));
    }
    return out;
}

// Opens a stream whose peer sends one event and then falls silent, pulls that event, cancels the token 50 ms
// into the next pull and expects that pull to end with Cancelled (a generous hang guard, not a timing check).
inline void expect_cancel_wakes_silent_stream(LlmClient& client, const LlmRequest& request) {
    using namespace std::chrono_literals;
    core::CancellationToken token;
    auto stream = client.chat_stream(request, token);
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    auto first = (*stream)->next(token);
    ASSERT_TRUE(first.has_value() && first->has_value());
    std::jthread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto next = (*stream)->next(token);
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(next.error().is(core::ConcurrencyError::Cancelled)) << next.error().chain();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the peer stays silent for longer
}

}  // namespace lumora::llm::testing
