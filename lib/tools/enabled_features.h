// EnabledFeatures: the six switches that decide which Microsoft 365, organisation and web tools a run is offered,
// and the lock they live behind. Collections of the tool list share the lock; a change of the switches waits for
// them and replaces all six at once.
//
// Thread-safety: FeatureSwitches may be used from any thread; readers and the writer are served in arrival order.
#pragma once

#include "core/concurrency/fair_rw_lock.h"

namespace lumora::tools {

struct EnabledFeatures {
    bool calendar = false;
    bool email = false;
    bool teams = false;
    bool onenote = false;
    bool orgnav = true;
    bool web_search = true;
    bool operator==(const EnabledFeatures&) const = default;
};

struct FeatureSwitches {
    explicit FeatureSwitches(EnabledFeatures initial) : value(initial) {}
    core::FairRwLock lock;
    EnabledFeatures value;  // guarded by `lock`
};

}  // namespace lumora::tools
