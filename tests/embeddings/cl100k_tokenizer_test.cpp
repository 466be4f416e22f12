#include <gtest/gtest.h>

#include "embeddings/chunk_tokenizer.h"
#include "embeddings/smart_chunker.h"
#include "model_folder.h"

namespace {

using namespace lumora::embeddings;

std::shared_ptr<const Cl100kTokenizer> cl100k() {
    static auto loaded = Cl100kTokenizer::installed();
    if (!loaded) throw std::runtime_error(loaded.error().chain());
    return *loaded;
}

TEST(Cl100kTokenizer, KnownIdsAndRoundTrips) {
    EXPECT_EQ(cl100k()->encode_ordinary("hello world"), (std::vector<TokenId>{15339, 1917}));
    EXPECT_EQ(cl100k()->encode_ordinary("Hello, world!"), (std::vector<TokenId>{9906, 11, 1917, 0}));
    for (std::string text : {"¿Qué tal, niño? Grüße aus Köln.", "Привет мир", "你好，世界", "emoji 🙂 and\ttabs\n\n  x",
                             "12345 67890 3.14159"}) {
        const auto tokens = cl100k()->encode_ordinary(text);
        EXPECT_EQ(cl100k()->decode(tokens), text);
    }
}

TEST(Cl100kTokenizer, SpecialTokenTextCountsAsTextUnlessAsked) {
    const std::string text = "a<|endoftext|>b";
    const auto special = cl100k()->encode_with_special(text);
    ASSERT_EQ(special.size(), 3U);
    EXPECT_EQ(special[1], 100257U);
    EXPECT_GT(cl100k()->encode_ordinary(text).size(), 3U);
    EXPECT_EQ(cl100k()->decode(special), text);
}

TEST(Cl100kTokenizer, DecodeRefusesACutCharacter) {
    const auto tokens = cl100k()->encode_ordinary("𝄞");
    if (tokens.size() == 1) GTEST_SKIP() << "one token: nothing to cut";
    EXPECT_EQ(cl100k()->decode(std::span(tokens).first(1)), std::nullopt);
}

TEST(Cl100kTokenizer, DrivesTheChunker) {
    SmartChunker chunker(cl100k());
    std::string text;
    for (int i = 0; i < 200; ++i) text += "La frase número " + std::to_string(i) + " habla del índice. ";
    auto chunks = chunker.smart_chunk(text, lumora::store::SourceType::LocalFile);
    ASSERT_TRUE(chunks);
    ASSERT_GE(chunks->size(), 3U);
    for (std::size_t i = 0; i + 1 < chunks->size(); ++i) {
        EXPECT_LE(cl100k()->count_tokens((*chunks)[i].text), 460U);
    }
    EXPECT_NE(chunks->back().text.find("número 199"), std::string::npos);
}

}  // namespace
