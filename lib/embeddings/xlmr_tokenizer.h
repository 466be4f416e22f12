// XlmrTokenizer: the SentencePiece-Unigram tokenizer of XLM-RoBERTa-family models, read from a `tokenizer.json`.
// It applies, in order: the added tokens (their literal text becomes their id), the normalizer (the precompiled
// SentencePiece character map, applied per grapheme cluster, and plain-text replacements), the pre-tokenizer
// (white-space split and Metaspace "▁"), the Unigram model (best-scoring segmentation, scores summed in double
// precision; unknown stretches become one unknown token, or bytes with byte fallback) and the post-processor's
// template around the sequence ("<s> … </s>"). Sequences are cut so that the ids with the template's special tokens
// fit `max_length`. The ids are those of the reference library (Hugging Face `tokenizers`) on the same file.
//
// Thread-safety: immutable after `load`; `encode` may be called from any number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::embeddings {

class XlmrTokenizer {
public:
    // Fails when the file cannot be read or uses a component this tokenizer does not implement.
    static core::Result<std::unique_ptr<XlmrTokenizer>> load(const std::filesystem::path& tokenizer_json);
    static core::Result<std::unique_ptr<XlmrTokenizer>> parse(std::string_view tokenizer_json);
    ~XlmrTokenizer();
    XlmrTokenizer(const XlmrTokenizer&) = delete;
    XlmrTokenizer& operator=(const XlmrTokenizer&) = delete;

    // The ids of `text` with the template's special tokens, at most `max_length` of them (REQUIRES: max_length
    // leaves room for the special tokens).
    std::vector<std::int64_t> encode(std::string_view text, std::size_t max_length = 512) const;

    // The id used to pad a batch ("<pad>", else 1).
    std::int64_t pad_id() const;

    struct Impl;

private:
    explicit XlmrTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::embeddings
