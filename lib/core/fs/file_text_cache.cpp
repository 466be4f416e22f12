/*
 * Serves file texts from memory and decides at each lookup how much of the disk to touch. An entry
 * inside the recheck interval is returned at once; otherwise a fresh stat is compared with the
 * stored identity, and the reader runs only when that does not match. The map and both counters
 * share one mutex, taken in short separate sections so that neither the stat nor the read runs
 * under it. Two threads that miss on the same path can therefore both read it, and the one that
 * finishes last decides the entry.
 */
#include "core/fs/file_text_cache.h"

#include <sys/stat.h>

namespace core {

namespace {

// Widened before the multiplication, so the product is formed in 64 bits: 2 s and 5 ns give
// 2'000'000'005.
std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileTextCache::FileTextCache(std::chrono::steady_clock::duration recheck_after, SteadyClock clock)
    : recheck_after_(recheck_after), clock_(std::move(clock)) {}

std::optional<FileTextCache::Identity> FileTextCache::look(const std::filesystem::path& path) {
    {
        std::lock_guard lock(mutex_);
        ++looks_;
    }
    struct stat st {};
    // stat follows links, so the identity is the target's; a missing file and a folder both give
    // no identity, though the look is counted.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

bool FileTextCache::trusted(const Entry& entry, std::chrono::steady_clock::time_point now) const {
    // The bound is exclusive: with a 2 s interval, a file looked at at 10.0 s is trusted at 11.9 s
    // and looked at again at 12.0 s.
    return recheck_after_ > std::chrono::steady_clock::duration::zero() && now - entry.looked < recheck_after_;
}

Result<std::shared_ptr<const std::string>> FileTextCache::text(const std::filesystem::path& path,
                                                               const Reader& read) {
    const bool rechecks = recheck_after_ > std::chrono::steady_clock::duration::zero() && clock_;
    const auto now = rechecks ? clock_() : std::chrono::steady_clock::time_point{};
    if (rechecks) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(path.native());
        if (it != entries_.end() && trusted(it->second, now)) {
            if (it->second.failure) return fail(Error(*it->second.failure));
            return it->second.text;
        }
    }
    const std::optional<Identity> identity = look(path);
    if (identity) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(path.native());
        // A kept failure has no identity and so cannot match here, which is why the text can be
        // returned without checking for a failure.
        if (it != entries_.end() && it->second.identity == identity) {
            it->second.looked = now;
            return it->second.text;
        }
    }
    auto fresh = read(path);
    {
        std::lock_guard lock(mutex_);
        ++reads_;
    }
    if (!fresh) {
        // A failure is kept only for the recheck interval, so that a missing file costs no look per lookup.
        std::lock_guard lock(mutex_);
        if (rechecks)
            entries_[path.native()] = Entry{std::nullopt, nullptr, fresh.error(), now};
        else
            entries_.erase(path.native());
        return fail(std::move(fresh.error()));
    }
    auto shared = std::make_shared<const std::string>(std::move(*fresh));
    // Kept only when the file is known and did not change while it was read.
    const std::optional<Identity> after = identity ? look(path) : std::nullopt;
    std::lock_guard lock(mutex_);
    if (identity && after == identity)
        entries_[path.native()] = Entry{identity, shared, std::nullopt, now};
    else
        entries_.erase(path.native());
    return shared;
}

std::uint64_t FileTextCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

namespace {

std::mutex prompt_clock_mutex;
std::function<std::chrono::steady_clock::time_point()> prompt_clock;  // guarded by prompt_clock_mutex

}  // namespace

std::chrono::steady_clock::time_point prompt_files_now() {
    {
        std::lock_guard lock(prompt_clock_mutex);
        // Called with the lock held, so the clock cannot be replaced while it runs; it must not
        // call back into these two functions, as the mutex is not recursive.
        if (prompt_clock) return prompt_clock();
    }
    return std::chrono::steady_clock::now();
}

void set_prompt_files_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(prompt_clock_mutex);
    prompt_clock = std::move(clock);
}

std::uint64_t FileTextCache::looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
}

}  // namespace core
