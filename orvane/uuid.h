// Uuid: the 128-bit identifier of a run or a step, drawn at random (version 4). Written as 36 lower-case
// characters in groups of 8-4-4-4-12.
//
// Thread-safety: a plain value; `Uuid::random` may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

struct Uuid {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    static Uuid random();
    std::string to_string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

using RunId = Uuid;
using StepId = Uuid;

}  // namespace orvane

template <>
struct std::hash<orvane::Uuid> {
    std::size_t operator()(const orvane::Uuid& id) const noexcept { return id.hi ^ (id.lo * 0x9e3779b97f4a7c15ULL); }
};
