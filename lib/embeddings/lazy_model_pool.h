// LazyModelPool: the program's one embedding pool handle, which exists whether or not the model is installed. It
// builds the real pool (through the factory) the first time it is used while the model's files are in place, so a
// model installed while the program runs is used without a restart. While the files are missing every call fails
// with `model_not_installed_text` (code ModelAvailability::NotInstalled), which the embedding generator turns into
// a put-off job, never a failed item. A load that fails is not tried again until the files change (a
// half-broken 470 MB model is not reloaded for every item).
//
// Thread-safety: every member may be called from any thread; a load runs once, the other callers wait for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "embeddings/embeddings_manager.h"

namespace lumora::embeddings {

enum class ModelAvailability { NotInstalled };

inline constexpr std::string_view model_not_installed_text = "Embedding model not installed";

class LazyModelPool final : public EmbeddingsManager {
public:
    // `files_state` answers nothing while the model is not installed, else a text that changes when its files do
    // (model_files.h: `embedding_model_fingerprint`).
    LazyModelPool(EmbeddingsManager::New factory, std::uint32_t instance_count,
                  std::function<std::optional<std::string>()> files_state);

    // The loaded pool, loading it now when the files are there. Errors: `model_not_installed_text`, the factory's.
    core::Result<std::shared_ptr<EmbeddingsManager>> acquire();
    bool loaded() const;

    core::Result<std::vector<Vector>> embed_texts(std::vector<std::string> texts,
                                                  const core::CancellationToken* token) override;
    core::Result<Vector> embed_query(std::string_view query) override;
    bool model_ready() override { return acquire().has_value(); }

private:
    EmbeddingsManager::New factory_;
    std::uint32_t instance_count_;
    std::function<std::optional<std::string>()> files_state_;
    mutable std::mutex mutex_;
    std::shared_ptr<EmbeddingsManager> pool_;  // guarded by `mutex_`
    std::optional<std::string> failed_state_;  // the files' state at the last failed load
    std::optional<core::Error> failure_;
};

// True when `error` says the model is not installed.
bool is_model_not_installed(const core::Error& error);

}  // namespace lumora::embeddings
