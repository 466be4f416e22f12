#include "embeddings/xlmr_tokenizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_map>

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
        {"a text the character map removes whole", "\x7f", {0, 2}},
        {"a piece between special tokens the character map removes whole", "<s>\x7f<s>", {0, 0, 0, 2}},
        {"a removed character after a word", "Hola\x7f", {0, 5, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer().encode(c.text), c.ids) << c.name;
    }
}

struct ReferenceCase {
    const char* name;
    std::string text;
    std::vector<std::int64_t> ids;
};
#include "xlmr_reference_ids.inc"

// The reference tokenizer library's ids (written by xlmr_reference_ids.mjs) on the generated model's tokenizer.json:
// its character map applied per grapheme cluster, scripts, planes, white space, controls and the 512 cut; and on
// a vocabulary whose near ties only a sum in double precision decides as the reference does.
TEST(XlmrTokenizer, GivesTheReferenceLibrarysIds) {
    for (const auto& c : model_reference_cases) {
        EXPECT_EQ(tokenizer().encode(c.text), c.ids) << c.name;
    }
    auto near_ties = XlmrTokenizer::parse(near_ties_tokenizer_json);
    ASSERT_TRUE(near_ties) << near_ties.error().message();
    for (const auto& c : near_ties_reference_cases) {
        EXPECT_EQ((*near_ties)->encode(c.text), c.ids) << c.name;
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

// The segmentation as a plain search over a hash table of the pieces (a piece listed twice keeps its last id and
// score, as in the reference library), with scores summed in double precision:
// the best-scoring split of each "▁"-led word, unknown characters fused into one unknown token, or spelled as
// byte pieces with byte fallback.
class ReferenceSegmenter {
public:
    ReferenceSegmenter(const std::vector<std::pair<std::string, float>>& vocab, bool byte_fallback)
        : vocab_(vocab), byte_fallback_(byte_fallback) {
        double lowest = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < vocab.size(); ++i) {
            ids_.insert_or_assign(vocab[i].first, static_cast<std::int64_t>(i));
            lowest = std::min(lowest, double(vocab[i].second));
        }
        unknown_score_ = lowest - 10.0;
    }
    std::vector<std::int64_t> encode(const std::string& text) const {
        std::vector<std::int64_t> out;
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t to = std::min(text.find(' ', from), text.size());
            segment("\u2581" + text.substr(from, to - from), out);
            from = to + 1;
        }
        return out;
    }

private:
    static std::size_t char_length(const std::string& s, std::size_t at) {
        const auto c = static_cast<unsigned char>(s[at]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return std::min(n, s.size() - at);
    }
    void segment(const std::string& word, std::vector<std::int64_t>& out) const {
        const std::size_t n = word.size();
        const double none = -std::numeric_limits<double>::infinity();
        std::vector<double> best(n + 1, none);
        std::vector<std::int64_t> id(n + 1, -1);
        std::vector<std::size_t> back(n + 1, 0);
        best[0] = 0;
        for (std::size_t start = 0; start < n; start += char_length(word, start)) {
            if (best[start] == none) continue;
            const std::size_t first = char_length(word, start);
            bool single = false;
            for (std::size_t end = start + first; end <= n; end += end < n ? char_length(word, end) : 1) {
                auto found = ids_.find(word.substr(start, end - start));
                if (found != ids_.end()) {
                    single = single || end == start + first;
                    const double score = best[start] + double(vocab_[std::size_t(found->second)].second);
                    if (score > best[end]) best[end] = score, id[end] = found->second, back[end] = start;
                }
                if (end == n) break;
            }
            if (!single && best[start] + unknown_score_ > best[start + first]) {
                best[start + first] = best[start] + unknown_score_, id[start + first] = unknown, back[start + first] = start;
            }
        }
        std::vector<std::pair<std::int64_t, std::pair<std::size_t, std::size_t>>> path;
        for (std::size_t at = n; at > 0; at = back[at]) path.push_back({id[at], {back[at], at}});
        bool previous_unknown = false;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (it->first == unknown && byte_fallback_) {
                for (std::size_t b = it->second.first; b < it->second.second; ++b) {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    const auto byte = static_cast<unsigned char>(word[b]);
                    const auto piece = ids_.find(std::string("<0x") + hex[byte >> 4] + hex[byte & 15] + ">");
                    out.push_back(piece != ids_.end() ? piece->second : unknown);
                }
                continue;
            }
            if (it->first == unknown && previous_unknown) continue;
            previous_unknown = it->first == unknown;
            out.push_back(it->first);
        }
    }
    static constexpr std::int64_t unknown = 0;
    std::vector<std::pair<std::string, float>> vocab_;
    bool byte_fallback_;
    double unknown_score_ = 0;
    std::unordered_map<std::string, std::int64_t> ids_;
};

// A vocabulary of a few thousand random pieces over several scripts (pieces that extend others, pieces listed
// twice, long ones), and random text over the same characters plus some outside it.
TEST(XlmrTokenizer, SegmentsAsTheBestSplitOverTheWholeVocabulary) {
    const std::vector<std::string> letters = {"a", "e", "o", "r", "s", "t", "ñ", "ü", "д", "ж", "世", "界", "\u2581"};
    const std::vector<std::string> outside = {"x", "🙂", "ß", "é"};
    const std::vector<std::string> typed(letters.begin(), letters.end() - 1);  // a "▁" typed would split the word
    std::mt19937 rng(31);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    for (const bool byte_fallback : {false, true}) {
        std::vector<std::pair<std::string, float>> vocab = {{"<unk>", 0.0F}};
        std::uniform_real_distribution<float> score(-12.0F, -1.0F);
        for (int i = 0; i < 3000; ++i) {
            std::string piece = rng() % 3 == 0 ? "\u2581" : "";
            for (int c = 1 + int(rng() % (i % 50 == 0 ? 14 : 5)); c > 0; --c) piece += pick(letters);
            vocab.emplace_back(piece, score(rng));
            if (i % 97 == 0) vocab.emplace_back(piece, score(rng));  // the same piece again, another score
        }
        if (byte_fallback) {
            static constexpr char hex[] = "0123456789ABCDEF";
            for (int b = 0; b < 256; ++b) vocab.emplace_back(std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">", -20.0F);
        }
        nlohmann::json model = {{"type", "Unigram"}, {"unk_id", 0}, {"byte_fallback", byte_fallback}};
        model["vocab"] = nlohmann::json::array();
        for (const auto& [piece, value] : vocab) model["vocab"].push_back({piece, value});
        const nlohmann::json file = {
            {"model", model},
            {"pre_tokenizer",
             {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}}}};
        auto tokenizer = XlmrTokenizer::parse(file.dump());
        ASSERT_TRUE(tokenizer) << tokenizer.error().message();
        const ReferenceSegmenter reference(vocab, byte_fallback);
        for (int t = 0; t < 300; ++t) {
            std::string text;
            for (int w = 1 + int(rng() % 6); w > 0; --w) {
                if (!text.empty()) text += ' ';
                for (int c = 1 + int(rng() % 12); c > 0; --c) text += rng() % 9 == 0 ? pick(outside) : pick(typed);
            }
            EXPECT_EQ((*tokenizer)->encode(text, 100'000), reference.encode(text))
                << text << (byte_fallback ? " (byte fallback)" : "");
        }
    }
}

}  // namespace
