// The embedding step of a pipeline run: each collected job through the embedding processor, a bounded number at a
// time, with retries of transient failures. A worker chunks the jobs it takes and gathers the chunks of several of
// them into one call (a model call on one or two chunks leaves most of the encoder's work per call unused), which
// the free workers embed piece by piece; each item is still stored, marked and counted on its own, and an item the
// shared call did not serve goes on alone.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/concurrency/task_group.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/embedding_error.h"

namespace lumora::pipeline {

namespace {

constexpr std::string_view worker_log = "embedding_worker";

constexpr std::size_t kLabelChars = 60;

// A local file's content id is its path: its name.
std::string file_name_of(const std::string& content_id) {
    const auto name = std::filesystem::path(content_id).filename().native();
    if (name.empty() || !core::is_valid_utf8(name)) return content_id;
    return name;
}

// The outcome of an item not stored because the run was stopped: like a cancelled one, it leaves no trace.
core::Result<embeddings::EmbeddingResult> stopped_by_owner() {
    return core::fail(store::EmbeddingError::Cancelled, "Processing cancelled");
}

// The item as a person knows it, for progress and log lines: a local file's name, else the title the back-end
// gave the job (a mail's subject, a page's or file's name), cut to one short line. Empty for a job without one:
// the ids of the other sources (Graph ids, message numbers) mean nothing to a person.
std::string job_label(const store::EmbeddingJob& job) {
    if (job.source_type == store::SourceType::LocalFile) return file_name_of(job.content_id);
    std::string title;
    for (char c : job.title) title.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    const auto trimmed = core::trim(title);
    const auto kept = core::first_chars(trimmed, kLabelChars);
    return kept.size() < trimmed.size() ? std::string(kept) + "…" : std::string(kept);
}

// The progress line of the job at `position` (from 1) of `total`.
std::string progress_line(const store::EmbeddingJob& job, std::size_t position, std::size_t total) {
    const std::string label = job_label(job);
    if (label.empty()) return fmt::format("Item {}/{}", position, total);
    return fmt::format("{} ({}/{})", label, position, total);
}

// True when the hold lets an item of `container` be written (a provider that holds nothing admits everything).
bool admitted(const sync::WriteHoldPtr& hold, std::string_view container) { return !hold || hold->admits(container); }

}  // namespace

bool is_permanent_embedding_error(const core::Error& error) {
    using store::EmbeddingError;
    return error.is(EmbeddingError::Model) || error.is(EmbeddingError::Chunking) ||
           error.is(EmbeddingError::ContentNotFound) || error.is(EmbeddingError::EmptyContent) ||
           error.is(EmbeddingError::InvalidDimension);
}

core::Result<embeddings::EmbeddingResult> PipelineCoordinator::process_with_retry(
    const store::EmbeddingJob& job, const core::CancellationToken& cancel,
    std::optional<core::Result<embeddings::EmbeddingResult>> first) const {
    constexpr std::uint32_t retry_limit = 3;
    std::uint32_t attempts = 0;
    for (;;) {
        // A stop ends the job before new work, not after: an outcome already had (a stored shared call) stands
        // as it is.
        if (!first && cancel.is_cancelled()) return core::fail(store::EmbeddingError::Cancelled, "Processing cancelled");
        // A stored item's row is marked by the processor, in the transaction of its chunks.
        auto done = first ? std::move(*first) : processor_->process_embedding_job(job, cancel, registry_.get());
        first.reset();
        if (done) return done;
        // The failure is marked through the back-ends the stored outcome is marked through.
        const auto backend = registry_->find_storage_backend(job.source_type);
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
                                                                            const sync::SyncProvider& provider,
                                                                            ProgressTracker& tracker,
                                                                            const core::CancellationToken& cancel,
                                                                            const std::function<bool()>& yield,
                                                                            std::optional<std::uint64_t> read_at) const {
    tracker.set_total(jobs.size());
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> yielded{false};
        std::atomic<std::uint64_t> finished{0};
        std::mutex mutex;
        EmbeddingStats stats;
    };
    auto shared = std::make_shared<Shared>();
    const std::size_t n = jobs.size();

    auto record = [&jobs, shared, &tracker, cancel, n](std::size_t i, const core::Result<embeddings::EmbeddingResult>& outcome,
                                                       std::chrono::steady_clock::time_point started) {
        const auto& job = jobs[i];
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const auto finished = shared->finished.fetch_add(1) + 1;
        std::lock_guard lock(shared->mutex);
        // A stored job is done even when the stop came meanwhile. A cancelled one, or one that failed while the
        // token was set (the stop aborts its model call), leaves no trace: neither done nor failed, it comes back
        // next run.
        if (outcome && outcome->superseded) {
            // Rewritten meanwhile: its row stays pending and the next round embeds the new text.
            log::info(worker_log, fmt::format("Left {} for the next round: it changed while it was embedded ({}/{})",
                                              file_name_of(job.content_id), finished, n));
        } else if (outcome) {
            ++shared->stats.processed;
            log::info(worker_log, fmt::format("Embedded {} in {}ms ({}/{})", file_name_of(job.content_id), ms, finished, n));
        } else if (cancel.is_cancelled() || outcome.error().is(store::EmbeddingError::Cancelled)) {
            // Only the stop cuts the step; a job its owner stopped (a folder removed meanwhile) just leaves.
            if (cancel.is_cancelled()) shared->stats.cut = true;
        } else {
            ++shared->stats.failed;
            auto line = fmt::format("Failed {} after {}ms: {}", job.content_id, ms, outcome.error().message());
            log::error(worker_log, line);
            shared->stats.errors.push_back(std::move(line));
        }
        tracker.advance();
    };

    // The provider's write hold around an item's storing; refused, it stops the run (the items left come back
    // at the next run, as after a cancel).
    auto hold_writes = [&provider, read_at, cancel]() -> std::optional<sync::WriteHoldPtr> {
        auto hold = read_at ? provider.hold_writes_since(*read_at) : provider.hold_writes();
        if (hold) return std::move(*hold);
        if (!cancel.is_cancelled()) log::info(worker_log, fmt::format("Embedding stopped: {}", hold.error().message()));
        cancel.cancel();
        return std::nullopt;
    };

    // A worker's gathered items go out as one call whose chunks are embedded in pieces by whichever workers are
    // free, and the worker that ends the last piece stores the items. A long document gathered by one worker thus
    // does not keep the encoder's other run idle while the remaining workers have nothing left to gather.
    const std::size_t workers = std::min(std::max<std::size_t>(settings_.embedding_workers, 1), std::max<std::size_t>(n, 1));
    const std::size_t running = task_pool_ ? workers : 1;
    const std::size_t piece_chunks = (embeddings::chunks_per_model_call + running - 1) / running;
    struct Call {
        std::vector<std::size_t> indexes;
        std::vector<embeddings::PreparedItem> items;
        std::vector<std::vector<embeddings::TextChunk>> pieces;
        std::vector<std::vector<embeddings::EmbeddedChunk>> embedded;  // by piece
        std::chrono::steady_clock::time_point embed_started;
        // Under Work::mutex.
        std::size_t next_piece = 0;
        std::size_t pieces_left = 0;
        std::optional<core::Error> failure;  // the first piece's that failed
    };
    struct Piece {
        std::shared_ptr<Call> call;
        std::size_t index = 0;
    };
    struct Work {
        std::mutex mutex;
        std::condition_variable ready;  // a piece to take, or no worker gathering any more
        std::deque<std::shared_ptr<Call>> open;  // calls with pieces nobody took yet
        std::size_t gathering = 0;  // workers that may still open a call
    };
    auto work = std::make_shared<Work>();
    work->gathering = running;

    auto finish = [this, &jobs, &record, &hold_writes, cancel](Call& call) {
        auto hold = hold_writes();
        if (!hold) {
            for (std::size_t k = 0; k < call.items.size(); ++k) record(call.indexes[k], stopped_by_owner(), call.items[k].started);
            return;
        }
        // An item whose container left the index since the run began is not stored; the others go on alone.
        bool all_admitted = true;
        for (const auto& item : call.items) all_admitted = all_admitted && admitted(*hold, item.job->aux_text);
        if (!all_admitted) {
            for (std::size_t k = 0; k < call.items.size(); ++k) {
                const std::size_t i = call.indexes[k];
                record(i, admitted(*hold, jobs[i].aux_text) ? process_with_retry(jobs[i], cancel) : stopped_by_owner(),
                       call.items[k].started);
            }
            return;
        }
        core::Result<std::vector<core::Result<embeddings::EmbeddingResult>>> shared_call =
            core::fail(call.failure.value_or(core::Error(store::EmbeddingError::Cancelled, "Processing cancelled")));
        if (!call.failure) {
            std::vector<embeddings::EmbeddedChunk> all;
            for (auto& piece : call.embedded) all.insert(all.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
            const auto embed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - call.embed_started).count();
            shared_call = processor_->store_items(call.items, std::move(all), static_cast<std::uint64_t>(embed_ms),
                                                  registry_.get());
        }
        for (std::size_t k = 0; k < call.items.size(); ++k) {
            const std::size_t i = call.indexes[k];
            std::optional<core::Result<embeddings::EmbeddingResult>> first;
            if (shared_call) {
                first = std::move((*shared_call)[k]);
            } else if (call.items.size() == 1 || shared_call.error().is(store::EmbeddingError::Cancelled)) {
                first = core::Result<embeddings::EmbeddingResult>(core::fail(shared_call.error()));
            }
            // A shared call that failed for several items may owe it to one of them: each tries again alone.
            record(i, process_with_retry(jobs[i], cancel, std::move(first)), call.items[k].started);
        }
    };

    auto take_piece = [work]() -> std::optional<Piece> {
        std::lock_guard lock(work->mutex);
        if (work->open.empty()) return std::nullopt;
        auto call = work->open.front();
        Piece piece{call, call->next_piece++};
        if (call->next_piece == call->pieces.size()) work->open.pop_front();
        return piece;
    };

    auto run_piece = [this, work, &finish, cancel](const Piece& piece) {
        auto& call = *piece.call;
        auto embedded = processor_->embed_chunks(call.pieces[piece.index], call.items.front().job->content_id, cancel);
        bool last = false;
        {
            std::lock_guard lock(work->mutex);
            if (embedded) {
                call.embedded[piece.index] = std::move(*embedded);
            } else if (!call.failure) {
                call.failure = std::move(embedded.error());
            }
            last = --call.pieces_left == 0;
        }
        if (last) finish(call);
    };

    // Once one job is taken, a round gives way as soon as `yield` asks for it: the jobs not taken stay pending.
    auto next_job = [shared, &yield, n]() -> std::size_t {
        if (shared->yielded.load()) return n;
        if (yield && shared->next.load() > 0 && yield()) {
            shared->yielded = true;
            return n;
        }
        return shared->next.fetch_add(1);
    };

    auto worker = [this, &jobs, shared, work, &tracker, &record, &hold_writes, &finish, &take_piece, &run_piece,
                   &next_job, piece_chunks, cancel, n](const core::CancellationToken&) -> core::Result<void> {
        auto call = std::make_shared<Call>();
        std::size_t call_chunks = 0;
        auto open_call = [&] {
            if (call->items.empty()) return;
            std::vector<embeddings::TextChunk> all;
            for (const auto& item : call->items) all.insert(all.end(), item.chunks.begin(), item.chunks.end());
            for (std::size_t from = 0; from < all.size(); from += piece_chunks) {
                const auto to = std::min(all.size(), from + piece_chunks);
                call->pieces.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
            }
            call->embedded.resize(call->pieces.size());
            call->pieces_left = call->pieces.size();
            call->embed_started = std::chrono::steady_clock::now();
            auto opened = std::exchange(call, std::make_shared<Call>());
            call_chunks = 0;
            if (opened->pieces.empty()) {
                finish(*opened);
                return;
            }
            {
                std::lock_guard lock(work->mutex);
                work->open.push_back(std::move(opened));
            }
            work->ready.notify_all();
        };
        bool gathering = true;
        for (;;) {
            // Pieces already gathered go before new jobs, so prepared items do not pile up.
            if (auto piece = take_piece()) {
                run_piece(*piece);
                continue;
            }
            if (!gathering) {
                std::unique_lock lock(work->mutex);
                work->ready.wait(lock, [&] { return !work->open.empty() || work->gathering == 0; });
                if (work->open.empty()) break;
                continue;
            }
            const std::size_t i = next_job();
            if (i >= n) {
                open_call();
                gathering = false;
                {
                    std::lock_guard lock(work->mutex);
                    --work->gathering;
                }
                work->ready.notify_all();
                continue;
            }
            const auto& job = jobs[i];
            if (cancel.is_cancelled()) {
                std::lock_guard lock(shared->mutex);
                shared->stats.cut = true;
                continue;
            }
            tracker.set_message(progress_line(job, i + 1, n));
            const auto started = std::chrono::steady_clock::now();
            auto prepared = processor_->prepare(job, cancel);
            if (!prepared) {
                auto hold = hold_writes();
                if (!hold || !admitted(*hold, job.aux_text)) {
                    record(i, stopped_by_owner(), started);
                    continue;
                }
                record(i, process_with_retry(job, cancel, core::Result<embeddings::EmbeddingResult>(core::fail(prepared.error()))),
                       started);
                continue;
            }
            if (call_chunks + prepared->chunks.size() > embeddings::chunks_per_model_call) open_call();
            call_chunks += prepared->chunks.size();
            call->indexes.push_back(i);
            call->items.push_back(std::move(*prepared));
            if (call_chunks >= embeddings::chunks_per_model_call) open_call();
        }
        return {};
    };

    if (running > 1) {
        core::TaskGroup group(*task_pool_);
        std::vector<core::TaskHandle<void>> handles;
        for (std::size_t i = 1; i < workers; ++i) {
            if (auto handle = group.spawn(worker)) handles.push_back(std::move(*handle));
        }
        if (handles.size() + 1 < running) {
            // Workers that could not start never gather.
            {
                std::lock_guard lock(work->mutex);
                work->gathering -= running - 1 - handles.size();
            }
            work->ready.notify_all();
        }
        (void)worker(core::CancellationToken::never());
        for (auto& handle : handles) (void)handle.join();
    } else {
        (void)worker(core::CancellationToken::never());
    }
    std::lock_guard lock(shared->mutex);
    if (shared->stats.cut) tracker.mark_cancelled();
    shared->stats.taken = std::min(shared->next.load(), n);
    shared->stats.yielded = shared->stats.taken < n && shared->yielded.load();
    return shared->stats;
}

}  // namespace lumora::pipeline
