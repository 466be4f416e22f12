/*
 * Runs text embedding over a set of instances, each a runner with a lock. Batches take the next
 * instance in turn and go through `run_on_pool`, which holds that instance's lock on a blocking
 * thread while the caller waits for a result or a cancellation. Queries run on the calling thread
 * on the first instance and take its lock only if the runner needs it. `create` loads the encoders
 * and divides the cores between them, and both paths normalize their vectors before returning
 * them.
 */
#include "embeddings/model_pool.h"

#include "core/fs/own_file.h"

#include <sched.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <optional>
#include <thread>

#include "core/fs/own_file.h"
#include "embeddings/model_files.h"
#include "log/logger.h"

namespace lumora::embeddings {

namespace {

// The processors this process may run on (its CPU affinity, which `taskset` and container limits narrow), not all
// the machine's: the encoder's threads beyond those would only take turns on the same cores.
unsigned usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // Reached when the affinity call fails, as it can where the kernel's CPU mask is larger than
    // `cpu_set_t`. `hardware_concurrency` may return 0, hence the floor of 1.
    return std::max(1U, std::thread::hardware_concurrency());
}

constexpr std::string_view log_module = "embeddings";

// Adapts a `TextEmbedder` to the runner interface. Several runners may hold the same encoder,
// which lives until the last of them is gone.
class EmbedderRunner final : public EmbeddingRunner {
public:
    explicit EmbedderRunner(std::shared_ptr<const TextEmbedder> embedder) : embedder_(std::move(embedder)) {}
    core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t batch_size,
                                            RunPriority priority) override {
        return embedder_->embed(texts, batch_size, priority);
    }
    // This answer lets `run_query` call the encoder without the instance's lock, so `embed` here
    // must stay callable from several threads at once.
    bool takes_calls_side_by_side() const override { return true; }

private:
    std::shared_ptr<const TextEmbedder> embedder_;
};

// The outcome of one blocking job, handed to whoever waits for it.
struct JobSlot {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the job ends; guarded by `mutex`. A failed job also fills it, with an error, so
    // an empty slot means only that the job has not finished.
    std::optional<core::Result<std::vector<Vector>>> result;
};

core::Result<std::vector<Vector>> run_locked(ModelPool::Instance& instance, std::span<const std::string> texts,
                                             std::size_t batch_size) {
    // An exception must become a result here: if it left the job, the slot would stay empty and a
    // waiter without a token would never wake.
    try {
        std::lock_guard lock(instance.lock);
        return instance.runner->embed(texts, batch_size, RunPriority::Background);
    } catch (const std::exception& error) {
        return core::fail(std::string("embedding job failed: ") + error.what());
    }
}

// A user's query, on the caller's thread: behind the blocking pool's queue it would wait for every parsing and
// indexing job queued before it, and behind the instance's lock for the whole batch in progress.
core::Result<std::vector<Vector>> run_query(ModelPool::Instance& instance, std::span<const std::string> texts) {
    try {
        if (instance.runner->takes_calls_side_by_side()) {
            return instance.runner->embed(texts, 1, RunPriority::Interactive);
        }
        // Other runners accept one call at a time, so the query waits for the batch that holds
        // this lock.
        std::lock_guard lock(instance.lock);
        return instance.runner->embed(texts, 1, RunPriority::Interactive);
    } catch (const std::exception& error) {
        return core::fail(std::string("embedding job failed: ") + error.what());
    }
}

// Runs the texts on `instance` on the blocking pool and waits (waking on `token`). Already on a blocking thread,
// it runs inline: a blocking job never waits for another.
core::Result<std::vector<Vector>> run_on_pool(core::BlockingPool& blocking, std::shared_ptr<ModelPool::Instance> instance,
                                              std::vector<std::string> texts, std::size_t batch_size,
                                              const core::CancellationToken* token, std::string_view runner_error) {
    auto wrap = [&](core::Result<std::vector<Vector>> result) -> core::Result<std::vector<Vector>> {
        if (!result) return core::fail(core::Error(std::string(runner_error)).with_cause(result.error()));
        return result;
    };
    // Waiting here for another job could deadlock: with every blocking thread waiting, none would
    // be left to run the queued jobs. The token is checked only before the inline run, not during
    // it.
    if (core::BlockingPool::on_blocking_thread()) {
        if (token != nullptr && token->is_cancelled()) return core::fail("Embedding cancelled");
        return wrap(run_locked(*instance, texts, batch_size));
    }
    auto slot = std::make_shared<JobSlot>();
    // The job owns the slot, the instance and the texts, because a cancelled caller returns while
    // the job may still be queued or running. Capturing references to the caller's locals would
    // leave them dangling.
    auto spawned = blocking.spawn([slot, instance, texts = std::move(texts), batch_size]() {
        auto result = run_locked(*instance, texts, batch_size);
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(result));
        slot->done.notify_all();
    });
    if (!spawned) return core::fail(spawned.error());
    core::CancelRegistration registration;
    if (token != nullptr) {
        // The callback takes the mutex before notifying; otherwise a cancellation arriving between
        // the waiter's test and its sleep would be missed. For the same reason it is registered
        // before this thread locks the mutex.
        registration = token->on_cancel([slot] {
            std::lock_guard lock(slot->mutex);
            slot->done.notify_all();
        });
    }
    std::unique_lock lock(slot->mutex);
    // The predicate also covers spurious wake-ups and a token cancelled before the wait began.
    slot->done.wait(lock, [&] { return slot->result.has_value() || (token != nullptr && token->is_cancelled()); });
    // The result is tested, not the token, so a job that finished just as the cancellation came
    // still returns its vectors.
    if (!slot->result) return core::fail("Embedding cancelled");
    auto result = std::move(*slot->result);
    lock.unlock();
    return wrap(std::move(result));
}

}  // namespace

// Scales a vector to length 1, so that a dot product of two results is their cosine similarity.
// For (3, 4) the sum is 25 and the norm 5, giving (0.6, 0.8).
Vector l2_normalize(std::span<const float> values) {
    float sum = -0.0F;
    for (float v : values) sum += v * v;
    Vector out(values.begin(), values.end());
    // An all-zero or empty vector is returned unchanged, which avoids dividing by zero.
    if (sum > 0.0F) {
        const float norm = std::sqrt(sum);
        for (auto& v : out) v /= norm;
    }
    return out;
}

ModelPool::ModelPool(std::vector<std::unique_ptr<EmbeddingRunner>> runners,
                     std::shared_ptr<core::BlockingPool> blocking, ModelPoolOptions options)
    : blocking_(std::move(blocking)), options_(options) {
    for (auto& runner : runners) {
        auto instance = std::make_shared<Instance>();
        instance->runner = std::move(runner);
        instances_.push_back(std::move(instance));
    }
}

core::Result<std::unique_ptr<ModelPool>> ModelPool::create(const core::Result<std::filesystem::path>& data_dir,
                                                           std::uint32_t instance_count,
                                                           std::shared_ptr<core::BlockingPool> blocking,
                                                           ModelPoolOptions options) {
    if (!data_dir) return core::fail(core::Error("Failed to get app data directory").with_cause(data_dir.error()));
    if (instance_count == 0) return core::fail("an embedding model pool needs at least one instance");
    const auto cache = fastembed_cache_dir(*data_dir);
    if (auto made = core::make_own_folder(*data_dir, cache); !made) {
        return core::fail(core::Error("Failed to create fastembed cache directory").with_cause(std::move(made.error())));
    }
    log::debug(log_module, fmt::format("Using fastembed cache: {}", cache.string()));
    const char* plural = instance_count > 1 ? "s" : "";
    log::info(log_module, fmt::format("Initializing embedding model pool ({} instance{})", instance_count, plural));
    // One encoder serves every instance unless told otherwise: the runtime runs one session from several threads
    // at once, and each session would hold its own copy of the weights. Its threads are then the machine's cores,
    // which the instances' runs share (see EncoderOptions::concurrent_runs); separate sessions split the cores
    // between them instead, so two batches in parallel do not oversubscribe them.
    const unsigned cores = usable_cores();
    // With 16 usable cores, one shared session gets 16 threads, while four separate sessions get 4
    // each. With 2 cores and four sessions the division gives 0, which the next lines raise to 1.
    // A positive thread count set by the caller is kept.
    const std::uint32_t sessions = options.share_encoder ? 1 : instance_count;
    auto encoder = options.encoder;
    if (encoder.intra_op_threads <= 0) encoder.intra_op_threads = static_cast<int>(std::max(1U, cores / sessions));
    std::vector<std::unique_ptr<EmbeddingRunner>> runners;
    std::shared_ptr<const TextEmbedder> shared;
    for (std::uint32_t i = 0; i < instance_count; ++i) {
        // The first pass always loads an encoder; later passes reuse it when sharing is on, and
        // otherwise each loads its own.
        if (shared && options.share_encoder) {
            runners.push_back(std::make_unique<EmbedderRunner>(shared));
            continue;
        }
        auto folder = embedding_model_files(cache);
        core::Result<std::unique_ptr<TextEmbedder>> loaded =
            folder ? TextEmbedder::load(*folder, encoder)
                   : core::Result<std::unique_ptr<TextEmbedder>>(
                         core::fail(fmt::format(
                             "El modelo de embeddings no está instalado: faltan sus archivos en {}", cache.string())));
        if (!loaded) {
            return core::fail(
                core::Error(fmt::format("Failed to initialize embedding model instance {}", i)).with_cause(loaded.error()));
        }
        // Replacing `shared` does not free an earlier encoder, since the runner made for it holds
        // its own reference.
        shared = std::move(*loaded);
        runners.push_back(std::make_unique<EmbedderRunner>(shared));
    }
    log::info(log_module, fmt::format("Embedding model pool ready: {} instance{} (~{}MB estimated)", instance_count,
                                      plural, std::uint64_t(instance_count) * 500));
    return std::make_unique<ModelPool>(std::move(runners), std::move(blocking), options);
}

core::Result<std::vector<Vector>> ModelPool::embed_texts(std::vector<std::string> texts,
                                                         const core::CancellationToken* token) {
    // The public constructor accepts an empty runner list, and the modulo below would then divide
    // by zero.
    if (instances_.empty()) return core::fail("Failed to generate embeddings");
    // With three instances, successive calls use 0, 1, 2, 0. The whole call goes to one instance;
    // its texts are not spread over several.
    const auto k = next_instance_.fetch_add(1) % instances_.size();
    auto vectors = TRY(run_on_pool(*blocking_, instances_[k], std::move(texts), options_.runner_batch, token,
                                   "Failed to generate embeddings"));
    for (auto& vector : vectors) vector = l2_normalize(vector);
    return vectors;
}

core::Result<Vector> ModelPool::embed_query(std::string_view query) {
    if (instances_.empty()) return core::fail("Failed to generate query embedding");
    // E5 models expect this prefix on search queries. `embed_texts` passes its texts on
    // unprefixed, so any prefix for them has to be there already.
    const std::vector<std::string> texts{"query: " + std::string(query)};
    auto vectors = run_query(*instances_[0], texts);
    if (!vectors) {
        return core::fail(core::Error("Failed to generate query embedding").with_cause(vectors.error()));
    }
    if (vectors->empty()) return core::fail("No embedding generated for query");
    return l2_normalize(vectors->front());
}

bool model_files_present(const core::Result<std::filesystem::path>& data_dir) {
    // Checks only that the files can be opened. No encoder is loaded, so `create` can still fail
    // after this returns true.
    return data_dir && embedding_model_files(fastembed_cache_dir(*data_dir)).has_value();
}

}  // namespace lumora::embeddings
