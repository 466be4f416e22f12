/*
 * Keeps one run's progress and turns it into snapshots and event payloads. The mutex guards the
 * phase, the start time and the slice state; the counters and the message belong to the base
 * class, and the active flag is atomic. Changing the phase clears the slice state and the
 * counters, while ending a run leaves the counts in place for the last snapshot.
 */
#include "pipeline/progress_tracker.h"

#include <nlohmann/json.hpp>

namespace lumora::pipeline {

namespace {

struct PhaseTexts {
    std::string_view text;
    std::string_view status;
    std::string_view event;
};

// Indexed by the numeric value of PipelinePhase, so rows must keep the enum's order and a new
// phase needs its row: GeneratingEmbeddings is 3 and reads the fourth one.
constexpr PhaseTexts phase_texts[] = {
    {"idle", "Idle", "discovery"},
    {"syncing", "Syncing", "discovery"},
    {"indexing", "Indexing", "storage"},
    {"generating_embeddings", "GeneratingEmbeddings", "embeddings"},
    {"completed", "Completed", "discovery"},
    {"failed", "Failed", "discovery"},
    {"cancelled", "Cancelled", "discovery"},
};

const PhaseTexts& texts_of(PipelinePhase phase) { return phase_texts[static_cast<std::size_t>(phase)]; }

}  // namespace

std::string_view phase_text(PipelinePhase phase) { return texts_of(phase).text; }
std::string_view phase_status_text(PipelinePhase phase) { return texts_of(phase).status; }
std::string_view phase_event_text(PipelinePhase phase) { return texts_of(phase).event; }

void ProgressTracker::start() {
    {
        std::lock_guard lock(mutex_);
        clear_parts();
        phase_ = PipelinePhase::Syncing;
        started_at_ = std::chrono::steady_clock::now();
    }
    active_.store(true);
    reset_counters();
}

void ProgressTracker::complete() {
    {
        std::lock_guard lock(mutex_);
        phase_ = PipelinePhase::Completed;
    }
    active_.store(false);
}

void ProgressTracker::set_phase(PipelinePhase phase) {
    {
        std::lock_guard lock(mutex_);
        clear_parts();
        phase_ = phase;
    }
    reset_counters();
}

void ProgressTracker::mark_failed(std::string message) {
    {
        std::lock_guard lock(mutex_);
        phase_ = PipelinePhase::Failed;
    }
    set_message(std::move(message));
    // Cleared last, so a reader that sees the run inactive already finds its phase and message.
    active_.store(false);
}

void ProgressTracker::mark_cancelled() {
    {
        std::lock_guard lock(mutex_);
        phase_ = PipelinePhase::Cancelled;
    }
    active_.store(false);
}

void ProgressTracker::reset() {
    {
        std::lock_guard lock(mutex_);
        clear_parts();
        phase_ = PipelinePhase::Idle;
        started_at_.reset();
    }
    reset_counters();
    set_message({});
    active_.store(false);
}

PipelinePhase ProgressTracker::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

ProgressSnapshot ProgressTracker::snapshot() const {
    ProgressSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        // The start time outlives the run, so the elapsed time keeps growing until reset() or the
        // next start().
        if (started_at_) {
            snapshot.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started_at_).count();
        }
        snapshot.phase = phase_;
    }
    snapshot.current = processed();
    snapshot.total = total();
    {
        std::lock_guard lock(mutex_);
        // After begin_part(200, 500) and 30 items counted in the slice, this shows 230 of 500,
        // whatever total the provider set for the slice.
        if (parts_total_) {
            snapshot.current += parts_done_;
            snapshot.total = *parts_total_;
        }
    }
    snapshot.failed = failed();
    snapshot.message = message();
    snapshot.active = active_.load();
    return snapshot;
}

void ProgressTracker::begin_part(std::uint64_t done, std::uint64_t total) {
    {
        std::lock_guard lock(mutex_);
        parts_total_ = total;
        parts_done_ = done;
    }
    // The earlier items are already in parts_done_; an old count left here would be added to them
    // again.
    set_processed(0);
}

void ProgressTracker::end_parts() {
    std::lock_guard lock(mutex_);
    // Without a slice in progress there is nothing to fold in, so a repeated call changes nothing.
    if (!parts_total_) return;
    // Folds the slice into the plain counters: 400 done before plus 100 counted becomes 500, the
    // same figure the snapshot showed. The base setters run under mutex_, so they must not lock it
    // themselves.
    set_processed(parts_done_ + processed());
    set_total(*parts_total_);
    clear_parts();
}

// REQUIRES: mutex_ held.
void ProgressTracker::clear_parts() {
    parts_total_.reset();
    parts_done_ = 0;
}

core::Json progress_event(std::string_view integration, const ProgressSnapshot& snapshot) {
    core::Json event = core::Json::object();
    event["integration"] = std::string(integration);
    // Seven phases share three names here, Completed and Syncing both giving "discovery";
    // pipelinePhase tells them apart.
    event["phase"] = std::string(phase_event_text(snapshot.phase));
    event["pipelinePhase"] = std::string(phase_text(snapshot.phase));
    event["resource"] = "";
    event["resource_id"] = "";
    event["current"] = snapshot.current;
    event["total"] = snapshot.total;
    // A total not known yet gives 0 instead of a division by zero; 30 of 120 gives 25.0.
    event["percentage"] =
        snapshot.total == 0 ? 0.0 : static_cast<double>(snapshot.current) / static_cast<double>(snapshot.total) * 100.0;
    event["message"] = snapshot.message;
    event["cancellable"] = true;
    return event;
}

}  // namespace lumora::pipeline
