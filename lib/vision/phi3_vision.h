// The local vision engine: a vision-language model exported as three ONNX graphs (vision encoder, token
// embedding, language model with a key/value cache) and its `tokenizer.json`, run on ONNX Runtime on the user's
// machine. An executor loads the four files from the models folder when it is made and answers one prompt about
// one picture at a time: preprocessing (phi3_preprocess.h), the image features spliced into the prompt's token
// embeddings, then greedy generation one token at a time until the end token or 1000 tokens.
//
// Thread-safety: an executor is used by one thread at a time (the in-use flag catches misuse); it is moved, never
// shared. Loading and generation block the calling thread: call from the blocking pool.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "embeddings/onnx_session.h"
#include "files/image_codec.h"
#include "vision/bpe_tokenizer.h"

namespace lumora::vision {

inline constexpr std::string_view kPhi3VisionFile = "phi-3-v-128k-instruct-vision.onnx";
inline constexpr std::string_view kPhi3TextEmbeddingFile = "phi-3-v-128k-instruct-text-embedding.onnx";
inline constexpr std::string_view kPhi3TextFile = "phi-3-v-128k-instruct-text.onnx";
inline constexpr std::string_view kPhi3TokenizerFile = "tokenizer.json";

inline constexpr std::int64_t kEndTokenId = 32007;
inline constexpr std::int64_t kImageTokenId = 32010;
inline constexpr std::size_t kVocabularyWidth = 32064;
inline constexpr std::size_t kMaxGeneratedTokens = 1000;

// The key/value cache layout of the language model: layers, heads and head size of each cached tensor
// [1, heads, positions, head_size]. The released model's is 32 × 32 × 96.
struct CacheLayout {
    std::size_t layers = 32;
    std::int64_t heads = 32;
    std::int64_t head_size = 96;
};

// The loaded state. Never changed after loading.
struct Phi3VisionModel {
    std::unique_ptr<BpeTokenizer> tokenizer;
    std::unique_ptr<embeddings::OnnxSession> vision;
    std::unique_ptr<embeddings::OnnxSession> text_embedding;
    std::unique_ptr<embeddings::OnnxSession> generation;
    std::array<float, 3> image_mean{0.48145466F, 0.4578275F, 0.40821073F};
    std::array<float, 3> image_std{0.26862954F, 0.26130258F, 0.27577711F};
    std::uint64_t num_crops = 1;
    CacheLayout cache;

    // The image features [1, N, D] of the picture.
    core::Result<embeddings::OnnxTensor> preprocess_image(const files::RgbaImage& image) const;
    // The embeddings [1, n, D] of `ids` ([1, n]).
    core::Result<embeddings::OnnxTensor> embed_tokens(std::span<const std::int64_t> ids) const;
    // The model's answer to `prompt` about the picture.
    core::Result<std::string> generate_caption(const files::RgbaImage& image, std::string_view prompt) const;
};

// The cache of the language model: entry 2·i is layer i's key, 2·i + 1 its value.
struct GenerationCache {
    std::vector<embeddings::OnnxTensor> entries;
};

// One run of the language model over `embeddings` [1, t, D] and `mask` [1, m] on top of `cache`: the chosen
// token (the highest logit among the first 32064, the higher id on ties) and the cache the run produced.
struct GenerationStep {
    std::int64_t next = 0;
    GenerationCache cache;
};
core::Result<GenerationCache> empty_generation_cache(const CacheLayout& layout);
core::Result<GenerationStep> run_generation_step(const embeddings::OnnxSession& generation, const CacheLayout& layout,
                                                 const embeddings::OnnxTensor& embeddings,
                                                 const embeddings::OnnxTensor& mask, const GenerationCache& cache);

class Phi3VisionExecutor {
public:
    // Checks the four files in order ("Required file not found: {path}" for the first missing one), then loads
    // the three graphs ("Failed to load Phi-3-Vision vision model" / "… text embedding model" / "… generation
    // model", the runtime's error as cause) and the tokenizer ("Failed to load tokenizer: {cause}").
    static core::Result<Phi3VisionExecutor> new_direct(const std::filesystem::path& models_dir,
                                                       const CacheLayout& layout = {});

    Phi3VisionExecutor(Phi3VisionExecutor&&) noexcept;
    Phi3VisionExecutor& operator=(Phi3VisionExecutor&&) noexcept;
    ~Phi3VisionExecutor();

    // The model's answer, or the error of preprocessing or generation. REQUIRES: not already running.
    core::Result<std::string> generate(files::RgbaImage image, std::string prompt);

private:
    explicit Phi3VisionExecutor(std::unique_ptr<Phi3VisionModel> model);
    std::unique_ptr<Phi3VisionModel> model_;
    std::unique_ptr<std::atomic<bool>> in_use_;
};

}  // namespace lumora::vision
