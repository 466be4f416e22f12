#include "setup/embeddings_install.h"

#include <nlohmann/json.hpp>

#include "setup/install_progress.h"
#include "setup/setup_error.h"

namespace lumora::setup {

namespace {
core::Error embeddings_install_failed(core::Error reason) {
    std::string text = "Failed to install embeddings model: " + reason.message();
    return core::Error(SetupError::EmbeddingsInstallFailed, std::move(text)).with_cause(std::move(reason));
}
}  // namespace

core::Result<core::Json> install_embeddings_model(core::EventSink& events,
                                                  const embeddings::EmbeddingsManager::New& new_manager) {
    detail::emit_install_progress(events, "embeddings", 10, "Descargando modelo de embeddings...");
    // A missing factory or an empty pool would otherwise be reported as an installed model.
    if (!new_manager) return core::fail(embeddings_install_failed(core::Error("Embedding model pool not available")));
    auto manager = new_manager(1);
    if (!manager) return core::fail(embeddings_install_failed(std::move(manager.error())));
    if (*manager == nullptr) return core::fail(embeddings_install_failed(core::Error("Embedding model pool not available")));
    detail::emit_install_progress(events, "embeddings", 100, "Modelo de embeddings instalado exitosamente");
    // Leaving this scope releases the pool and its loaded model; the downloaded files stay in the cache.
    return core::Json(nullptr);
}

}  // namespace lumora::setup
