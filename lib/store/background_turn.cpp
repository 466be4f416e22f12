#include "store/background_turn.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <algorithm>

#include "store/connection.h"

namespace lumora::store {

namespace {

std::atomic<bool> turns_shared{true};

// How often a writer waiting for the turn asks whether it should stop instead.
constexpr std::chrono::milliseconds stop_poll{5};

std::string turn_key(const std::filesystem::path& database) {
    if (database.empty()) return {};
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(database, error);
    return error ? std::filesystem::absolute(database, error).lexically_normal().string() : canonical.string();
}

}  // namespace

struct BackgroundTurn::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id holder;
    int depth = 0;
    std::chrono::steady_clock::time_point free_at{};
    // The writers waiting, in the order they asked: the turn goes to the first, so that a writer that just let it go
    // and asks again goes after those that waited through its pause, and background writers alternate.
    std::deque<std::uint64_t> queue;
    std::uint64_t next_ticket = 0;
};

BackgroundTurn::BackgroundTurn() : state_(std::make_unique<State>()) {}
BackgroundTurn::~BackgroundTurn() = default;

std::optional<HeldTurn> BackgroundTurn::take(std::chrono::milliseconds pause, const std::function<bool()>& stopped) {
    if (!turns_shared.load()) return HeldTurn(this, pause, false);
    State& s = *state_;
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(s.mutex);
    if (s.depth > 0 && s.holder == self) {
        ++s.depth;
        return HeldTurn(this, pause, true);
    }
    const std::uint64_t ticket = s.next_ticket++;
    s.queue.push_back(ticket);
    for (;;) {
        if (stopped && stopped()) {
            s.queue.erase(std::ranges::find(s.queue, ticket));
            // The writer behind this one may be first now.
            s.changed.notify_all();
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool first = s.queue.front() == ticket;
        if (first && s.depth == 0 && now >= s.free_at) break;
        // Woken by a release or by a writer ahead giving up; with a stop to watch, the wait is cut in slices so that
        // the stop is seen.
        auto until = first && s.depth == 0 ? s.free_at : std::chrono::steady_clock::time_point::max();
        if (stopped) until = std::min(until, now + stop_poll);
        if (until == std::chrono::steady_clock::time_point::max()) {
            s.changed.wait(lock);
        } else {
            s.changed.wait_until(lock, until);
        }
    }
    s.queue.pop_front();
    s.holder = self;
    s.depth = 1;
    return HeldTurn(this, pause, true);
}

std::size_t BackgroundTurn::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

void BackgroundTurn::release(std::chrono::milliseconds pause, bool shared) {
    if (!shared) {
        // The earlier form: the writer's own pause after its commit, whoever writes next.
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return;
    }
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.depth == 0) return;
        if (--s.depth > 0) return;
        s.holder = {};
        s.free_at = std::chrono::steady_clock::now() + pause;
    }
    s.changed.notify_all();
}

HeldTurn::HeldTurn(HeldTurn&& other) noexcept
    : turn_(std::exchange(other.turn_, nullptr)), pause_(other.pause_), shared_(other.shared_) {}

HeldTurn::~HeldTurn() {
    if (turn_ != nullptr) turn_->release(pause_, shared_);
}

BackgroundTurn& background_turn(const std::filesystem::path& database) {
    // Never destroyed: a background thread still ending at the program's exit (the heads' upkeep) may take its
    // turn after the statics are gone.
    static auto* mutex = new std::mutex;
    static auto* turns = new std::map<std::string, std::unique_ptr<BackgroundTurn>>;
    const std::string key = turn_key(database);
    std::lock_guard lock(*mutex);
    auto& slot = (*turns)[key];
    if (!slot) slot = std::make_unique<BackgroundTurn>();
    return *slot;
}

BackgroundTurn& background_turn(Connection& connection) {
    const char* name = sqlite3_db_filename(connection.handle(), "main");
    return background_turn(name == nullptr ? std::filesystem::path() : std::filesystem::path(name));
}

std::optional<HeldTurn> take_turn_if_paced(Connection& connection, std::chrono::milliseconds pause) {
    if (pause.count() <= 0) return std::nullopt;
    return background_turn(connection).take(pause);
}

void set_background_turns_shared(bool shared) { turns_shared.store(shared); }

}  // namespace lumora::store
