#include "orvane/uuid.h"

#include <array>
#include <cstring>

#include "core/codec/random.h"

namespace orvane {

namespace {

// Identifiers are drawn in batches: one system call per 64 ids keeps a step's cost small.
struct RandomBatch {
    std::array<std::uint8_t, 16 * 64> bytes{};
    std::size_t used = sizeof(bytes);

    void take(std::uint8_t* out) {
        if (used == sizeof(bytes)) {
            auto fresh = core::random_bytes(sizeof(bytes));
            std::memcpy(bytes.data(), fresh.data(), sizeof(bytes));
            used = 0;
        }
        std::memcpy(out, bytes.data() + used, 16);
        used += 16;
    }
};

}  // namespace

Uuid Uuid::random() {
    thread_local RandomBatch batch;
    std::uint8_t b[16];
    batch.take(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    Uuid id;
    for (int i = 0; i < 8; ++i) id.hi = (id.hi << 8) | b[i];
    for (int i = 8; i < 16; ++i) id.lo = (id.lo << 8) | b[i];
    return id;
}

std::string Uuid::to_string() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    auto put = [&](std::uint64_t v, int from_byte, int to_byte) {
        for (int i = from_byte; i < to_byte; ++i) {
            auto byte = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    };
    put(hi, 0, 4);
    out.push_back('-');
    put(hi, 4, 6);
    out.push_back('-');
    put(hi, 6, 8);
    out.push_back('-');
    put(lo, 0, 2);
    out.push_back('-');
    put(lo, 2, 8);
    return out;
}

}  // namespace orvane
