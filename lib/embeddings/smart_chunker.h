// SmartChunker: cuts one content item's text into TextChunks before it is embedded, choosing the way by the item's
// source type: files are cut at Markdown headings (when the text holds a code fence or "###") or packed sentence
// by sentence (400 tokens for HTML-like text, else 450, with 50 tokens of overlap); calendar items over 450 tokens
// are packed without overlap; e-mails give a header chunk (when the block before the first blank line has 50
// tokens or more) and packed body chunks; Teams messages stay whole; OneNote pages are cut at headings. Sizes are
// cl100k_base tokens. At most the first 150,000 bytes are read and at most 60 chunks are made per mode.
//
// Nothing inside those bounds is lost: a remainder too short to be a chunk of its own, a short last section in
// heading mode and a short e-mail header block are joined to their neighbour instead of being dropped.
//
// Thread-safety: immutable; `smart_chunk` may run on any number of threads at once (CPU-bound: call it from the
// blocking pool).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "embeddings/chunk_tokenizer.h"
#include "store/source_type.h"

namespace lumora::embeddings {

struct TextChunk {
    std::string text;  // trimmed
    std::optional<std::string> section_title;
    std::optional<std::int32_t> page_number;
    std::uint64_t chunk_index = 0;
    std::uint64_t start_token = 0;
    std::uint64_t end_token = 0;

    bool operator==(const TextChunk&) const = default;
};

struct ChunkConfig {
    std::size_t chunk_size = 450;
    std::size_t overlap = 50;
    std::size_t min_chunk_size = 50;
};

inline constexpr std::size_t max_chunk_input_bytes = 150'000;
inline constexpr std::size_t max_chunks_per_mode = 60;

class SmartChunker {
public:
    explicit SmartChunker(std::shared_ptr<const ChunkTokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

    // The chunks of `text`; EmbeddingError::EmptyContent for a text of white space only.
    core::Result<std::vector<TextChunk>> smart_chunk(std::string_view text, store::SourceType type) const;

    // The sentence packer on its own (always succeeds).
    std::vector<TextChunk> chunk_by_sentences(std::string_view text, const ChunkConfig& config) const;

    // The text of the last `n` tokens of `text` ("" when they cut a character), or all of it when it is shorter.
    std::string overlap_text(std::string_view text, std::size_t n) const;

    const ChunkTokenizer& tokenizer() const { return *tokenizer_; }

private:
    std::vector<TextChunk> heading_mode(std::string_view text) const;
    TextChunk whole_text(std::string_view text) const;

    std::shared_ptr<const ChunkTokenizer> tokenizer_;
};

// The page number a heading names ("página 12", "page 3", "p. 7", "pág. 4"; looked for in that order in the
// lower-cased heading), or nothing.
std::optional<std::int32_t> page_marker(std::string_view heading);

}  // namespace lumora::embeddings
