// The short text of a duration used in run and tool messages: "30s", "1.5s", "250ms", "12µs", "7ns" (the number
// with only the fraction digits it needs, then the largest unit in which it is at least 1).
//
// Thread-safety: pure function.
#pragma once

#include <chrono>
#include <string>

namespace orvane {

std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace orvane
