// RetryingModel: a LanguageModel that repeats a failed `stream` call while the failure is Transient and the
// attempt budget lasts, waiting between attempts with exponential back-off (or the service's suggested delay,
// capped) plus optional jitter. Only the call that opens the answer is repeated; errors inside an answer reach the
// engine unchanged. A cancel of the call's token ends a back-off wait at once.
//
// Thread-safety: immutable; any number of runs may call it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/concurrency/clock.h"
#include "orvane/run_types.h"

namespace orvane {

struct RetryPolicy {
    std::chrono::nanoseconds initial_delay = std::chrono::seconds(1);
    std::chrono::nanoseconds max_delay = std::chrono::seconds(20);
    std::uint32_t max_attempts = 4;  // the first call included; 0 counts as 1
    bool jitter = true;              // adds less than a tenth of each delay
    // Upper bound of a service-suggested delay: a server asking for an hour must not stall a chat for an hour.
    std::chrono::nanoseconds max_suggested_delay = std::chrono::seconds(60);
};

class RetryingModel final : public LanguageModel {
public:
    RetryingModel(std::shared_ptr<LanguageModel> inner, RetryPolicy policy,
                  const core::Clock& clock = core::system_clock());

    std::expected<std::unique_ptr<ModelStream>, ModelError> stream(ModelRequest request,
                                                                  const core::CancellationToken& token) override;

    // The wait after the `attempts`-th failure (1-based) for `error`, jitter included, reading the wall clock.
    std::chrono::nanoseconds delay_after(std::uint32_t attempts, const ModelError& error) const;

private:
    const std::shared_ptr<LanguageModel> inner_;
    const RetryPolicy policy_;
    const core::Clock& clock_;
};

}  // namespace orvane
