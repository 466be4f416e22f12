// IntegrationSyncTrigger: synchronises one integration on demand (the agent's sync tool) and waits for the
// outcome. It checks the name ("email", "teams", "onenote", "onedrive" or "files", any letter case), runs the
// integration through the pipeline with the runner it was built with, and turns the outcome into a SyncResult or
// one of the texts "Unknown integration: '{}'. Valid: email, teams, onenote, onedrive, files", "Sync cancelled",
// "Sync for '{}' is already running" and "Sync failed: {}".
//
// The pipeline sits above this library, so the runner is given by the application.
//
// Thread-safety: immutable; `trigger_integration_sync` may run on several threads at once (the pipeline refuses a
// second run of one integration).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sync_contract.h"

namespace lumora::sync {

struct SyncResult {
    std::string integration;
    std::vector<std::string> errors;
    std::uint64_t items_synced = 0;
    std::uint64_t items_deleted = 0;
    std::uint64_t items_indexed = 0;
    std::uint64_t items_embedded = 0;
    double duration_secs = 0.0;
};

// The outcome of one pipeline run as the trigger reads it.
struct TriggeredRun {
    std::vector<std::string> errors;
    std::uint64_t items_synced = 0;
    std::uint64_t items_deleted = 0;
    std::uint64_t items_indexed = 0;
    std::uint64_t items_embedded = 0;
    std::chrono::milliseconds duration{0};
};

struct TriggeredRunFailure {
    enum class Kind { Cancelled, AlreadyRunning, Other };
    Kind kind = Kind::Other;
    std::string text;  // the pipeline error's display text
};

// Runs the integration through the pipeline to its end, on the calling thread.
using RunIntegration = std::function<std::expected<TriggeredRun, TriggeredRunFailure>(IntegrationKind)>;

class IntegrationSyncTrigger {
public:
    explicit IntegrationSyncTrigger(RunIntegration run) : run_(std::move(run)) {}

    std::expected<SyncResult, std::string> trigger_integration_sync(std::string_view name) const;

private:
    RunIntegration run_;
};

}  // namespace lumora::sync
