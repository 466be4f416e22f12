// TextEmbedder: the text-embedding runner of one model instance: the XLM-R tokenizer and the ONNX encoder read
// from one model folder (see model_files.h), turning texts into mean-pooled vectors (not normalised). Each text
// is cut to the model's 512 tokens; texts are taken `batch_size` at a time, and a batch goes through the encoder
// in runs of texts of similar length, each run padded to its longest text and holding at most `tokens_per_run`
// padded tokens (a single longer text runs alone). The encoder's working memory grows with the tokens of a run,
// its attention cost with texts × length², so 32 texts of 512 tokens in one run would need gigabytes; runs of
// like lengths also pad less. An indexing run in flight when a user's query asks for the encoder is cut short, and
// its texts go again after the query one a run, uncut (encoder_runs.h). Vectors come back in the order of the
// texts.
// Thread-safety: `embed` may be called from several threads; the encoder runs of all calls wait their turn beyond
// `concurrent_runs`, a user's query before indexing (encoder_runs.h).
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "embeddings/encoder_runs.h"
#include "embeddings/model_files.h"
#include "embeddings/onnx_session.h"
#include "embeddings/xlmr_tokenizer.h"

namespace lumora::embeddings {

using Vector = std::vector<float>;

struct EncoderOptions {
    int intra_op_threads = 0;  // 0 lets the runtime choose
    // Padded tokens a run holds at most: four texts of the model's full length. Runs of one such text indexed
    // about a quarter slower (bench/embed_bench.cpp); a query does not wait for a long run, which it cuts short.
    std::size_t tokens_per_run = 4 * embedding_model_max_tokens;
    SessionMemory memory;
    // Gives the heap's free memory back to the system after each call: the C library keeps freed blocks for
    // reuse, so a call's tensors would otherwise stay in the process's resident memory.
    bool trim_heap = true;
    // Has the C library map blocks of 128 KiB and more on their own and unmap them when freed (for the whole
    // process, from the first load on). By default it raises that threshold to the largest block freed so far
    // (up to 32 MB), after which a run's tensors come from heap pages it cannot give back in the middle of a call:
    // the process then peaks at well over the tensors in use.
    bool map_large_blocks = true;
    // How many encoder runs may be in flight at once over all callers (0: no limit). Each run's threads already
    // fill the processors the process may use, so a second run at once gains little speed (about 4 % with the
    // E5-small shape) and holds its own working tensors beside the first (some 150 MB more at the peak): by
    // default the callers' runs take turns, a user's query first (see EncoderRuns).
    std::size_t concurrent_runs = 1;
    // Whether the encoder's threads spin while they wait for work, between the operators of a run and for a while
    // after it. Spinning keeps every core the threads have busy, so the work beside the encoder (a query's
    // database search, the indexing workers' tokenizing, other programs) takes turns with spinning threads, and a
    // run, which waits for its slowest thread at every operator, slows with it: with indexing running beside a
    // shared load, a run took about 1.5 times as long spinning, and a query's search after its vector 1.7 times
    // (bench/embed_bench.cpp). Asleep, an idle query's own short run takes some 10 ms more to wake them.
    bool spin_waiting_threads = false;
    // Whether an indexing run in flight is cut short when a user's query asks for the encoder (and run again after
    // it); without, the query waits for the run's end.
    bool cut_for_queries = true;
};

// The encoder runs of one batch: the indexes of its texts (of `lengths` tokens) shortest first, each run taking
// texts while all of them, padded to the newest (longest), fit `budget` tokens; a text longer than the budget runs
// alone.
std::vector<std::vector<std::size_t>> plan_encoder_runs(std::span<const std::size_t> lengths, std::size_t budget);

class TextEmbedder {
public:
    // Loads tokenizer.json and onnx/model.onnx from `model_folder`.
    static core::Result<std::unique_ptr<TextEmbedder>> load(const std::filesystem::path& model_folder,
                                                            const EncoderOptions& options);
    static core::Result<std::unique_ptr<TextEmbedder>> load(const std::filesystem::path& model_folder,
                                                            int intra_op_threads = 0) {
        EncoderOptions options;
        options.intra_op_threads = intra_op_threads;
        return load(model_folder, options);
    }

    // `priority` orders this call's encoder runs against the other callers' (Interactive for a user's query).
    core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t batch_size,
                                            RunPriority priority = RunPriority::Background) const;

    const XlmrTokenizer& tokenizer() const { return *tokenizer_; }
    const OnnxSession& session() const { return *session_; }

    // The largest batch handed to the encoder, whatever a caller asks for.
    static constexpr std::size_t max_batch = 64;

private:
    TextEmbedder(std::unique_ptr<XlmrTokenizer> tokenizer, std::unique_ptr<OnnxSession> session,
                 const EncoderOptions& options)
        : tokenizer_(std::move(tokenizer)), session_(std::move(session)), options_(options),
          runs_(options.concurrent_runs) {}

    std::unique_ptr<XlmrTokenizer> tokenizer_;
    std::unique_ptr<OnnxSession> session_;
    EncoderOptions options_;
    mutable EncoderRuns runs_;
};

}  // namespace lumora::embeddings
