#include "core/concurrency/cancellation_token.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace core {

namespace detail {

class CancelState {
public:
    explicit CancelState(bool cancellable) : cancellable_(cancellable) {}

    bool cancellable() const { return cancellable_; }
    bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    void cancel() {
        std::unique_lock lock(mutex_);
        if (!cancellable_ || cancelled_.load(std::memory_order_relaxed)) return;
        cancelled_.store(true, std::memory_order_release);
        changed_.notify_all();
        // Callbacks run one at a time without the lock held, so they may register, unregister or cancel freely;
        // `running_id_` lets an unregistration on another thread wait for the one in progress.
        while (!callbacks_.empty()) {
            auto first = callbacks_.begin();
            std::uint64_t id = first->first;
            std::function<void()> callback = std::move(first->second);
            callbacks_.erase(first);
            running_id_ = id;
            running_thread_ = std::this_thread::get_id();
            lock.unlock();
            run_noexcept(callback);
            callback = nullptr;  // release what it captured before anyone is told it finished
            lock.lock();
            running_id_ = 0;
            changed_.notify_all();
        }
    }

    // Returns 0 when the token is already cancelled (the caller then runs the callback itself).
    std::uint64_t add(std::function<void()>& callback) {
        std::lock_guard lock(mutex_);
        if (cancelled_.load(std::memory_order_relaxed)) return 0;
        std::uint64_t id = next_id_++;
        callbacks_.emplace(id, std::move(callback));
        return id;
    }

    void remove(std::uint64_t id) {
        std::function<void()> removed;
        std::unique_lock lock(mutex_);
        if (auto found = callbacks_.find(id); found != callbacks_.end()) {
            removed = std::move(found->second);
            callbacks_.erase(found);
            lock.unlock();  // `removed` is destroyed after the lock is released
            return;
        }
        if (running_id_ == id && running_thread_ != std::this_thread::get_id())
            changed_.wait(lock, [&] { return running_id_ != id; });
    }

    bool wait_until(SteadyTime deadline) {
        std::unique_lock lock(mutex_);
        auto cancelled = [&] { return cancelled_.load(std::memory_order_relaxed); };
        if (deadline == SteadyTime::max()) {
            changed_.wait(lock, cancelled);
            return true;
        }
        return changed_.wait_until(lock, deadline, cancelled);
    }

    void set_parent_link(CancelRegistration link) { parent_link_ = std::move(link); }

private:
    static void run_noexcept(const std::function<void()>& callback) noexcept { callback(); }

    const bool cancellable_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::function<void()>> callbacks_;  // ordered by id: run in registration order
    std::uint64_t next_id_ = 1;
    std::uint64_t running_id_ = 0;
    std::thread::id running_thread_;
    // A child keeps its parent's callback registered only while the child exists, so a long-lived parent does not
    // collect callbacks for children long gone.
    CancelRegistration parent_link_;
};

}  // namespace detail

CancelRegistration::CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelRegistration::~CancelRegistration() { reset(); }

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancelRegistration::reset() {
    if (state_) state_->remove(id_);
    state_.reset();
    id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>(true)) {}

CancellationToken CancellationToken::never() {
    static const auto state = std::make_shared<detail::CancelState>(false);
    return CancellationToken(state);
}

CancellationToken CancellationToken::child() const {
    CancellationToken result;
    if (!state_->cancellable()) return result;
    std::weak_ptr<detail::CancelState> weak_child = result.state_;
    result.state_->set_parent_link(on_cancel([weak_child] {
        if (auto child_state = weak_child.lock()) child_state->cancel();
    }));
    return result;
}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const { return state_->is_cancelled(); }

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
    if (!state_->cancellable()) return {};
    std::uint64_t id = state_->add(callback);
    if (id == 0) {
        callback();
        return {};
    }
    return CancelRegistration(state_, id);
}

bool CancellationToken::wait_until(SteadyTime deadline) const { return state_->wait_until(deadline); }

}  // namespace core
