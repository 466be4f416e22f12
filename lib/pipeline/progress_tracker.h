// ProgressTracker: the shared progress of one integration's pipeline run (phase, counters, message, whether it is
// active), written by the run and by the source's provider, read by the progress emitter and the status command.
// `progress_event` turns a snapshot into the "pipeline://progress" payload.
//
// Thread-safety: every field has its own lock or is atomic; a snapshot is not one consistent picture.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "sync/sync_progress.h"

namespace lumora::pipeline {

enum class PipelinePhase : std::uint8_t {
    Idle = 0,
    Syncing = 1,
    Indexing = 2,
    GeneratingEmbeddings = 3,
    Completed = 4,
    Failed = 5,
    Cancelled = 6,
};

std::string_view phase_text(PipelinePhase phase);         // "idle", "syncing", "generating_embeddings", …
std::string_view phase_status_text(PipelinePhase phase);  // "Idle", "Syncing", "GeneratingEmbeddings", …
std::string_view phase_event_text(PipelinePhase phase);   // "discovery", "storage" or "embeddings"

struct ProgressSnapshot {
    std::string message;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t failed = 0;
    double elapsed_secs = 0;
    bool active = false;
    PipelinePhase phase = PipelinePhase::Idle;
};

class ProgressTracker final : public sync::SyncProgress {
public:
    void start();
    void complete();
    void set_phase(PipelinePhase phase);
    void mark_failed(std::string message);
    void mark_cancelled();
    void reset();
    PipelinePhase phase() const;
    bool active() const { return active_.load(); }
    ProgressSnapshot snapshot() const;

    // A work list handed to the provider in slices, each of which the provider counts from zero: until
    // `end_parts`, the snapshot shows the slice's count after the `done` items of the earlier slices, against the
    // whole list's `total`. A new phase, start or reset ends it too.
    void begin_part(std::uint64_t done, std::uint64_t total);
    void end_parts();

private:
    void clear_parts();

    mutable std::mutex mutex_;
    PipelinePhase phase_ = PipelinePhase::Idle;
    std::optional<std::uint64_t> parts_total_;  // set while batches are followed
    std::uint64_t parts_done_ = 0;
    std::optional<std::chrono::steady_clock::time_point> started_at_;
    std::atomic<bool> active_{false};
};

// The ten keys of "pipeline://progress", in order.
core::Json progress_event(std::string_view integration, const ProgressSnapshot& snapshot);

}  // namespace lumora::pipeline
