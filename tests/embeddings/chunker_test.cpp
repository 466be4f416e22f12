#include "embeddings/smart_chunker.h"

#include <gtest/gtest.h>

#include "byte_tokenizer.h"
#include "embeddings/token_window_chunker.h"
#include "store/embedding_error.h"

namespace {

using namespace lumora::embeddings;
using lumora::store::SourceType;

SmartChunker byte_chunker() { return SmartChunker(std::make_shared<embeddings_test::ByteTokenizer>()); }

// Sentences of exactly `length` bytes ("Sxx..." ending in "."), numbered so each can be found again.
std::string sentences(int count, int length = 40) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string s = "S" + std::to_string(i) + " ";
        s += std::string(length - s.size() - 1, 'x') + ".";
        text += s + " ";
    }
    return text;
}

// Every sentence of the input appears in some chunk: nothing is lost between chunks.
void expect_all_sentences_kept(const std::vector<TextChunk>& chunks, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string tag = "S" + std::to_string(i) + " ";
        bool found = false;
        for (const auto& chunk : chunks) found = found || chunk.text.find(tag) != std::string::npos;
        EXPECT_TRUE(found) << tag;
    }
}

TEST(SmartChunker, WhiteSpaceOnlyIsEmptyContent) {
    auto chunks = byte_chunker().smart_chunk(" \n\t  \n", SourceType::LocalFile);
    ASSERT_FALSE(chunks);
    EXPECT_TRUE(chunks.error().is(lumora::store::EmbeddingError::EmptyContent));
    EXPECT_EQ(chunks.error().message(), "Empty content: cannot generate embeddings");
}

TEST(SmartChunker, WholeTextKinds) {
    struct Case {
        const char* name;
        SourceType type;
        std::string text;
        std::size_t chunks;
    };
    const std::vector<Case> cases = {
        {"a long teams message stays whole", SourceType::TeamsMessage, std::string(2000, 'a'), 1},
        {"calendar at the limit stays whole", SourceType::Calendar, std::string(450, 'b'), 1},
        {"calendar over the limit is packed", SourceType::Calendar, sentences(12, 40), 2},
    };
    for (const auto& c : cases) {
        auto chunks = byte_chunker().smart_chunk(c.text, c.type);
        ASSERT_TRUE(chunks) << c.name;
        EXPECT_EQ(chunks->size(), c.chunks) << c.name;
        if (c.chunks == 1) {
            EXPECT_EQ(chunks->front().end_token, c.text.size()) << c.name;
        }
    }
}

TEST(SmartChunker, PackerStaysInBudgetOverlapsAndLosesNoSentence) {
    const auto text = sentences(30, 40);  // 41 tokens per sentence with its joining space
    auto chunks = byte_chunker().chunk_by_sentences(text, ChunkConfig{450, 50, 50});
    ASSERT_GE(chunks.size(), 3U);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunk_index, i);
        EXPECT_LE(chunks[i].text.size(), 450U);
        EXPECT_EQ(chunks[i].end_token - chunks[i].start_token >= chunks[i].text.size() - 1, true);
        if (i > 0) {
            // The next chunk starts with the carried tail of the one before.
            EXPECT_EQ(chunks[i].start_token, chunks[i - 1].end_token - 50);
            EXPECT_NE(chunks[i - 1].text.find(chunks[i].text.substr(0, 30)), std::string::npos);
        }
    }
    expect_all_sentences_kept(chunks, 30);
}

TEST(SmartChunker, ShortRemainderJoinsThePreviousChunk) {
    // Ten 40-byte sentences fill one chunk; the eleventh is a short remainder that must not be dropped.
    std::string text = sentences(11, 40) + "Fin.";
    auto chunks = byte_chunker().chunk_by_sentences(text, ChunkConfig{450, 0, 50});
    ASSERT_FALSE(chunks.empty());
    EXPECT_NE(chunks.back().text.find("Fin."), std::string::npos);
    expect_all_sentences_kept(chunks, 11);
    EXPECT_EQ(chunks.back().text.substr(chunks.back().text.size() - 4), "Fin.");
}

TEST(SmartChunker, SentencesEndAtAPointBeforeWhiteSpaceNeverInsideAName) {
    // A budget of one token closes a chunk before every sentence: the chunks are the sentences.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> sentences;
    };
    const std::vector<Case> cases = {
        {"real sentences", "Primera frase. ¿Segunda? ¡Tercera! Cuarta",
         {"Primera frase.", "¿Segunda?", "¡Tercera!", "Cuarta"}},
        {"a file name with its extension", "Ver contrato-final.pdf y Informe trimestral.docx. Fin.",
         {"Ver contrato-final.pdf y Informe trimestral.docx.", "Fin."}},
        {"the lines naming a file", "Archivo: Informe trimestral.docx\nUbicacion: OneDrive/Docs/Informe trimestral.docx\n\nTexto.",
         {"Archivo: Informe trimestral.docx", "Ubicacion: OneDrive/Docs/Informe trimestral.docx", "Texto."}},
        {"a decimal number, an ellipsis and a version", "Vale 3.14 euros... Usa v1.2.3.\tListo.",
         {"Vale 3.14 euros...", "Usa v1.2.3.", "Listo."}},
        {"a point at the end of a line", "Uno.\r\nDos.", {"Uno.", "Dos."}},
    };
    for (const auto& c : cases) {
        auto chunks = byte_chunker().chunk_by_sentences(c.text, ChunkConfig{1, 0, 0});
        std::vector<std::string> texts;
        for (const auto& chunk : chunks) texts.push_back(chunk.text);
        EXPECT_EQ(texts, c.sentences) << c.name;
    }
    // Packed together, a name keeps its point and extension.
    auto packed = byte_chunker().smart_chunk("Adjunto contrato-final.pdf. Firmado.", SourceType::LocalFile);
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->size(), 1U);
    EXPECT_EQ(packed->front().text, "Adjunto contrato-final.pdf. Firmado.");
}

TEST(SmartChunker, FileModesByContent) {
    auto html = byte_chunker().smart_chunk("<div>" + sentences(40, 40), SourceType::LocalFile);
    ASSERT_TRUE(html);
    ASSERT_GE(html->size(), 2U);
    // Only the last chunk may have taken in a short remainder.
    for (std::size_t i = 0; i + 1 < html->size(); ++i) EXPECT_LE((*html)[i].text.size(), 400U);

    // "###" in the middle of a line selects heading mode: no heading lines, so cut by size alone.
    auto hashes = byte_chunker().smart_chunk("intro ### middle\n" + sentences(5, 40), SourceType::OneDriveFile);
    ASSERT_TRUE(hashes);
    ASSERT_EQ(hashes->size(), 1U);
    EXPECT_EQ(hashes->front().section_title, std::nullopt);
}

TEST(SmartChunker, HeadingModeTitlesPagesAndTheShortLastSection) {
    std::string text = "# Introducción\n" + std::string(60, 'a') + "\n" +
                       "# Página 12\n" + std::string(60, 'b') + "\n" +
                       "## Cap. 5\n" + std::string(60, 'c') + "\n" +
                       "# Page twelve\n" + std::string(60, 'd') + "\n" +
                       "# Final\nbreve\n";
    auto chunks = byte_chunker().smart_chunk(text, SourceType::OneNotePage);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 4U);
    EXPECT_EQ((*chunks)[0].section_title, "Introducción");
    EXPECT_EQ((*chunks)[0].page_number, std::nullopt);
    EXPECT_EQ((*chunks)[1].section_title, "Introducción");
    EXPECT_EQ((*chunks)[1].page_number, 12);
    EXPECT_EQ((*chunks)[2].page_number, 5);
    EXPECT_EQ((*chunks)[3].section_title, "Page twelve");
    EXPECT_EQ((*chunks)[3].page_number, 5);
    // The last section is too short to stand alone and joins the chunk before it.
    EXPECT_NE((*chunks)[3].text.find("# Final\nbreve"), std::string::npos);
    for (std::size_t i = 1; i < chunks->size(); ++i) EXPECT_EQ((*chunks)[i].start_token, (*chunks)[i - 1].end_token);
}

TEST(SmartChunker, PageMarkers) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"Página 12", 12}, {"page 3 of 9", 3}, {"Cap. 5", 5}, {"pág. 4", 4}, {"Page twelve", std::nullopt},
        {"página 99999999999", std::nullopt}, {"Resumen", std::nullopt},
    };
    for (const auto& [heading, page] : cases) EXPECT_EQ(page_marker(heading), page) << heading;
}

TEST(SmartChunker, EmailHeaderBlockIsAChunkOrStaysWithTheBody) {
    const std::string long_header = "From: " + std::string(60, 'h');
    auto with_header = byte_chunker().smart_chunk(long_header + "\n\n" + sentences(3, 40), SourceType::Email);
    ASSERT_TRUE(with_header);
    ASSERT_EQ(with_header->size(), 2U);
    EXPECT_EQ((*with_header)[0].section_title, "Email Headers");
    EXPECT_EQ((*with_header)[0].chunk_index, 0U);
    EXPECT_EQ((*with_header)[1].section_title, "Email Body");
    EXPECT_EQ((*with_header)[1].chunk_index, 1U);

    // A short header (sender and subject) is kept in the body rather than dropped.
    auto short_header = byte_chunker().smart_chunk("From: ana\nSubject: hola\n\n" + sentences(3, 40), SourceType::Email);
    ASSERT_TRUE(short_header);
    ASSERT_EQ(short_header->size(), 1U);
    EXPECT_EQ(short_header->front().section_title, "Email Body");
    EXPECT_NE(short_header->front().text.find("Subject: hola"), std::string::npos);
}

TEST(SmartChunker, BoundsOnChunksAndInput) {
    auto many = byte_chunker().chunk_by_sentences(sentences(1000, 40), ChunkConfig{450, 50, 50});
    EXPECT_EQ(many.size(), max_chunks_per_mode);

    // Past 150,000 bytes nothing is read; the cut never splits a character.
    std::string big(max_chunk_input_bytes - 1, 'a');
    big += "é" + std::string(50'000, 'z') + "MARCA";
    auto cut = byte_chunker().smart_chunk(big, SourceType::TeamsChat);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->front().text.size(), max_chunk_input_bytes - 1);
    EXPECT_EQ(cut->front().text.find("MARCA"), std::string::npos);
}

TEST(TokenWindows, WindowsOverlapAndUndecodableOnesAreLeftOut) {
    embeddings_test::ByteTokenizer bytes;
    EXPECT_TRUE(chunk_by_token_windows(bytes, "").empty());
    auto one = chunk_by_token_windows(bytes, std::string(1500, 'a'));
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].end_token, 1500U);
    auto two = chunk_by_token_windows(bytes, std::string(1501, 'a'));
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[1].start_token, 1350U);
    EXPECT_EQ(two[1].end_token, 1501U);
    EXPECT_EQ(chunk_by_token_windows(bytes, std::string(2850, 'a')).size(), 2U);

    // The second window would start inside "é" (bytes 1349 and 1350).
    std::string text = std::string(1349, 'a') + "é" + std::string(3000, 'b');
    auto windows = chunk_by_token_windows(bytes, text);
    ASSERT_EQ(windows.size(), 3U);
    EXPECT_EQ(windows[0].start_token, 0U);
    EXPECT_EQ(windows[1].start_token, 2700U);
}

}  // namespace
