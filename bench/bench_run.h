// What the long benches' runs share: a result or the end of the run with its error, the seconds since a start, a
// size read from the environment.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace bench_run {

// The value, or the bench ends with the error's text.
template <typename T>
T must(core::Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "failed: %s\n", result.error().chain().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `name`'s value as a count, or `fallback` when it is not set; a value that is not a whole count ends the bench.
inline std::size_t env_size(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    std::size_t count = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, count);
    if (error != std::errc{} || stop != end) {
        std::fprintf(stderr, "%s is not a count: %s\n", name, value);
        std::exit(2);
    }
    return count;
}

}  // namespace bench_run
