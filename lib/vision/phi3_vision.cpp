/*
 * Answers a prompt about one picture with three ONNX graphs and a tokenizer. new_direct loads them
 * into a model owned by the executor, and generate hands the picture to generate_caption. There
 * the picture becomes feature rows, the prompt becomes token embeddings, and both are joined into
 * one sequence for the generation graph. Its first run takes the whole sequence and an empty
 * cache; a later run takes just the newest token, the cache from the run before and a mask one
 * entry longer. The end token or the token limit stops the loop.
 */
#include "vision/phi3_vision.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cassert>
#include <cmath>
#include <system_error>

#include "core/fs/own_file.h"
#include "log/logger.h"
#include "vision/phi3_preprocess.h"

namespace lumora::vision {

namespace fs = std::filesystem;
using embeddings::OnnxInput;
using embeddings::OnnxSession;
using embeddings::OnnxTensor;
using embeddings::TensorElement;

namespace {

constexpr std::string_view kPhi3Log = "phi3_vision";
// The tokenizer's vocabulary and merges take a few megabytes; a larger file is refused rather than read whole.
constexpr std::size_t kPhi3TokenizerMaxBytes = std::size_t{64} << 20;

// Gives "[1, 17, 3, 336, 336]" for the pixel tensor of a model with 16 crops.
std::string shape_text(std::span<const std::int64_t> shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// The caller's text becomes the message and the loader's own error is kept as its cause, so the
// log can tell which of the three graphs failed and why.
core::Result<std::unique_ptr<OnnxSession>> load_graph(const fs::path& path, std::string_view failure) {
    auto session = OnnxSession::load_graph(path);
    if (!session) return core::fail(core::Error(std::string(failure)).with_cause(session.error()));
    return session;
}

// Callers index shape() and read floats() without further checks, so this must run on an output
// first. The element type is tested before the number of axes; the lengths of the axes are left to
// the caller.
core::Result<void> expect_float(const OnnxTensor& tensor, std::string_view name, std::size_t rank) {
    if (tensor.element() != TensorElement::Float)
        return core::fail(fmt::format("The model output \"{}\" is not a 32-bit float tensor", name));
    if (tensor.shape().size() != rank)
        return core::fail(fmt::format("Shape mismatch: \"{}\" has shape {}, expected {} axes", name,
                                      shape_text(tensor.shape()), rank));
    return {};
}

std::string cache_name(std::string_view kind, std::size_t layer, std::string_view part) {
    return fmt::format("{}.{}.{}", kind, layer, part);
}

}  // namespace

// Runs the vision graph and returns its features, three axes with one row per image position. An
// image with no pixels fails in hd_image before any graph runs.
core::Result<OnnxTensor> Phi3VisionModel::preprocess_image(const files::RgbaImage& image) const {
    const RgbImage hd = TRY(hd_image(image, num_crops));
    const PixelInputs inputs = pixel_inputs(hd, image_mean, image_std, num_crops);
    const std::array<std::int64_t, 2> sizes_shape{1, 2};
    log::debug(kPhi3Log, fmt::format("Image preprocessed: pixel_values shape={}, image_sizes shape={}, num_img_tokens=[{}]",
                                     shape_text(inputs.pixel_shape), shape_text(sizes_shape),
                                     image_token_count(hd.width, hd.height, num_crops)));
    // The tensors are built over the buffers of `inputs` and `sizes_shape`, which stay in scope
    // until the run has returned. Keep them as named locals.
    const OnnxTensor pixels = TRY(OnnxTensor::over(std::span<const float>(inputs.pixel_values), inputs.pixel_shape));
    const OnnxTensor sizes = TRY(OnnxTensor::over(std::span<const std::int64_t>(inputs.image_sizes), sizes_shape));
    const OnnxInput feed[] = {{"pixel_values", &pixels}, {"image_sizes", &sizes}};
    const char* const outputs[] = {"visual_features"};
    auto produced = TRY(vision->run(feed, outputs));
    TRY(expect_float(produced.front(), "visual_features", 3));
    log::debug(kPhi3Log, fmt::format("Visual features shape: {}", shape_text(produced.front().shape())));
    // The result is an element of a local vector, so it needs an explicit move; a plain return
    // would ask for a copy.
    return std::move(produced.front());
}

// Serves both the whole prompt and the single token of a later step. The ids form a batch of one,
// shape [1, count].
core::Result<OnnxTensor> Phi3VisionModel::embed_tokens(std::span<const std::int64_t> ids) const {
    const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(ids.size())};
    const OnnxTensor input = TRY(OnnxTensor::over(ids, shape));
    const OnnxInput feed[] = {{"input_ids", &input}};
    const char* const outputs[] = {"inputs_embeds"};
    auto produced = TRY(text_embedding->run(feed, outputs));
    TRY(expect_float(produced.front(), "inputs_embeds", 3));
    return std::move(produced.front());
}

// The first step has no past, but the graph still takes a key and a value tensor for each layer.
// They get length 0 on the third axis, so they hold no elements.
core::Result<GenerationCache> empty_generation_cache(const CacheLayout& layout) {
    // Gives the empty spans a real, non-null address, and being static it stays valid after the
    // function returns.
    static const float nothing = 0.0F;
    const std::array<std::int64_t, 4> shape{1, layout.heads, 0, layout.head_size};
    GenerationCache cache;
    cache.entries.reserve(layout.layers * 2);
    for (std::size_t i = 0; i < layout.layers * 2; ++i)
        cache.entries.push_back(TRY(OnnxTensor::over(std::span<const float>(&nothing, 0), shape)));
    return cache;
}

// Runs the graph once and picks the next token greedily, without sampling, so the same input and
// logits give the same token. The returned cache replaces the one passed in, which is only read
// here.
core::Result<GenerationStep> run_generation_step(const OnnxSession& generation, const CacheLayout& layout,
                                                 const OnnxTensor& embeddings, const OnnxTensor& mask,
                                                 const GenerationCache& cache) {
    // The names live for the whole process: the layout is fixed per model and the list is small.
    struct Names {
        std::vector<std::string> inputs, outputs;
    };
    thread_local std::size_t named_layers = 0;
    thread_local Names names;
    // The names are built again only when the layer count differs from the last call on this
    // thread. They must not change between here and the end of the run, because `feed` and
    // `outputs` hold pointers into these strings.
    if (named_layers != layout.layers) {
        names = {};
        names.outputs.emplace_back("logits");
        for (std::size_t i = 0; i < layout.layers; ++i) {
            // Key before value, layer by layer, is the order of the cache entries too. For layer
            // 1, inputs 2 and 3 pair with outputs 3 and 4, one further on because "logits" comes
            // first.
            names.inputs.push_back(cache_name("past_key_values", i, "key"));
            names.inputs.push_back(cache_name("past_key_values", i, "value"));
            names.outputs.push_back(cache_name("present", i, "key"));
            names.outputs.push_back(cache_name("present", i, "value"));
        }
        named_layers = layout.layers;
    }
    std::vector<OnnxInput> feed;
    feed.reserve(2 + cache.entries.size());
    feed.push_back({"inputs_embeds", &embeddings});
    feed.push_back({"attention_mask", &mask});
    // Entries are matched to names by position alone, so the cache may hold no more than two
    // entries per layer of this layout.
    for (std::size_t i = 0; i < cache.entries.size(); ++i) feed.push_back({names.inputs[i].c_str(), &cache.entries[i]});
    std::vector<const char*> outputs;
    outputs.reserve(names.outputs.size());
    for (const auto& name : names.outputs) outputs.push_back(name.c_str());

    auto produced = TRY(generation.run(feed, outputs));
    const OnnxTensor& logits = produced.front();
    TRY(expect_float(logits, "logits", 3));
    const auto& shape = logits.shape();
    // Guards the slice below: there must be at least one position, and a row at least
    // kVocabularyWidth long.
    if (shape[0] != 1 || shape[1] < 1 || shape[2] < static_cast<std::int64_t>(kVocabularyWidth))
        return core::fail(fmt::format("Shape mismatch: \"logits\" has shape {}, expected [1, t, >= {}]",
                                      shape_text(shape), kVocabularyWidth));
    // Only the last position predicts the next token. With 7 positions the slice starts at 6 ×
    // shape[2]; any columns beyond kVocabularyWidth are ignored, so they can never be chosen.
    const auto row = logits.floats().subspan(static_cast<std::size_t>((shape[1] - 1) * shape[2]), kVocabularyWidth);
    std::size_t best = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        // A NaN compares false with everything, so without this test it would be skipped silently,
        // or would stay the best value if it came first.
        if (std::isnan(row[i])) return core::fail(fmt::format("The model produced a logit that is not a number (token {})", i));
        // With >= the highest id wins a tie: 0.5, 2.0, 2.0 picks index 2.
        if (row[i] >= row[best]) best = i;
    }
    GenerationStep step;
    step.next = static_cast<std::int64_t>(best);
    step.cache.entries.reserve(produced.size() - 1);
    // Output 0 is the logits; the rest arrive in the order asked for, which is the order the next
    // step feeds them in. They are moved because each tensor grows with the sequence.
    for (std::size_t i = 1; i < produced.size(); ++i) {
        TRY(expect_float(produced[i], names.outputs[i], 4));
        step.cache.entries.push_back(std::move(produced[i]));
    }
    return step;
}

// The image is preprocessed before the prompt is encoded, so a bad picture is reported first. The
// answer holds only generated tokens, not the prompt.
core::Result<std::string> Phi3VisionModel::generate_caption(const files::RgbaImage& image, std::string_view prompt) const {
    log::debug(kPhi3Log, fmt::format("Generating caption with prompt: '{}'", prompt));
    const OnnxTensor features = TRY(preprocess_image(image));
    // One user turn with the image marker ahead of the prompt, then an opened assistant turn, so
    // that the model continues with the answer.
    const std::string text = fmt::format("<|user|>\n<|image_1|>\n{}<|end|>\n<|assistant|>\n", prompt);
    auto encoded = tokenizer->encode(text);
    if (!encoded) return core::fail(fmt::format("Error encoding: {}", encoded.error().message()));
    const std::vector<std::int64_t>& ids = *encoded;
    const std::vector<std::int64_t> text_mask(ids.size(), 1);
    const OnnxTensor text_embeddings = TRY(embed_tokens(ids));

    const std::size_t n = ids.size();
    const auto& feature_shape = features.shape();
    const auto& text_shape = text_embeddings.shape();
    // The copies below rely on a batch of one and on exactly one embedding row per token id.
    if (feature_shape[0] != 1 || text_shape[0] != 1 || text_shape[1] != static_cast<std::int64_t>(n))
        return core::fail(fmt::format("Shape mismatch: image features {} and token embeddings {}",
                                      shape_text(feature_shape), shape_text(text_shape)));
    // Both kinds of row go into one matrix with a single row width, so differing widths would
    // shift all the values after the first copied block.
    if (feature_shape[2] != text_shape[2])
        return core::fail(fmt::format("Shape mismatch: image features are {} wide, token embeddings {}",
                                      feature_shape[2], text_shape[2]));
    const auto images = static_cast<std::size_t>(feature_shape[1]);
    const auto width = static_cast<std::size_t>(text_shape[2]);

    // Position of the first image token; without one it stays 0 and the features go ahead of the
    // whole text.
    std::size_t a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (ids[i] == kImageTokenId) {
            a = i;
            break;
        }
    }
    // The features are inserted before row `a` and no text row is removed. Example, n = 5, images
    // = 3, a = 2: rows 0–1 are text, 2–4 the image, and 5–7 the text rows 2–4.
    std::vector<float> merged((n + images) * width);
    const auto text_values = text_embeddings.floats();
    const auto image_values = features.floats();
    std::copy_n(text_values.begin(), a * width, merged.begin());
    std::copy(image_values.begin(), image_values.end(), merged.begin() + static_cast<std::ptrdiff_t>(a * width));
    std::copy(text_values.begin() + static_cast<std::ptrdiff_t>(a * width), text_values.end(),
              merged.begin() + static_cast<std::ptrdiff_t>((a + images) * width));
    std::vector<std::int64_t> mask(n + images, 1);
    std::copy_n(text_mask.begin(), a, mask.begin());
    std::copy(text_mask.begin() + static_cast<std::ptrdiff_t>(a), text_mask.end(),
              mask.begin() + static_cast<std::ptrdiff_t>(a + images));
    const std::array<std::int64_t, 3> merged_shape{1, static_cast<std::int64_t>(n + images),
                                                   static_cast<std::int64_t>(width)};
    std::array<std::int64_t, 2> mask_shape{1, static_cast<std::int64_t>(mask.size())};
    log::debug(kPhi3Log, fmt::format("Merged embeddings shape: {}, attention_mask shape: {}", shape_text(merged_shape),
                                     shape_text(mask_shape)));

    // The local `cache` holds the tensors of this run, while `this->cache` is the model's fixed
    // layout. The layout is passed to each step and never changed here.
    GenerationCache cache = TRY(empty_generation_cache(this->cache));
    OnnxTensor current = TRY(OnnxTensor::over(std::span<const float>(merged), merged_shape));
    OnnxTensor current_mask = TRY(OnnxTensor::over(std::span<const std::int64_t>(mask), mask_shape));
    std::vector<std::uint32_t> generated;
    // Reaching the limit is not an error: the text generated so far is decoded and returned.
    for (std::size_t step = 0; step < kMaxGeneratedTokens; ++step) {
        auto ran = TRY(run_generation_step(*generation, this->cache, current, current_mask, cache));
        // Tested before the token is stored, so the end token does not reach the decoder. If it
        // comes first, `generated` is empty.
        if (ran.next == kEndTokenId) {
            log::debug(kPhi3Log, fmt::format("EOS token generated at step {}", step));
            break;
        }
        generated.push_back(static_cast<std::uint32_t>(ran.next));
        const std::int64_t next[1] = {ran.next};
        // From the second step on the graph gets one new embedding; the earlier positions reach it
        // through the cache alone.
        current = TRY(embed_tokens(next));
        // The mask covers past and present positions together, so it grows by one per token
        // although only one embedding is fed. Its tensor has to be made anew after the push, which
        // changes the length and may move the buffer.
        mask.push_back(1);
        std::fill(mask.begin(), mask.end(), 1);
        mask_shape[1] = static_cast<std::int64_t>(mask.size());
        current_mask = TRY(OnnxTensor::over(std::span<const std::int64_t>(mask), mask_shape));
        cache = std::move(ran.cache);
    }
    auto decoded = tokenizer->decode(generated);
    if (!decoded) return core::fail(fmt::format("Failed to decode: {}", decoded.error().message()));
    log::info(kPhi3Log, fmt::format("Generated text: {}", *decoded));
    return decoded;
}

// The flag sits behind a pointer because an atomic cannot be moved, while the executor is returned
// by value. A moved-from executor has lost its flag and must not be used.
Phi3VisionExecutor::Phi3VisionExecutor(std::unique_ptr<Phi3VisionModel> model)
    : model_(std::move(model)), in_use_(std::make_unique<std::atomic<bool>>(false)) {}
Phi3VisionExecutor::Phi3VisionExecutor(Phi3VisionExecutor&&) noexcept = default;
Phi3VisionExecutor& Phi3VisionExecutor::operator=(Phi3VisionExecutor&&) noexcept = default;
Phi3VisionExecutor::~Phi3VisionExecutor() = default;

core::Result<Phi3VisionExecutor> Phi3VisionExecutor::new_direct(const fs::path& models_dir, const CacheLayout& layout) {
    log::info(kPhi3Log, "Creating direct Phi-3-Vision executor (CLI mode)");
    log::info(kPhi3Log, fmt::format("Loading Phi-3-Vision models from: {}", models_dir.string()));
    const fs::path files[] = {models_dir / kPhi3VisionFile, models_dir / kPhi3TextEmbeddingFile,
                              models_dir / kPhi3TextFile, models_dir / kPhi3TokenizerFile};
    // All four paths are checked before the first graph is loaded, so a missing file is reported
    // without the cost of loading the others.
    for (const auto& file : files) {
        std::error_code ec;
        (void)fs::status(file, ec);
        if (ec || !fs::exists(file, ec)) {
            const auto message = fmt::format("Required file not found: {}", file.string());
            log::error(kPhi3Log, message);
            return core::fail(message);
        }
    }
    auto model = std::make_unique<Phi3VisionModel>();
    // The layout must match the generation graph: its layer count decides the tensor names, and
    // its heads and head size the shape of the empty cache.
    model->cache = layout;
    // If a later load fails, the early return destroys `model` and with it the graphs already
    // loaded.
    model->vision = TRY(load_graph(files[0], "Failed to load Phi-3-Vision vision model"));
    model->text_embedding = TRY(load_graph(files[1], "Failed to load Phi-3-Vision text embedding model"));
    model->generation = TRY(load_graph(files[2], "Failed to load Phi-3-Vision generation model"));
    const auto json = core::read_own_file(files[3], kPhi3TokenizerMaxBytes);
    if (!json) return core::fail(fmt::format("Failed to load tokenizer: {}", json.error().chain()));
    auto tokenizer = BpeTokenizer::parse(*json);
    if (!tokenizer) return core::fail(fmt::format("Failed to load tokenizer: {}", tokenizer.error().message()));
    model->tokenizer = std::move(*tokenizer);
    log::info(kPhi3Log, "Phi-3-Vision models loaded successfully");
    return Phi3VisionExecutor(std::move(model));
}

// Calls on one executor must not overlap. The exchange sets the flag and returns its former value
// in one atomic step, so an overlapping call sees true and trips the assert in builds that keep
// asserts.
core::Result<std::string> Phi3VisionExecutor::generate(files::RgbaImage image, std::string prompt) {
    const bool was_running = in_use_->exchange(true);
    assert(!was_running && "Phi3VisionExecutor::generate called while already running");
    (void)was_running;
    // The result is held in a variable rather than unwrapped with TRY, since an early return on
    // error would leave the flag set for the next call.
    auto answer = model_->generate_caption(image, prompt);
    in_use_->store(false);
    return answer;
}

}  // namespace lumora::vision
