/*
 * Opens a model stream, trying again after transient failures. The loop in `stream` counts
 * failures and asks `delay_after` for the wait, which is computed in unsigned nanoseconds and
 * clamped before it goes back to a signed duration.
 */
#include "orvane/retrying_model.h"

#include "orvane/runtime.h"

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kMaxNanos = std::numeric_limits<std::uint64_t>::max();

// A negative duration becomes 0; a bare cast would turn it into a huge wait.
std::uint64_t nanos(std::chrono::nanoseconds d) { return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count()); }

}  // namespace

RetryingModel::RetryingModel(std::shared_ptr<LanguageModel> inner, RetryPolicy policy, const core::Clock& clock)
    : inner_(std::move(inner)), policy_(policy), clock_(clock) {}

std::chrono::nanoseconds RetryingModel::delay_after(std::uint32_t attempts, const ModelError& error) const {
    std::uint64_t delay;
    // A suggested delay replaces the back-off entirely, so `max_delay` does not limit it.
    if (error.retry_after) {
        delay = std::min(nanos(*error.retry_after), nanos(policy_.max_suggested_delay));
    } else {
        // Doubles per failure: 1 s initially gives 1, 2, 4, 8, 16 s, then 20 s under a 20 s cap.
        // Limiting the shift to 20 keeps the 64-bit value within 128 bits.
        const unsigned n = std::min<std::uint32_t>(attempts - 1, 20);
        u128 grown = static_cast<u128>(nanos(policy_.initial_delay)) << n;
        delay = static_cast<std::uint64_t>(std::min<u128>(grown, nanos(policy_.max_delay)));
    }
    // Below 10 ns a tenth rounds to 0, and the modulo would divide by zero.
    if (policy_.jitter && delay >= 10) {
        auto since_epoch = clock_.system_now().time_since_epoch();
        std::uint64_t sub_second = 0;
        if (since_epoch.count() >= 0)
            sub_second = nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch) -
                               std::chrono::duration_cast<std::chrono::seconds>(since_epoch));
        // The clock's sub-second part serves as the random source: for a 1 s delay at 0.35 s past
        // the second, 350 ms modulo 100 ms adds 50 ms. This comes after the cap, so the wait may
        // exceed it.
        const std::uint64_t extra = sub_second % (delay / 10);
        delay = delay > kMaxNanos - extra ? kMaxNanos : delay + extra;
    }
    // Saturate at what a nanosecond count can hold.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
        delay, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
}

std::expected<std::unique_ptr<ModelStream>, ModelError> RetryingModel::stream(ModelRequest request,
                                                                             const core::CancellationToken& token) {
    const std::uint32_t limit = std::max<std::uint32_t>(policy_.max_attempts, 1);
    std::uint32_t attempts = 0;
    for (;;) {
        // Passes a copy, because a later attempt needs the request intact.
        auto opened = inner_->stream(request, token);
        if (opened) return opened;
        ++attempts;
        // Checked before waiting, so the last allowed failure returns at once with its own error.
        if (attempts >= limit || !opened.error().is_transient()) return opened;
        auto wait = delay_after(attempts, opened.error());
        if (!clock_.sleep_until(deadline_after(clock_, wait), token)) return opened;  // cancelled during the back-off: the last error
    }
}

}  // namespace orvane
