// The first-run command that installs the local text-embedding model: it builds a one-instance embedding pool,
// which downloads the model into the embedding cache when it is not there yet and loads it once (that load is
// the proof of the installation), reports progress to the first-run screen with "model-install-progress", then
// releases the pool again (the application builds its own at start-up).
//
// Thread-safety: may run on any thread; the pool is built synchronously on the caller's thread, download included.
#pragma once

#include "core/error.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"
#include "embeddings/embeddings_manager.h"

namespace lumora::setup {

// Emits progress 10, builds the pool with `new_manager(1)`, emits progress 100; answers JSON null.
// Error: "Failed to install embeddings model: {}" with the pool's outermost message (its error kept as cause);
// then no further event is sent.
core::Result<core::Json> install_embeddings_model(core::EventSink& events,
                                                  const embeddings::EmbeddingsManager::New& new_manager);

}  // namespace lumora::setup
