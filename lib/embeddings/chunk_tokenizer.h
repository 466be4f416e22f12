// ChunkTokenizer: the byte-pair tokenizer that chunk sizes are counted in (cl100k_base). Ordinary encoding reads
// special-token texts such as "<|endoftext|>" as plain text; `encode_with_special` turns them into their one
// special token. `decode` gives the text of a token sequence, or nothing when its bytes are not valid UTF-8.
//
// `Cl100kTokenizer` is the process-wide cl100k_base encoder that text extraction also counts its budgets with (one
// copy of the rank table in memory, loaded on first use from share/lumora/tokenizers).
//
// Thread-safety: immutable after loading; every member may be called from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::embeddings {

using TokenId = std::uint32_t;

class ChunkTokenizer {
public:
    virtual ~ChunkTokenizer() = default;
    virtual std::vector<TokenId> encode_ordinary(std::string_view text) const = 0;
    virtual std::vector<TokenId> encode_with_special(std::string_view text) const = 0;
    virtual std::optional<std::string> decode(std::span<const TokenId> tokens) const = 0;
    std::size_t count_tokens(std::string_view text) const { return encode_ordinary(text).size(); }
};

class Cl100kTokenizer final : public ChunkTokenizer {
public:
    // The shared encoder; an error when its rank table is not installed. The table is read on first use.
    static core::Result<std::shared_ptr<const Cl100kTokenizer>> installed();
    ~Cl100kTokenizer() override;

    std::vector<TokenId> encode_ordinary(std::string_view text) const override;
    std::vector<TokenId> encode_with_special(std::string_view text) const override;
    std::optional<std::string> decode(std::span<const TokenId> tokens) const override;

    struct Impl;

private:
    explicit Cl100kTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::embeddings
