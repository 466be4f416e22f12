#include "embeddings/text_embedder.h"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <numeric>

#include "embeddings/model_files.h"

namespace lumora::embeddings {

core::Result<std::unique_ptr<TextEmbedder>> TextEmbedder::load(const std::filesystem::path& model_folder,
                                                              const EncoderOptions& options) {
    if (options.map_large_blocks) {
        static std::once_flag fixed;
        std::call_once(fixed, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
    }
    auto tokenizer = XlmrTokenizer::load(model_folder / "tokenizer.json");
    if (!tokenizer) return core::fail(core::Error("Failed to load tokenizer.json").with_cause(tokenizer.error()));
    auto graph = open_embedding_model_file(model_folder, "onnx/model.onnx");
    if (!graph) return core::fail(core::Error("Failed to load onnx/model.onnx").with_cause(graph.error()));
    auto session = OnnxSession::load(ModelFile{std::move(*graph), model_folder / "onnx" / "model.onnx"},
                                     options.intra_op_threads, options.memory, options.spin_waiting_threads);
    if (!session) return core::fail(core::Error("Failed to load onnx/model.onnx").with_cause(session.error()));
    return std::unique_ptr<TextEmbedder>(new TextEmbedder(std::move(*tokenizer), std::move(*session), options));
}

std::vector<std::vector<std::size_t>> plan_encoder_runs(std::span<const std::size_t> lengths, std::size_t budget) {
    budget = std::max<std::size_t>(budget, 1);
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t first = 0; first < order.size();) {
        std::size_t end = first + 1;
        while (end < order.size() && (end - first + 1) * std::max<std::size_t>(lengths[order[end]], 1) <= budget) ++end;
        runs.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(end));
        first = end;
    }
    return runs;
}

core::Result<std::vector<Vector>> TextEmbedder::embed(std::span<const std::string> texts, std::size_t batch_size,
                                                      RunPriority priority) const {
    batch_size = std::clamp<std::size_t>(batch_size, 1, max_batch);
    const std::size_t budget = std::max<std::size_t>(options_.tokens_per_run, 1);
    std::vector<Vector> vectors(texts.size());
    std::vector<std::vector<std::int64_t>> encoded;
    std::vector<std::size_t> lengths;
    std::vector<std::int64_t> ids, mask;
    // Indexing runs can be cut short for a user's query (encoder_runs.h).
    std::unique_ptr<OnnxRunStop> stop;
    if (priority == RunPriority::Background && options_.cut_for_queries) stop = TRY(session_->make_run_stop());
    // One run of `members`; with `cut`, a user's query may cut it short (false then, nothing stored).
    auto run_once = [&](std::size_t from, std::span<const std::size_t> members, OnnxRunStop* cut) -> core::Result<bool> {
        const std::size_t longest = std::max<std::size_t>(encoded[members.back()].size(), 1);
        const std::size_t count = members.size();
        ids.assign(count * longest, tokenizer_->pad_id());
        mask.assign(count * longest, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& tokens = encoded[members[i]];
            std::copy(tokens.begin(), tokens.end(), ids.begin() + static_cast<std::ptrdiff_t>(i * longest));
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(i * longest), tokens.size(), 1);
        }
        if (cut != nullptr) cut->clear();
        auto pooled = [&] {
            std::function<void()> on_cut;
            if (cut != nullptr) on_cut = [cut] { cut->request(); };
            EncoderRuns::Turn turn(runs_, priority, std::move(on_cut));
            return session_->mean_pooled(ids, mask, count, longest, cut);
        }();
        if (!pooled && cut != nullptr && cut->requested()) return false;
        if (!pooled) return core::fail(pooled.error());
        for (std::size_t i = 0; i < count; ++i) vectors[from + members[i]] = std::move((*pooled)[i]);
        return true;
    };
    auto run = [&](std::size_t from, std::span<const std::size_t> members) -> core::Result<void> {
        if (TRY(run_once(from, members, stop.get()))) return {};
        // Cut short for a user's query, which takes its turn now. The texts go again after it, one a run and uncut:
        // a query that comes meanwhile waits for one text's run at most.
        for (std::size_t i = 0; i < members.size(); ++i) TRY(run_once(from, members.subspan(i, 1), nullptr));
        return {};
    };
    auto embed_all = [&]() -> core::Result<void> {
        for (std::size_t from = 0; from < texts.size(); from += batch_size) {
            const std::size_t count = std::min(batch_size, texts.size() - from);
            encoded.clear();
            lengths.clear();
            for (std::size_t i = 0; i < count; ++i) {
                encoded.push_back(tokenizer_->encode(texts[from + i], embedding_model_max_tokens));
                lengths.push_back(encoded.back().size());
            }
            for (const auto& members : plan_encoder_runs(lengths, budget)) TRY(run(from, members));
        }
        return {};
    };
    auto done = embed_all();
    if (options_.trim_heap) malloc_trim(0);
    TRY(std::move(done));
    return vectors;
}

}  // namespace lumora::embeddings
