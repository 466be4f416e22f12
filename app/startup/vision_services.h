// The program's picture services: the cloud vision connection of the active model (for the document tools and
// the picture road), and the picture settings each local-files run is built with.
//
// Thread-safety: the returned functions may be called from any thread; each call reads the configuration anew.
#pragma once

#include <memory>

#include "auth/token_manager.h"
#include "core/error.h"
#include "llm/client_factory.h"
#include "log/folders.h"
#include "state/app_state.h"
#include "sync/picture_content.h"
#include "vision/vision_mode.h"

namespace lumora::app {

// `vision::get_vision_client` over a copy of the configuration, with the token manager as the back end's token
// source when it can sign in.
core::Result<vision::CloudVision> active_vision_client(const config::AppConfig& config,
                                                       const std::shared_ptr<auth::TokenManager>& tokens,
                                                       const llm::ClientFactoryOptions& options);

// The picture settings of a run: the vision mode found on disk, the configured provider and model, and the cloud
// connection when the configured provider is the cloud model (absent, with its reason logged, when there is none).
sync::PictureSetup make_picture_setup(Folders folders, std::shared_ptr<auth::TokenManager> tokens,
                                      llm::ClientFactoryOptions options);

}  // namespace lumora::app
