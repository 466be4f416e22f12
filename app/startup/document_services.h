// The document tools' server as the program builds it: the managed Python runtime's slot, the one path policy of
// the tools, and the vision model of the active chat model.
//
// Thread-safety: built once at start-up; the vision source reads the configuration under its lock at every call.
#pragma once

#include <memory>

#include "auth/token_manager.h"
#include "documents/documents_server.h"
#include "llm/client_factory.h"
#include "paths/path_policy.h"
#include "state/app_state.h"

namespace lumora::app {

// The Chat Completions connection and model of the active model entry: routed through the organisation's back end
// when one is configured (which needs the signed-in user), else the entry's own provider.
documents::VisionSource active_model_vision(std::shared_ptr<SharedConfig> config,
                                            std::shared_ptr<auth::TokenManager> tokens,
                                            llm::ClientFactoryOptions options);

// The policy's answers for a document tool: a file read is opened once, race-free, and checked as opened (a hard
// link to the program's data is refused too), and the tool reads only that opened file; a file written is resolved
// (the handler writes it atomically).
documents::PathPolicy document_path_policy(std::shared_ptr<const paths::PathPolicy> policy);

std::shared_ptr<tools::DocumentOperations> make_document_operations(std::shared_ptr<PythonRuntimeSlot> python,
                                                                    std::shared_ptr<const paths::PathPolicy> policy,
                                                                    documents::VisionSource vision,
                                                                    std::shared_ptr<const tools::files::OneDriveResolver> onedrive = {},
                                                                    documents::LocalVisionFolder local_vision = {});

}  // namespace lumora::app
