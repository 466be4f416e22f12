// RemoteConfigState: what the process remembers of the last remote configuration document it applied: the
// document's entity tag (sent back as If-None-Match so an unchanged document costs a 304) and its feature flags.
// Created once at start-up, empty, and shared by handle for the whole process.
//
// Thread-safety: the tag and the flags each sit behind their own mutex; every member may be called from any
// thread. Neither lock is ever held across a request or a wait.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumora::config {

using FeatureFlags = std::map<std::string, bool>;

class RemoteConfigState {
public:
    std::optional<std::string> etag() const;
    // Forgets the tag, so the next request fetches the whole document (the poller does this after each sign-in).
    void clear_etag();

    // A copy of the flags of the last applied document; empty before the first one.
    FeatureFlags feature_flags() const;

    // Records an applied document: first its flags, then its tag (none when the answer carried no usable tag).
    void apply(FeatureFlags flags, std::optional<std::string> etag);

private:
    mutable std::mutex etag_mutex_;
    std::optional<std::string> etag_;
    mutable std::mutex flags_mutex_;
    FeatureFlags flags_;
};

}  // namespace lumora::config
