// Provider factories: before every run the pipeline builds an integration's synchronisation provider afresh from the
// settings of that moment, through the factory installed for that integration. The types live here, beside the
// provider contract, so that the modules that build providers (local files, Microsoft 365) need nothing of the
// pipeline that runs them; the pipeline's registrations implement `ProviderFactoryTable`.
//
// Thread-safety: a factory may run on any thread; implementations of `set_factory` say their own rules.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "config/app_config.h"
#include "core/error.h"
#include "store/db_pool.h"
#include "sync/files_provider.h"
#include "sync/pending_change_queue.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

// What a factory may build a provider from: a snapshot of the configuration (read under its lock, which is not
// held while the factory runs) and the program's shared services.
struct ProviderInputs {
    config::AppConfig config;
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<PendingChangeQueue> pending_changes;
    FileProcessing processing;
    std::filesystem::path data_dir;  // the application data folder (OneDrive keeps its downloads below it)
};

// Builds the integration's provider, or fails with the text that becomes the run's failure ("Sync failed: {}").
using ProviderFactory = std::function<core::Result<std::shared_ptr<const SyncProvider>>(const ProviderInputs& inputs)>;

// Where an integration's factory is installed.
class ProviderFactoryTable {
public:
    virtual ~ProviderFactoryTable() = default;
    // Installs the factory of `integration`, replacing an earlier one.
    virtual void set_factory(IntegrationKind integration, ProviderFactory factory) = 0;
};

}  // namespace lumora::sync
