#include <gtest/gtest.h>

#include <thread>

#include "extract/token_counter.h"

namespace lumora::extract {
namespace {

struct KnownCount {
    const char* text;
    std::uint64_t cl100k;
    std::uint64_t o200k;
};

// Counts of the reference encoder (tiktoken 1.0.22) for the same texts.
const KnownCount known_counts[] = {
    {"", 0, 0},
    {"hello world", 2, 2},
    {"tiktoken is great!", 6, 6},
    {"antidisestablishmentarianism", 6, 6},
    {"2 + 2 = 4", 7, 7},
    {"お誕生日おめでとう", 9, 8},
    {"<|endoftext|>", 1, 1},
    {"Hola, ¿qué tal? Señor Muñoz — 12345678 años.\r\n\r\n  fin  ", 22, 20},
    {"I'm here, you'LL see; they've DONE it", 13, 11},
    {"    indented\n\tcode();\n\n\n", 6, 6},
    {"emoji 😀🎉 mixed", 6, 5},
    {"ＡＢＣ全角１２３", 11, 7},
};

TEST(TokenCounter, MatchesTheReferenceCounts) {
    auto cl100k = BpeEncoder::load(installed_rank_table("cl100k_base"));
    auto o200k = BpeEncoder::load(installed_rank_table("o200k_base"));
    ASSERT_TRUE(cl100k) << cl100k.error().message();
    ASSERT_TRUE(o200k) << o200k.error().message();
    for (const auto& known : known_counts) {
        EXPECT_EQ((*cl100k)->count(known.text), known.cl100k) << known.text;
        EXPECT_EQ((*o200k)->count(known.text), known.o200k) << known.text;
    }
    EXPECT_EQ((*cl100k)->count(std::string(300, 'x')), 38u);
    EXPECT_EQ((*cl100k)->encode("hello world"), (std::vector<std::uint32_t>{15339, 1917}));
    EXPECT_EQ((*cl100k)->encode("tiktoken is great!"), (std::vector<std::uint32_t>{83, 1609, 5963, 374, 2294, 0}));
    EXPECT_EQ((*o200k)->encode("tiktoken is great!"), (std::vector<std::uint32_t>{83, 8251, 2488, 382, 2212, 0}));
}

TEST(TokenCounter, TruncatesOnTokenBoundaries) {
    const std::string text = "tiktoken is great!";
    EXPECT_EQ(*truncate_to_tokens(text, 6), text);
    EXPECT_EQ(*truncate_to_tokens(text, 5), "tiktoken is great");
    EXPECT_EQ(*truncate_to_tokens(text, 0), "");
    // "🎉" is split over two tokens in cl100k_base: a cut between them is refused.
    auto cut = truncate_to_tokens("emoji 😀🎉 mixed", 3);
    EXPECT_FALSE(cut);
}

TEST(TokenCounter, EstimateStandsInForAFailedCount) {
    core::Result<std::uint64_t> failed = core::fail("no encoder");
    EXPECT_EQ(tokens_or_estimate(failed, 10 / 4), 2u);
    EXPECT_EQ(tokens_or_estimate(core::Result<std::uint64_t>(7), 2), 7u);
}

TEST(TokenCounter, SharedEncoderGivesEveryThreadTheSameCount) {
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> counts(8);
    for (std::size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&, i] { counts[i] = *count_tokens("Hola, ¿qué tal? Señor Muñoz"); });
    for (auto& thread : threads) thread.join();
    for (auto count : counts) EXPECT_EQ(count, counts[0]);
    EXPECT_GT(counts[0], 0u);
}

TEST(TokenCounter, SpecialTokensCountOnceWhereverTheyOccur) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "<|endoftext|>";
    EXPECT_EQ(*count_tokens(many), 20000u);
    EXPECT_EQ(*count_tokens("hello world<|endoftext|>hello world<|fim_prefix|>"), 6u);
}

TEST(TokenCounter, LongRunsOfOneLetterStayFast) {
    // One pre-tokenised piece of 256 KiB: the merge must not be quadratic.
    auto count = count_tokens(std::string(1 << 18, 'a'));
    ASSERT_TRUE(count);
    EXPECT_GT(*count, 0u);
}

}  // namespace
}  // namespace lumora::extract
