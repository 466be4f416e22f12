#include "core/codec/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace core {
namespace {

// The kernel's generator, which libsodium's own reads on Linux, read directly: random bytes are asked for while the
// window starts (the bridge's key), and libsodium, which the program loads on first use, is not needed for them.
void fill_random(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no secure generator: nothing sound to hand out
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    fill_random(bytes.data(), n);
    return bytes;
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    fill_random(b.data(), b.size());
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
