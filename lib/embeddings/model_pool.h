// ModelPool: the EmbeddingsManager of the program: `instance_count` instances over the model files in
// fastembed_cache, each behind its own lock, whose inference runs on the blocking pool; by default the instances
// share one loaded TextEmbedder (see ModelPoolOptions). Batches rotate over the
// instances (an atomic cursor); queries always use the first instance. A query is a user's request: it runs on
// the caller's thread, not behind the blocking pool's queue, and on a runner that takes calls side by side (the
// program's shared encoder) it skips the instance's lock, so it waits at most for the encoder run in progress,
// and an indexing run in progress is cut short for it (its runs go before indexing's, see encoder_runs.h).
//
// Thread-safety: see embeddings_manager.h. The blocking pool must outlive the model pool.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/concurrency/blocking_pool.h"
#include "embeddings/embeddings_manager.h"
#include "embeddings/text_embedder.h"

namespace lumora::embeddings {

struct ModelPoolOptions {
    // Texts per runner call of `embed_texts`.
    std::size_t runner_batch = 32;
    // How `create` loads the encoder; a thread count of 0 gives the encoders the machine's cores between them.
    EncoderOptions encoder;
    // The instances run on one loaded encoder (one copy of the weights) rather than one each.
    bool share_encoder = true;
};

// The runner a pool instance uses; the program's is a TextEmbedder, tests may give another.
class EmbeddingRunner {
public:
    virtual ~EmbeddingRunner() = default;
    virtual core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t batch_size,
                                                    RunPriority priority) = 0;
    // Whether `embed` may run beside another call on this runner (it orders its own runs); a query then does not
    // wait for the instance's batch to end.
    virtual bool takes_calls_side_by_side() const { return false; }
};

class ModelPool final : public EmbeddingsManager {
public:
    // Loads `instance_count` instances from the model files under `data_dir`/fastembed_cache (messages in
    // embeddings_manager.h). A missing model fails instance 0 with the cause "El modelo de embeddings no está
    // instalado: faltan sus archivos en {cache}", the reason search by meaning is off in the start-up output.
    static core::Result<std::unique_ptr<ModelPool>> create(const core::Result<std::filesystem::path>& data_dir,
                                                           std::uint32_t instance_count,
                                                           std::shared_ptr<core::BlockingPool> blocking,
                                                           ModelPoolOptions options = {});
    // A pool over ready-made runners (one per instance).
    ModelPool(std::vector<std::unique_ptr<EmbeddingRunner>> runners, std::shared_ptr<core::BlockingPool> blocking,
              ModelPoolOptions options = {});

    core::Result<std::vector<Vector>> embed_texts(std::vector<std::string> texts,
                                                  const core::CancellationToken* token) override;
    core::Result<Vector> embed_query(std::string_view query) override;

    std::size_t pool_size() const { return instances_.size(); }

    struct Instance {
        std::mutex lock;
        std::unique_ptr<EmbeddingRunner> runner;
    };

private:
    std::vector<std::shared_ptr<Instance>> instances_;
    std::shared_ptr<core::BlockingPool> blocking_;
    ModelPoolOptions options_;
    std::atomic<std::uint64_t> next_instance_{0};
};

// True when the model's five files are in the cache folder of `data_dir` (see model_files.h); false when the data
// folder is unknown.
bool model_files_present(const core::Result<std::filesystem::path>& data_dir);

}  // namespace lumora::embeddings
