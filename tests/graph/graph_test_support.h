// Shared pieces of the Graph tests: a client pointed at the loopback Graph peer whose retry waits are recorded
// instead of slept.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/concurrency/clock.h"
#include "graph/graph_client.h"
#include "support/graph_peer.h"

namespace graph_testing {

// Records each wait and returns at once.
class InstantClock final : public core::Clock {
public:
    core::SteadyTime steady_now() const override { return core::SteadyTime{}; }
    core::SystemTime system_now() const override { return core::SystemTime{}; }
    core::Result<void> sleep_until(core::SteadyTime deadline, const core::CancellationToken&) const override {
        std::lock_guard lock(mutex_);
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()));
        return {};
    }
    mutable std::vector<std::chrono::milliseconds> waits;

private:
    mutable std::mutex mutex_;
};

inline lumora::graph::GraphClientOptions options_for(const std::string& base, std::shared_ptr<InstantClock> clock) {
    lumora::graph::GraphClientOptions options;
    options.base_url = base;
    options.clock = std::move(clock);
    options.http.with_total_timeout(std::chrono::seconds(30));
    return options;
}

struct PeerFixture {
    testing_support::GraphPeer peer;
    std::shared_ptr<InstantClock> clock = std::make_shared<InstantClock>();
    lumora::graph::GraphClient client =
        lumora::graph::GraphClient::from_access_token(peer.token(), options_for(peer.base_url(), clock));
};

}  // namespace graph_testing
