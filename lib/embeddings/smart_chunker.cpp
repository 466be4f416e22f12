#include "embeddings/smart_chunker.h"

#include <charconv>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "store/embedding_error.h"

namespace lumora::embeddings {

namespace {

using store::SourceType;

constexpr std::size_t heading_chunk_size = 450;
constexpr std::size_t heading_overlap = 50;
constexpr std::size_t heading_min_size = 50;
constexpr std::size_t email_header_min_tokens = 50;

// A sentence ends at a line break, or at ".", "!" or "?" followed by white space or the end of the text: the points
// inside a word ("contrato-final.pdf", "3.14", "...") do not end one, since the sentences are joined again by a space.
std::vector<std::string_view> split_sentences(std::string_view text) {
    std::vector<std::string_view> sentences;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool at_break = i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' ||
                              text[i + 1] == '\n' || text[i + 1] == '\r';
        if (c == '\n' || ((c == '.' || c == '!' || c == '?') && at_break)) {
            auto sentence = core::trim(text.substr(from, i + 1 - from));
            if (!sentence.empty()) sentences.push_back(sentence);
            from = i + 1;
        }
    }
    auto rest = core::trim(text.substr(from));
    if (!rest.empty()) sentences.push_back(rest);
    return sentences;
}

// A chunk being filled: the text since the chunk began (with any carried overlap) and the part added since
// the last close, which is what joins the previous chunk when the remainder is too short to stand alone.
struct Builder {
    std::string buffer;
    std::size_t count = 0;
    std::string fresh;
    std::uint64_t start = 0;
};

void join_to_last(std::vector<TextChunk>& chunks, const ChunkTokenizer& tokenizer, std::string_view fresh,
                  std::string_view separator) {
    auto trimmed = core::trim(fresh);
    if (trimmed.empty() || chunks.empty()) return;
    auto& last = chunks.back();
    last.text = std::string(core::trim(last.text + std::string(separator) + std::string(trimmed)));
    last.end_token += tokenizer.count_tokens(trimmed);
}

}  // namespace

std::optional<std::int32_t> page_marker(std::string_view heading) {
    const std::string lower = core::to_lower(heading);
    for (std::string_view pattern : {"página ", "page ", "p. ", "pág. "}) {
        const auto at = lower.find(pattern);
        if (at == std::string::npos) continue;
        const char* begin = lower.data() + at + pattern.size();
        const char* end = begin;
        while (end < lower.data() + lower.size() && *end >= '0' && *end <= '9') ++end;
        std::int32_t number = 0;
        const auto parsed = std::from_chars(begin, end, number);
        if (end != begin && parsed.ec == std::errc() && parsed.ptr == end) return number;
    }
    return std::nullopt;
}

std::string SmartChunker::overlap_text(std::string_view text, std::size_t n) const {
    const auto tokens = tokenizer_->encode_ordinary(text);
    if (tokens.size() <= n) return std::string(text);
    auto decoded = tokenizer_->decode(std::span(tokens).subspan(tokens.size() - n));
    return decoded ? std::move(*decoded) : std::string();
}

TextChunk SmartChunker::whole_text(std::string_view text) const {
    TextChunk chunk;
    chunk.text = std::string(core::trim(text));
    chunk.end_token = tokenizer_->count_tokens(text);
    return chunk;
}

std::vector<TextChunk> SmartChunker::chunk_by_sentences(std::string_view text, const ChunkConfig& config) const {
    std::vector<TextChunk> chunks;
    Builder b;
    bool capped = false;
    for (auto sentence : split_sentences(text)) {
        const std::size_t tokens = tokenizer_->count_tokens(sentence);
        if (b.count + tokens > config.chunk_size && !core::trim(b.buffer).empty()) {
            TextChunk chunk;
            chunk.text = std::string(core::trim(b.buffer));
            chunk.chunk_index = chunks.size();
            chunk.start_token = b.start;
            chunk.end_token = b.start + b.count;
            const std::uint64_t position = chunk.end_token;
            chunks.push_back(std::move(chunk));
            if (chunks.size() == max_chunks_per_mode) {
                capped = true;
                break;
            }
            if (config.overlap > 0) {
                b.buffer = overlap_text(b.buffer, config.overlap);
                b.count = tokenizer_->count_tokens(b.buffer);
                b.start = position > config.overlap ? position - config.overlap : 0;
            } else {
                b.buffer.clear();
                b.count = 0;
                b.start = position;
            }
            b.fresh.clear();
        }
        b.buffer.append(sentence).push_back(' ');
        b.fresh.append(sentence).push_back(' ');
        b.count += tokens + 1;
    }
    if (!capped && !core::trim(b.buffer).empty() && !core::trim(b.fresh).empty()) {
        const std::size_t count = tokenizer_->count_tokens(b.buffer);
        if (count >= config.min_chunk_size || chunks.empty()) {
            TextChunk chunk;
            chunk.text = std::string(core::trim(b.buffer));
            chunk.chunk_index = chunks.size();
            chunk.start_token = b.start;
            chunk.end_token = b.start + count;
            chunks.push_back(std::move(chunk));
        } else {
            join_to_last(chunks, *tokenizer_, b.fresh, " ");
        }
    }
    return chunks;
}

std::vector<TextChunk> SmartChunker::heading_mode(std::string_view text) const {
    std::vector<TextChunk> chunks;
    Builder b;
    std::optional<std::string> section;
    std::optional<std::int32_t> page;
    auto close = [&]() {
        TextChunk chunk;
        chunk.text = std::string(core::trim(b.buffer));
        chunk.section_title = section;
        chunk.page_number = page;
        chunk.chunk_index = chunks.size();
        chunk.start_token = b.start;
        chunk.end_token = b.start + b.count;
        chunks.push_back(std::move(chunk));
        b.fresh.clear();
        return chunks.back().end_token;
    };
    std::size_t from = 0;
    bool capped = false;
    while (from <= text.size()) {
        if (chunks.size() >= max_chunks_per_mode) {
            capped = true;
            break;
        }
        auto end = text.find('\n', from);
        const bool last_line = end == std::string_view::npos;
        if (last_line) end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        from = end + 1;
        if (last_line && line.empty()) break;

        if (line.starts_with('#')) {
            if (b.count >= heading_min_size && !core::trim(b.buffer).empty()) {
                const auto position = close();
                b.start = position;
                b.buffer.clear();
                b.count = 0;
            }
            auto heading = line;
            while (heading.starts_with('#')) heading.remove_prefix(1);
            heading = core::trim(heading);
            if (auto number = page_marker(heading)) page = number;
            else section = std::string(heading);
        }
        b.buffer.append(line).push_back('\n');
        b.fresh.append(line).push_back('\n');
        b.count += tokenizer_->count_tokens(line) + 1;
        if (b.count >= heading_chunk_size) {
            const auto position = close();
            if (chunks.size() == max_chunks_per_mode) {
                capped = true;
                break;
            }
            b.buffer = overlap_text(b.buffer, heading_overlap);
            b.count = tokenizer_->count_tokens(b.buffer);
            b.start = position > heading_overlap ? position - heading_overlap : 0;
        }
        if (last_line) break;
    }
    if (!capped && !core::trim(b.fresh).empty()) {
        if (b.count >= heading_min_size || chunks.empty()) {
            close();
        } else {
            join_to_last(chunks, *tokenizer_, b.fresh, "\n");
        }
    }
    if (chunks.empty()) chunks.push_back(whole_text(text));
    return chunks;
}

core::Result<std::vector<TextChunk>> SmartChunker::smart_chunk(std::string_view text, SourceType type) const {
    if (core::trim(text).empty()) return core::fail(store::embedding_empty_content());
    text = core::cut_at_bytes(text, max_chunk_input_bytes);
    switch (type) {
        case SourceType::LocalFile:
        case SourceType::OneDriveFile:
            if (text.find("```") != std::string_view::npos || text.find("###") != std::string_view::npos) {
                return heading_mode(text);
            }
            if (text.find("<html") != std::string_view::npos || text.find("<div") != std::string_view::npos) {
                return chunk_by_sentences(text, ChunkConfig{400, 50, 50});
            }
            return chunk_by_sentences(text, ChunkConfig{450, 50, 50});
        case SourceType::Calendar:
            if (tokenizer_->count_tokens(text) <= 450) return std::vector<TextChunk>{whole_text(text)};
            return chunk_by_sentences(text, ChunkConfig{450, 0, 20});
        case SourceType::TeamsMessage:
        case SourceType::TeamsChat:
            return std::vector<TextChunk>{whole_text(text)};
        case SourceType::OneNotePage:
            return heading_mode(text);
        case SourceType::Email: {
            std::vector<TextChunk> chunks;
            const auto blank = text.find("\n\n");
            std::string_view body = core::trim(text);
            if (blank != std::string_view::npos) {
                const auto header = core::trim(text.substr(0, blank));
                const std::size_t header_tokens = tokenizer_->count_tokens(header);
                // A short header block stays with the body rather than being dropped.
                if (header_tokens >= email_header_min_tokens) {
                    TextChunk chunk;
                    chunk.text = std::string(header);
                    chunk.section_title = "Email Headers";
                    chunk.end_token = header_tokens;
                    chunks.push_back(std::move(chunk));
                    body = core::trim(text.substr(blank));
                }
            }
            for (auto& chunk : chunk_by_sentences(body, ChunkConfig{450, 50, 50})) {
                chunk.section_title = "Email Body";
                chunk.chunk_index = chunks.size();
                chunks.push_back(std::move(chunk));
            }
            return chunks;
        }
    }
    return std::vector<TextChunk>{whole_text(text)};
}

}  // namespace lumora::embeddings
