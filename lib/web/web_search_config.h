// WebSearchConfig: the web-search settings of the whole process: the Brave key the organisation's remote
// configuration hands out, and the result count used when a call names none. The remote-configuration refresh
// writes the key through the WebSearchKeySlot interface; every search reads a copy.
//
// Thread-safety: all members may be called from any thread; a read-write lock guards the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config/remote_config_services.h"

namespace lumora::web {

class WebSearchConfig final : public config::WebSearchKeySlot {
public:
    struct Snapshot {
        std::optional<std::string> brave_api_key;
        std::uint64_t default_max_results = 10;
    };

    // A non-empty key replaces the stored one; an empty key empties it (searches then use DuckDuckGo).
    void set_web_search_key(std::string key) override;
    Snapshot snapshot() const;

private:
    mutable std::shared_mutex lock_;
    std::optional<std::string> brave_api_key_;  // guarded by lock_
    std::uint64_t default_max_results_ = 10;    // guarded by lock_
};

}  // namespace lumora::web
