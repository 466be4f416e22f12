/*
 * Checks the hex codec, SHA-256 and SipHash-1-3 against fixed expected values, and checks that
 * feeding a hasher in pieces gives the same result as one call. The SHA-256 tests compare digests
 * as text, some of them produced by hex_encode, so a fault in hex encoding can fail them too.
 * Tables of cases run in loops where SCOPED_TRACE names the failing row. A hasher object collects
 * input through its write or update calls, and finish() turns what was collected into the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/codec_error.h"
#include "core/codec/hex.h"
#include "core/codec/sha256.h"
#include "core/codec/sip_hasher.h"

namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    // 0x00 has to come out as two digits instead of being shortened, and 0xFF has its top bit set,
    // which would go wrong if a byte were widened as a signed value.
    const std::vector<std::uint8_t> bytes = {0x00, 0x1A, 0xFF, 0x7E};
    EXPECT_EQ(core::hex_encode(bytes), "001aff7e");
    EXPECT_EQ(core::hex_encode(std::string_view("")), "");
    for (std::string text : {"001aff7e", "001AFF7E", "001aFf7E"}) {
        auto decoded = core::hex_decode(text);
        ASSERT_TRUE(decoded.has_value()) << text;
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Hex, DecodeRejectsBadDigitsAndOddLength) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The position counts from zero and names the first bad character. "abc" has only valid
    // digits, so its length alone fails it. "00 1" has an even length of four, so the space at
    // index 2 is what gets reported. A newline can't be shown between quotes, so it's given as its
    // hex code.
    const Case cases[] = {{"abc", "Odd number of digits"},
                          {"zz", "Invalid character 'z' at position 0"},
                          {"00 1", "Invalid character ' ' at position 2"},
                          {"0\n", "Invalid character 0x0A at position 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = core::hex_decode(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_TRUE(decoded.error().is(core::CodecError::InvalidHex));
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        std::string digest;
    };
    // SHA-256 works on 64-byte blocks and pads with at least 9 bytes. The 56-byte text needs 56 +
    // 9 = 65 bytes, so its padding spills into a second block. The million bytes fill exactly
    // 15,625 blocks, which leaves the padding a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters go into the trace, so a failure on the million-byte input
        // doesn't flood the output.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(core::sha256_hex(c.input), c.digest);
        EXPECT_EQ(core::hex_encode(core::sha256(c.input)), c.digest);
    }
}

TEST(Sha256, FedInPiecesEqualsOneCallAndStartsOverAfterFinish) {
    const std::string text(10'000, 'x');
    core::Sha256 hasher;
    // 37 doesn't divide 64, so pieces straddle block boundaries: the second covers bytes 37 to 73
    // and crosses 64. The last piece starts at 9,990, where substr cuts it to the 10 bytes that
    // remain.
    for (std::size_t i = 0; i < text.size(); i += 37) hasher.update(std::string_view(text).substr(i, 37));
    EXPECT_EQ(hasher.finish(), core::sha256(text));
    // The same object is used again with no reset call. Getting the digest of "abc" alone proves
    // that finish() discarded the 10,000 bytes fed before.
    hasher.update("abc");
    EXPECT_EQ(core::hex_encode(hasher.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// SipHash-1-3 reference vectors: key bytes 00..0f (k0 and k1 read little-endian), message bytes 00..len-1, the
// 64-bit result given as its little-endian bytes. The SipHash-2-4 value for the empty message would be
// 0x726fdb47dd0e0e31.
TEST(SipHash13, ReferenceVectors) {
    struct Case {
        std::size_t length;
        std::uint8_t le[8];
    };
    // SipHash reads 8-byte words and puts the leftover bytes in a last word together with the
    // length. Lengths 7, 8 and 15 therefore test a full leftover, none at all, and one word plus a
    // full leftover.
    const Case cases[] = {
        {0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}},
        {1, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9}},
        {2, {0x4d, 0xd4, 0xc7, 0x4d, 0x02, 0x9b, 0xcb, 0x82}},
        {3, {0xfb, 0xf7, 0xdd, 0xe7, 0xb8, 0x0a, 0xf8, 0x8b}},
        {7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}},
        {8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
        {15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}},
        {63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
    };
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> message(c.length);
        for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i);
        std::uint64_t expected = 0;
        // Starts from le[7], the most significant byte, and shifts the others in below it. The row
        // for length 0 becomes 0xabac0158050fc4dc.
        for (int i = 7; i >= 0; --i) expected = (expected << 8) | c.le[i];
        EXPECT_EQ(core::siphash13(k0, k1, message), expected);
    }
}

// The identity hashes use both keys zero.
TEST(SipHash13, ZeroKeyVectors) {
    EXPECT_EQ(core::siphash13(0, 0, std::string_view("")), 0xd1fba762150c532cULL);
    EXPECT_EQ(core::siphash13(0, 0, std::string_view("siphash")), 0x8264ceeccb16bcbeULL);
}

TEST(SipHash13, SplitWritesGiveTheSameHash) {
    std::string message;
    for (int i = 0; i < 40; ++i) message += static_cast<char>('a' + i % 26);
    const std::uint64_t whole = core::siphash13(0, 0, message);
    for (std::size_t split = 0; split <= message.size(); ++split) {
        // The two cut points make three pieces, and some of them are empty: the first when split
        // is 0, the middle one when second equals split. Cuts inside an 8-byte word check that
        // leftover bytes carry over between writes.
        for (std::size_t second = split; second <= message.size(); second += 3) {
            core::SipHasher13 hasher(0, 0);
            hasher.write(std::string_view(message).substr(0, split));
            hasher.write(std::string_view(message).substr(split, second - split));
            hasher.write(std::string_view(message).substr(second));
            ASSERT_EQ(hasher.finish(), whole) << split << "/" << second;
        }
    }
    // The string-hash convention: the text's bytes, then one 0xFF byte.
    core::SipHasher13 text_hasher(0, 0);
    text_hasher.write("ls -la");
    text_hasher.write_u8(0xFF);
    EXPECT_EQ(text_hasher.finish(), core::siphash13(0, 0, std::string_view("ls -la\xFF")));
}

}  // namespace
