// Chosen places (OneNote notebooks, OneDrive folders) that a run found deleted at the service. The run removes what
// it stored of them; the settings then drop them from the user's choice and keep their names, so the settings tabs
// say that they no longer exist and ask the user to choose again.
//
// Thread-safety: plain functions over values the caller owns.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/integrations_config.h"
#include "config/source_sync_config.h"
#include "graph/graph_client.h"

namespace lumora::sync {

// A chosen place gone at the service: its id and its last known name (the id when none is known).
struct GonePlace {
    std::string id;
    std::string name;
};
// Keeps the gone places out of the settings. Called once a run removed their items, with the fence of the run's
// account: the settings write is that account's data and holds the fence like its rows.
using ChosenPlacesGone = std::function<void(const graph::AccountFence&, const std::vector<GonePlace>&)>;

// The gone notebooks out of `config`'s choice, their names recorded in `gone_notebooks`. A notebook no longer
// chosen (the user chose again meanwhile) is neither dropped nor recorded.
void drop_gone_notebooks(config::OneNoteSyncConfig& config, const std::vector<GonePlace>& gone);
// The same for OneDrive: the gone folders out of `synced_folders`, their names in `gone_folders`.
void drop_gone_folders(config::OneDriveSyncConfig& config, const std::vector<GonePlace>& gone);

// The names of gone places forgotten: another account signed in, and its choices start afresh.
void forget_gone_places(config::IntegrationsConfig& integrations);

// Whether the OneNote choice is empty because every chosen notebook is gone (not "every notebook").
bool onenote_choice_gone(const config::OneNoteSyncConfig& config);

// Why a OneNote run does not start when every chosen notebook was deleted at the service.
inline constexpr std::string_view kOneNoteNotebookGoneText =
    "El bloc de notas elegido ya no existe en OneNote. Elige en la configuración de OneNote los blocs de notas que "
    "quieres sincronizar y vuelve a sincronizar.";

}  // namespace lumora::sync
