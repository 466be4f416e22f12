#include "orvane/duration_text.h"

#include <cstdint>

namespace orvane {

namespace {

// whole.fraction with the fraction's trailing zeros removed; `scale` is the number of units in one whole.
std::string decimal(std::uint64_t value, std::uint64_t scale, const char* unit) {
    std::string out = std::to_string(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        std::string padded;
        for (std::uint64_t s = scale / 10; s > 0 && fraction < s; s /= 10) padded.push_back('0');
        padded += digits;
        while (!padded.empty() && padded.back() == '0') padded.pop_back();
        out += "." + padded;
    }
    return out + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
    auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    if (ns >= 1'000'000'000ULL) return decimal(ns, 1'000'000'000ULL, "s");
    if (ns >= 1'000'000ULL) return decimal(ns, 1'000'000ULL, "ms");
    if (ns >= 1'000ULL) return decimal(ns, 1'000ULL, "µs");
    return std::to_string(ns) + "ns";
}

}  // namespace orvane
