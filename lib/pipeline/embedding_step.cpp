// The embedding step of a pipeline run: each collected job through the embedding processor, a bounded number at a
// time, with retries of transient failures.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/concurrency/task_group.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/embedding_error.h"

namespace lumora::pipeline {

namespace {

constexpr std::string_view worker_log = "embedding_worker";

// A local file's content id is its path: show its name.
std::string job_label(const std::string& content_id) {
    const auto name = std::filesystem::path(content_id).filename().native();
    if (name.empty() || !core::is_valid_utf8(name)) return content_id;
    return name;
}

}  // namespace

bool is_permanent_embedding_error(const core::Error& error) {
    using store::EmbeddingError;
    return error.is(EmbeddingError::Model) || error.is(EmbeddingError::Chunking) ||
           error.is(EmbeddingError::ContentNotFound) || error.is(EmbeddingError::EmptyContent) ||
           error.is(EmbeddingError::InvalidDimension);
}

core::Result<embeddings::EmbeddingResult> PipelineCoordinator::process_with_retry(
    const store::EmbeddingJob& job, const core::CancellationToken& cancel) const {
    constexpr std::uint32_t retry_limit = 3;
    std::uint32_t attempts = 0;
    for (;;) {
        if (cancel.is_cancelled()) return core::fail(store::EmbeddingError::Cancelled, "Processing cancelled");
        auto done = processor_->process_embedding_job(job, cancel);
        // The processor's registry first; the coordinator's own holds equivalent back-ends.
        std::shared_ptr<const store::StorageBackend> backend;
        if (processor_->registry()) backend = processor_->registry()->find_storage_backend(job.source_type);
        if (!backend) backend = registry_->find_storage_backend(job.source_type);
        if (done) {
            if (backend) (void)backend->mark_embedded_by_id(job.local_id);
            return done;
        }
        if (is_permanent_embedding_error(done.error())) {
            if (backend) (void)backend->mark_embedding_failed(job.local_id, done.error().message());
            return done;
        }
        if (done.error().is(store::EmbeddingError::Cancelled) || attempts >= retry_limit) return done;
        ++attempts;
        // The pause ends early when the run is cancelled; the check at the loop head then ends the job.
        (void)cancel.wait_for(settings_.retry_unit * static_cast<std::int64_t>(embeddings::pow2(attempts)));
    }
}

PipelineCoordinator::EmbeddingStats PipelineCoordinator::run_embedding_step(const std::vector<store::EmbeddingJob>& jobs,
                                                                            ProgressTracker& tracker,
                                                                            const core::CancellationToken& cancel) const {
    tracker.set_total(jobs.size());
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> finished{0};
        std::mutex mutex;
        EmbeddingStats stats;
    };
    auto shared = std::make_shared<Shared>();
    const std::size_t n = jobs.size();

    auto worker = [this, &jobs, shared, &tracker, cancel, n](const core::CancellationToken&) -> core::Result<void> {
        for (;;) {
            const std::size_t i = shared->next.fetch_add(1);
            if (i >= n) return {};
            const auto& job = jobs[i];
            if (cancel.is_cancelled()) continue;
            const std::string label = job_label(job.content_id);
            tracker.set_message(fmt::format("{} ({}/{})", label, i + 1, n));
            const auto started = std::chrono::steady_clock::now();
            auto outcome = process_with_retry(job, cancel);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
            const auto finished = shared->finished.fetch_add(1) + 1;
            {
                std::lock_guard lock(shared->mutex);
                // A cancelled job leaves no trace: it is neither done nor failed, and comes back next run.
                if (cancel.is_cancelled() || (!outcome && outcome.error().is(store::EmbeddingError::Cancelled))) {
                } else if (!outcome) {
                    ++shared->stats.failed;
                    auto line = fmt::format("Failed {} after {}ms: {}", job.content_id, ms, outcome.error().message());
                    log::error(worker_log, line);
                    shared->stats.errors.push_back(std::move(line));
                } else {
                    ++shared->stats.processed;
                    log::info(worker_log, fmt::format("Embedded {} in {}ms ({}/{})", label, ms, finished, n));
                }
                tracker.advance();
            }
        }
    };

    const std::size_t workers = std::min(std::max<std::size_t>(settings_.embedding_workers, 1), std::max<std::size_t>(n, 1));
    if (task_pool_ && workers > 1) {
        core::TaskGroup group(*task_pool_);
        std::vector<core::TaskHandle<void>> handles;
        for (std::size_t i = 1; i < workers; ++i) {
            if (auto handle = group.spawn(worker)) handles.push_back(std::move(*handle));
        }
        (void)worker(core::CancellationToken::never());
        for (auto& handle : handles) (void)handle.join();
    } else {
        (void)worker(core::CancellationToken::never());
    }
    if (cancel.is_cancelled()) tracker.mark_cancelled();
    std::lock_guard lock(shared->mutex);
    return shared->stats;
}

}  // namespace lumora::pipeline
