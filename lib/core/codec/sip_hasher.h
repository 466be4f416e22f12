// SipHash-1-3 with a 128-bit key (k0, k1), giving a 64-bit value: the hash behind the identity values of tool
// calls, cached ids and file fingerprints, which must stay stable across runs and machines.
//
// Feeding bytes in pieces gives the same value as feeding them in one piece. A text is hashed as its UTF-8
// bytes; callers that follow the usual string-hash convention append one 0xFF byte after it.
// Thread-safety: siphash13 is safe from any thread; one SipHasher13 value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace core {

class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1);

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    void write_u8(std::uint8_t byte);
    // The hash of everything written so far (the hasher may go on being written to).
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // bytes not yet forming a full 8-byte word, little-endian
    std::size_t tail_size_ = 0;  // how many bytes tail_ holds
    std::uint64_t length_ = 0;   // bytes written in all
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace core
