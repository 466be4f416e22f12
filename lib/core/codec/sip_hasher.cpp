/*
 * Implements SipHash-1-3 as a stream: the key seeds four state words, and write mixes in each full
 * 8-byte word while holding leftover bytes in tail_. finish pads and finalises a copy of that
 * state. The one-shot functions run the same hasher, so split and whole input agree.
 */
#include "core/codec/sip_hasher.h"

#include <bit>

namespace core {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // One compression round per message word, three finalisation rounds: the 1-3 variant.
    void compress(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
    SipState s{v0_, v1_, v2_, v3_};
    std::size_t i = 0;
    // Complete a word left partly filled by an earlier write.
    while (tail_size_ > 0 && tail_size_ < 8 && i < bytes.size()) {
        // Bytes fill the word from the low end: with three bytes held, the next one is shifted
        // left by 24 bits.
        tail_ |= static_cast<std::uint64_t>(bytes[i++]) << (8 * tail_size_);
        if (++tail_size_ == 8) {
            s.compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        // Reading from the highest index down builds a little-endian word on any host, which keeps
        // hashes equal across machines.
        for (int k = 7; k >= 0; --k) word = (word << 8) | bytes[i + static_cast<std::size_t>(k)];
        s.compress(word);
    }
    // Stores at most seven bytes, and runs only when the tail was empty after the first loop. With
    // 5 bytes held, a 13-byte write uses 3 to complete the word, 8 as a full word, and leaves 2
    // here.
    for (; i < bytes.size(); ++i) tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_size_++);
    length_ += bytes.size();
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u8(std::uint8_t byte) { write(std::span(&byte, 1)); }

std::uint64_t SipHasher13::finish() const {
    SipState s{v0_, v1_, v2_, v3_};
    // The tail holds at most seven bytes, so the top byte is free for the length modulo 256; 300
    // bytes written gives 44 there.
    s.compress(tail_ | (length_ & 0xFF) << 56);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    SipHasher13 hasher(k0, k1);
    hasher.write(bytes);
    return hasher.finish();
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipHasher13 hasher(k0, k1);
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace core
