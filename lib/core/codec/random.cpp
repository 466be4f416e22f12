#include "core/codec/random.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace core {
namespace {

void ensure_sodium() {
    // sodium_init picks and seeds the generator once; it is safe to race but cheaper to call once.
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) std::abort();  // no secure generator: nothing sound to hand out
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    ensure_sodium();
    std::vector<std::uint8_t> bytes(n);
    if (n > 0) randombytes_buf(bytes.data(), n);
    return bytes;
}

std::string uuid_v4() {
    ensure_sodium();
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

}  // namespace core
