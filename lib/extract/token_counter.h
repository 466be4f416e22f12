// Language-model token counts: byte-pair encoding with the published cl100k_base (and o200k_base) rank tables,
// which the program ships in share/lumora/tokenizers. Text extraction measures budgets and `token_count` with
// cl100k_base through the three functions at the end.
//
// Special tokens are always allowed: wherever the text of one ("<|endoftext|>", …) occurs, it counts as that
// one token. The pre-tokeniser is the encoding's own pattern, run with PCRE2's JIT (no backtracking blow-up on
// these patterns: every alternative is a simple character-class run).
//
// Thread-safety: an encoder is immutable once loaded and may be used from any number of threads. The shared
// cl100k_base encoder is loaded once, on first use, by exactly one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::extract {

class BpeEncoder {
public:
    // Reads a rank table in the tiktoken package's JSON form ({"pat_str", "special_tokens", "bpe_ranks"}).
    static core::Result<std::shared_ptr<const BpeEncoder>> load(const std::filesystem::path& table);
    ~BpeEncoder();
    BpeEncoder(const BpeEncoder&) = delete;
    BpeEncoder& operator=(const BpeEncoder&) = delete;

    std::vector<std::uint32_t> encode(std::string_view text) const;
    // Like `encode`, but special-token texts are read as the ordinary text they are.
    std::vector<std::uint32_t> encode_ordinary(std::string_view text) const;
    std::uint64_t count(std::string_view text) const;
    // The pieces the pre-tokeniser cuts ordinary text (no special tokens) into, in order. REQUIRES: valid UTF-8.
    std::vector<std::string_view> pre_tokenize(std::string_view text) const;
    // The bytes of the tokens, concatenated (not necessarily valid UTF-8).
    std::string decode(const std::vector<std::uint32_t>& tokens) const;

    struct Impl;

private:
    explicit BpeEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// share/lumora/tokenizers/<encoding>.json beside the running program.
std::filesystem::path installed_rank_table(std::string_view encoding);

// The process-wide cl100k_base encoder; the error "Failed to load cl100k_base tokenizer" (every time) when its
// table cannot be loaded.
core::Result<std::shared_ptr<const BpeEncoder>> shared_encoder();

// Number of cl100k_base tokens of `text`.
core::Result<std::uint64_t> count_tokens(std::string_view text);
// The count, or `estimate` when counting failed.
std::uint64_t tokens_or_estimate(const core::Result<std::uint64_t>& count, std::uint64_t estimate);
// count_tokens of `text`, or its byte length divided by 4 when counting failed: what every extractor uses.
std::uint64_t tokens_or_estimate(std::string_view text);
// The longest token of cl100k_base, in bytes: any text of k * 128 bytes holds at least k tokens.
inline constexpr std::size_t longest_token_bytes = 128;
// A prefix of `text` long enough to decide a budget of `max_tokens`: the whole text when it is short (or there is
// no budget), else a prefix, cut on a character boundary, that holds more than `max_tokens` tokens with a margin.
// Counting or cutting that prefix gives the budget's answer without tokenising a huge text (inside one giant word
// the cut may fall a token earlier or later than in the whole word).
std::string_view budget_window(std::string_view text, std::uint64_t max_tokens);

// The text unchanged when it has at most `n` tokens, else its first `n` tokens decoded; an error when that cut
// falls inside a multi-byte character.
core::Result<std::string> truncate_to_tokens(std::string_view text, std::uint64_t n);

}  // namespace lumora::extract
