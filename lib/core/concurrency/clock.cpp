/*
 * Reads time straight from std::chrono and sleeps by waiting on the cancellation token, so a
 * cancel ends the sleep early.
 */
#include "core/concurrency/clock.h"

#include "core/concurrency/concurrency_error.h"

namespace core {

namespace {

class SystemClock final : public Clock {
public:
    SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }

    Result<void> sleep_until(SteadyTime deadline, const CancellationToken& token) const override {
        if (token.wait_until(deadline)) return fail(make_error(ConcurrencyError::Cancelled));
        return {};
    }
};

}  // namespace

const Clock& system_clock() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static const SystemClock clock;
    return clock;
}

}  // namespace core
