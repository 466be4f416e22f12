#include "embeddings/xlmr_tokenizer.h"

#include <gtest/gtest.h>

#include "model_folder.h"

namespace {

using lumora::embeddings::XlmrTokenizer;

const XlmrTokenizer& tokenizer() {
    static auto loaded = XlmrTokenizer::load(embeddings_test::test_model_folder() / "tokenizer.json");
    if (!loaded) throw std::runtime_error(loaded.error().chain());
    return **loaded;
}

// Ids derived by hand from the vocabulary in make_model_files.py: 0 <s>, 2 </s>, 3 <unk>, 4 "▁", 5 "▁Hola",
// 6 "▁mundo", 7 "▁El", 8 "▁niño", 9 "▁come", 12 "▁Grüße", 13 "▁aus", 14 "▁Köln", 15 "▁При", 16 "вет",
// 18 "▁мир", 19 "▁你好", 20 "世界", 21 "▁AB", 22 ".", 25 "▁fin", 28 "▁pa", 29 "ra".
TEST(XlmrTokenizer, KnownIdsForMultilingualSentences) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"spanish with punctuation", "Hola mundo.", {0, 5, 6, 22, 2}},
        {"best segmentation, not the longest first piece", "El niño come", {0, 7, 8, 9, 2}},
        {"german", "Grüße aus Köln", {0, 12, 13, 14, 2}},
        {"cyrillic: two pieces score better than one", "Привет мир", {0, 15, 16, 18, 2}},
        {"chinese without spaces", "你好世界", {0, 19, 20, 2}},
        {"viterbi beats greedy", "para", {0, 28, 29, 2}},
        {"charsmap: fullwidth letters and a ligature", "ＡＢ ﬁn", {0, 21, 25, 2}},
        {"charsmap: no-break space", "Hola\u00A0mundo", {0, 5, 6, 2}},
        {"charsmap: decomposed n with tilde", "El nin\u0303o", {0, 7, 8, 2}},
        {"runs of spaces collapse", "Hola    mundo", {0, 5, 6, 2}},
        {"unknown characters fuse into one unknown token", "Hola 🙂🙂", {0, 5, 4, 3, 2}},
        {"special token text is the special token", "<s>Hola", {0, 0, 5, 2}},
        {"empty text", "", {0, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer().encode(c.text), c.ids) << c.name;
    }
}

TEST(XlmrTokenizer, LongTextIsCutToTheMaximumWithItsClosingToken) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Hola ";
    EXPECT_EQ(tokenizer().encode(text, 5), (std::vector<std::int64_t>{0, 5, 5, 5, 2}));
    // The trailing space is a "▁" of its own, as in the reference tokenizer.
    EXPECT_EQ(tokenizer().encode(text).size(), 23U);
}

TEST(XlmrTokenizer, RefusesWhatItDoesNotImplement) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"not json", "{"},
        {"bpe model", R"({"model":{"type":"BPE","vocab":{}}})"},
        {"unknown normalizer", R"({"model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0]]},"normalizer":{"type":"NFKD"}})"},
        {"bad charsmap", R"({"model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0]]},"normalizer":{"type":"Precompiled","precompiled_charsmap":"AAAA"}})"},
    };
    for (const auto& [name, json] : cases) {
        EXPECT_FALSE(XlmrTokenizer::parse(json).has_value()) << name;
    }
}

}  // namespace
