#include "embeddings/text_embedder.h"

#include <algorithm>

#include "embeddings/model_files.h"

namespace lumora::embeddings {

core::Result<std::unique_ptr<TextEmbedder>> TextEmbedder::load(const std::filesystem::path& model_folder,
                                                              int intra_op_threads) {
    auto tokenizer = XlmrTokenizer::load(model_folder / "tokenizer.json");
    if (!tokenizer) return core::fail(core::Error("Failed to load tokenizer.json").with_cause(tokenizer.error()));
    auto session = OnnxSession::load(model_folder / "onnx" / "model.onnx", intra_op_threads);
    if (!session) return core::fail(core::Error("Failed to load onnx/model.onnx").with_cause(session.error()));
    return std::unique_ptr<TextEmbedder>(new TextEmbedder(std::move(*tokenizer), std::move(*session)));
}

core::Result<std::vector<Vector>> TextEmbedder::embed(std::span<const std::string> texts,
                                                      std::size_t batch_size) const {
    batch_size = std::clamp<std::size_t>(batch_size, 1, max_batch);
    std::vector<Vector> vectors;
    vectors.reserve(texts.size());
    std::vector<std::vector<std::int64_t>> encoded;
    std::vector<std::int64_t> ids, mask;
    for (std::size_t from = 0; from < texts.size(); from += batch_size) {
        const std::size_t count = std::min(batch_size, texts.size() - from);
        encoded.clear();
        std::size_t longest = 1;
        for (std::size_t i = 0; i < count; ++i) {
            encoded.push_back(tokenizer_->encode(texts[from + i], embedding_model_max_tokens));
            longest = std::max(longest, encoded.back().size());
        }
        ids.assign(count * longest, tokenizer_->pad_id());
        mask.assign(count * longest, 0);
        for (std::size_t i = 0; i < count; ++i) {
            std::copy(encoded[i].begin(), encoded[i].end(), ids.begin() + i * longest);
            std::fill_n(mask.begin() + i * longest, encoded[i].size(), 1);
        }
        auto pooled = TRY(session_->mean_pooled(ids, mask, count, longest));
        for (auto& vector : pooled) vectors.push_back(std::move(vector));
    }
    return vectors;
}

}  // namespace lumora::embeddings
