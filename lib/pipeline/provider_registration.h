// Provider registration: before every run the pipeline builds the integration's synchronisation provider afresh
// from the settings of that moment (so a changed folder list or history window counts from the next run) and puts
// it into the coordinator.
//
// Each integration has one factory. The local-files factory is built in; the Microsoft 365 integrations (e-mail,
// Teams, OneNote, OneDrive) are added by their module at start-up with `set_factory`, capturing whatever they need
// beyond `ProviderInputs` (the token manager, a Graph client). A factory logs its own "Registered …" line, and its
// error text is the run's failure ("Sync failed: {}"). Calendar is never synchronised through the pipeline.
//
//     providers.set_factory(sync::IntegrationKind::Email, [tokens](const pipeline::ProviderInputs& in)
//                               -> core::Result<std::shared_ptr<const sync::SyncProvider>> { … });
//
// Thread-safety: `set_factory` and `register_integration_provider` may be called from any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "config/app_config.h"
#include "core/error.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/db_pool.h"
#include "sync/provider_factory.h"
#include "sync/sync_contract.h"

namespace lumora::pipeline {

using ProviderInputs = sync::ProviderInputs;
using ProviderFactory = sync::ProviderFactory;

// The start of an integration's history window: `history_days` before `now`, or none when it is below 1.
std::optional<std::chrono::system_clock::time_point> history_start(std::int32_t history_days,
                                                                   std::chrono::system_clock::time_point now);

// "Calendar is real-time only and cannot be synced via the pipeline"
inline constexpr std::string_view calendar_not_synced = "Calendar is real-time only and cannot be synced via the pipeline";

class ProviderRegistrations final : public sync::ProviderFactoryTable {
public:
    // With the local-files factory installed.
    ProviderRegistrations();

    // Installs the factory of `integration`, replacing an earlier one. Calendar cannot be given one.
    void set_factory(sync::IntegrationKind integration, ProviderFactory factory) override;
    bool has_factory(sync::IntegrationKind integration) const;

    // Builds the integration's provider from `inputs` and registers it in `coordinator` (replacing the previous
    // one; a run still using that keeps its own handle). Fails, registering nothing, with the calendar text, the
    // factory's error, or "Provider not found: {}" when no factory is installed.
    core::Result<void> register_integration_provider(PipelineCoordinator& coordinator,
                                                     sync::IntegrationKind integration,
                                                     const ProviderInputs& inputs) const;

private:
    mutable std::mutex mutex_;
    std::map<sync::IntegrationKind, ProviderFactory> factories_;  // guarded by `mutex_`
};

// The local-files factory: the configured folders and filters, `worker_count_for_level` files at a time.
ProviderFactory local_files_factory();

}  // namespace lumora::pipeline
