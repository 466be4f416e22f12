/*
 * Reads and writes the remembered tag and flags under two separate mutexes; getters return copies
 * made while the lock is held, so callers keep no reference into guarded state.
 */
#include "config/remote_config_state.h"

namespace lumora::config {

std::optional<std::string> RemoteConfigState::etag() const {
    std::lock_guard lock(etag_mutex_);
    return etag_;
}

void RemoteConfigState::clear_etag() {
    std::lock_guard lock(etag_mutex_);
    etag_.reset();
}

FeatureFlags RemoteConfigState::feature_flags() const {
    std::lock_guard lock(flags_mutex_);
    return flags_;
}

void RemoteConfigState::apply(FeatureFlags flags, std::optional<std::string> etag) {
    {
        // The inner scope frees this lock before the tag's is taken, so the two are never held
        // together; a reader that sees the new tag then finds flags at least that recent.
        std::lock_guard lock(flags_mutex_);
        flags_ = std::move(flags);
    }
    std::lock_guard lock(etag_mutex_);
    etag_ = std::move(etag);
}

}  // namespace lumora::config
