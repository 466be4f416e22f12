#include "embeddings/lazy_model_pool.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::embeddings {

LazyModelPool::LazyModelPool(EmbeddingsManager::New factory, std::uint32_t instance_count,
                             std::function<std::optional<std::string>()> files_state)
    : factory_(std::move(factory)), instance_count_(instance_count), files_state_(std::move(files_state)) {}

bool is_model_not_installed(const core::Error& error) {
    for (const core::Error* e = &error; e != nullptr; e = e->cause()) {
        if (e->is(ModelAvailability::NotInstalled)) return true;
    }
    return false;
}

core::Result<std::shared_ptr<EmbeddingsManager>> LazyModelPool::acquire() {
    std::lock_guard lock(mutex_);
    if (pool_) return pool_;
    const auto state = files_state_ ? files_state_() : std::nullopt;
    if (!state || !factory_) {
        return core::fail(core::Error(ModelAvailability::NotInstalled, std::string(model_not_installed_text)));
    }
    if (failure_ && failed_state_ == state) return core::fail(*failure_);
    log::info("embeddings", "Loading the embedding model");
    auto made = factory_(instance_count_);
    if (!made || *made == nullptr) {
        failure_ = made ? core::Error("Embedding model pool not available") : made.error();
        failed_state_ = state;
        log::error("embeddings", fmt::format("Failed to initialize embeddings manager: {}", failure_->chain()));
        return core::fail(*failure_);
    }
    pool_ = std::shared_ptr<EmbeddingsManager>(std::move(*made));
    failure_.reset();
    failed_state_.reset();
    log::info("embeddings", "Embedding model loaded");
    return pool_;
}

bool LazyModelPool::loaded() const {
    std::lock_guard lock(mutex_);
    return pool_ != nullptr;
}

core::Result<std::vector<Vector>> LazyModelPool::embed_texts(std::vector<std::string> texts,
                                                             const core::CancellationToken* token) {
    auto pool = TRY(acquire());
    return pool->embed_texts(std::move(texts), token);
}

core::Result<Vector> LazyModelPool::embed_query(std::string_view query) {
    auto pool = TRY(acquire());
    return pool->embed_query(query);
}

}  // namespace lumora::embeddings
