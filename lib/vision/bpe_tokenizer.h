// BpeTokenizer: the byte-pair-encoding tokenizer of Llama-family language models, read from a `tokenizer.json`.
// Encoding: the added tokens are cut out first (their literal text becomes their id), each remaining stretch is
// normalised (Prepend, Replace, Sequence), split into characters and merged by merge rank; a piece missing from
// the vocabulary becomes its bytes ("<0x41>") with byte fallback, else the unknown token; the post-processor's
// template (TemplateProcessing) adds its special tokens. Decoding maps ids back to their tokens and runs the
// decoder chain (Replace, ByteFallback, Fuse, Strip); special tokens stay in the text.
// Truncation and padding are not applied (the model family's file sets neither).
//
// Thread-safety: immutable after `parse`; `encode` and `decode` may be called from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::vision {

class BpeTokenizer {
public:
    // Fails with a text naming what is wrong or not implemented (unknown component type, bad merges, …).
    static core::Result<std::unique_ptr<BpeTokenizer>> parse(std::string_view tokenizer_json);
    ~BpeTokenizer();
    BpeTokenizer(const BpeTokenizer&) = delete;
    BpeTokenizer& operator=(const BpeTokenizer&) = delete;

    // The ids of `text`, the template's special tokens added. Fails when a piece has no id at all (no byte
    // fallback and no unknown token).
    core::Result<std::vector<std::int64_t>> encode(std::string_view text) const;

    // The text of `ids`; ids the vocabulary does not know are skipped.
    core::Result<std::string> decode(const std::vector<std::uint32_t>& ids) const;

    struct Impl;

private:
    explicit BpeTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::vision
