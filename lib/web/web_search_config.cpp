/*
 * Writers take the lock exclusively and readers share it, so a snapshot is consistent and stays
 * unchanged by later key updates.
 */
#include "web/web_search_config.h"

#include <mutex>

namespace lumora::web {

void WebSearchConfig::set_web_search_key(std::string key) {
    std::unique_lock guard(lock_);
    if (key.empty()) brave_api_key_.reset();
    else brave_api_key_ = std::move(key);
}

WebSearchConfig::Snapshot WebSearchConfig::snapshot() const {
    std::shared_lock guard(lock_);
    return Snapshot{brave_api_key_, default_max_results_};
}

}  // namespace lumora::web
