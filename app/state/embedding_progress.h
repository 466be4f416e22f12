// The embedding progress record's JSON form (keys in declaration order) and the simulated ten-file run that shows
// a progress bar working: each step replaces the record and sends "embedding-progress"; the last event reads 9
// files and 90 % with `is_generating` false.
// Thread-safety: the record is read and written under its lock; the run may go alongside readers.
#pragma once

#include <chrono>
#include <cstdio>

#include "core/event_sink.h"
#include "core/json/json_value.h"
#include "state/app_state.h"

namespace lumora::app {

core::Json embedding_progress_json(const EmbeddingProgress& progress);

// A copy of the record, taken under its lock.
EmbeddingProgress read_embedding_progress(EmbeddingProgressState& state);

// The simulated run; `events` may be null (nothing is sent). `step` is the pause after each file (500 ms).
void run_embedding_progress_test(EmbeddingProgressState& state, core::EventSink* events, std::FILE* out,
                                 std::chrono::milliseconds step = std::chrono::milliseconds(500));

}  // namespace lumora::app
