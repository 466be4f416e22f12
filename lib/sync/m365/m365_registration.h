// The pipeline factories of the Microsoft 365 providers (e-mail, Teams, OneNote and OneDrive): installed once at start-up, they build
// the provider afresh before each run from the settings of that moment. A switched-off integration is refused
// ("Integration '{}' is disabled"), so no run (command, agent tool or schedule) brings back rows the user removed;
// so is a run without a usable access token ("Failed to get access token: {}"). Before building a provider the
// stored data is claimed for the signed-in account (account_owner.h), removing another account's data.
//
// Thread-safety: the factories may run on any thread; the token provider is shared.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "auth/token_provider.h"
#include "graph/graph_client.h"
#include "store/background_removals.h"
#include "sync/provider_factory.h"
#include "sync/m365/chosen_places.h"
#include "sync/m365/onedrive_provider.h"
#include "sync/m365/teams_provider.h"

namespace lumora::sync {

struct M365ProviderSettings {
    // The Graph client's options (base address) for each run.
    std::function<core::Result<graph::GraphClientOptions>()> graph_options = [] {
        return graph::GraphClient::options_for_process();
    };
    TeamsListingBounds teams_bounds;
    // Where a run keeps the new places of synchronised OneDrive folders it found moved; none: not kept.
    DriveFoldersMoved onedrive_folders_moved;
    // Where a run drops the chosen notebooks and folders it found deleted at the service; none: left chosen.
    ChosenPlacesGone onenote_notebooks_gone;
    ChosenPlacesGone onedrive_folders_gone;
    // Where a run's claim removes another account's data in the background (store/background_removals.h); none:
    // the claim removes it before the run starts.
    std::shared_ptr<store::BackgroundRemovals> removals;
};

void install_m365_provider_factories(ProviderFactoryTable& registrations,
                                     std::shared_ptr<auth::TokenProvider> tokens, M365ProviderSettings settings = {});

// "Integration '{}' is disabled" with the integration's display name.
std::string integration_disabled_text(IntegrationKind kind);

// Why a OneDrive run does not start when no synchronised folder is chosen (or none is switched on): a run would
// read nothing, so the user who asked for it is told what to do.
inline constexpr std::string_view kOneDriveNoFoldersText =
    "No hay ninguna carpeta de OneDrive elegida para sincronizar. Elige al menos una en la configuración de "
    "OneDrive y vuelve a sincronizar.";

}  // namespace lumora::sync
