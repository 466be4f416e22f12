#include "state/embedding_progress.h"

#include <thread>

namespace lumora::app {

core::Json embedding_progress_json(const EmbeddingProgress& progress) {
    core::Json out = core::Json::object();
    out["total_files"] = progress.total_files;
    out["processed_files"] = progress.processed_files;
    out["current_file_name"] = progress.current_file_name ? core::Json(*progress.current_file_name) : core::Json(nullptr);
    out["is_generating"] = progress.is_generating;
    out["percentage"] = progress.percentage;
    out["current_folder_path"] =
        progress.current_folder_path ? core::Json(*progress.current_folder_path) : core::Json(nullptr);
    return out;
}

EmbeddingProgress read_embedding_progress(EmbeddingProgressState& state) {
    auto guard = state.lock.acquire(core::CancellationToken::never());
    return state.value;
}

void run_embedding_progress_test(EmbeddingProgressState& state, core::EventSink* events, std::FILE* out,
                                 std::chrono::milliseconds step) {
    if (out != nullptr) std::fputs("🧪 Testing embedding progress bar...\n", out);
    for (std::uint64_t i = 0; i < 10; ++i) {
        EmbeddingProgress progress;
        progress.total_files = 10;
        progress.processed_files = i;
        progress.current_file_name = "test_file_" + std::to_string(i) + ".txt";
        progress.is_generating = true;
        progress.percentage = static_cast<double>(i) / 10.0 * 100.0;
        {
            auto guard = state.lock.acquire(core::CancellationToken::never());
            state.value = progress;
        }
        if (events != nullptr) events->emit("embedding-progress", embedding_progress_json(progress));
        std::this_thread::sleep_for(step);
    }
    auto guard = state.lock.acquire(core::CancellationToken::never());
    state.value.is_generating = false;
    if (events != nullptr) events->emit("embedding-progress", embedding_progress_json(state.value));
    if (out != nullptr) std::fputs("Test complete\n", out);
}

}  // namespace lumora::app
