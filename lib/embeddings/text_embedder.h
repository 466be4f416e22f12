// TextEmbedder: the text-embedding runner of one model instance: the XLM-R tokenizer and the ONNX encoder read
// from one model folder (see model_files.h), turning texts into mean-pooled vectors (not normalised). Each text
// is cut to the model's 512 tokens; texts run through the encoder `batch_size` at a time, each batch padded to
// its longest text.
// Thread-safety: `embed` may be called from several threads; the model pool runs one call per instance at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "embeddings/onnx_session.h"
#include "embeddings/xlmr_tokenizer.h"

namespace lumora::embeddings {

using Vector = std::vector<float>;

class TextEmbedder {
public:
    // Loads tokenizer.json and onnx/model.onnx from `model_folder`.
    static core::Result<std::unique_ptr<TextEmbedder>> load(const std::filesystem::path& model_folder,
                                                            int intra_op_threads = 0);

    core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t batch_size) const;

    const XlmrTokenizer& tokenizer() const { return *tokenizer_; }
    const OnnxSession& session() const { return *session_; }

    // The largest batch handed to the encoder, whatever a caller asks for.
    static constexpr std::size_t max_batch = 64;

private:
    TextEmbedder(std::unique_ptr<XlmrTokenizer> tokenizer, std::unique_ptr<OnnxSession> session)
        : tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}

    std::unique_ptr<XlmrTokenizer> tokenizer_;
    std::unique_ptr<OnnxSession> session_;
};

}  // namespace lumora::embeddings
