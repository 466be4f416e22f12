// Shortest round-trip text of floating-point numbers, as every JSON output of the system writes them.
//
// A double is written with the fewest digits that read back to the same double; a float with the fewest digits
// that read back to the same float (so 0.1f prints "0.1", not the digits of its double widening). Whole values
// keep a ".0" ("5.0"); very large or very small magnitudes use an exponent without "+" ("1e300", "1.5e-7").
// Non-finite values have no JSON form: the JSON writer prints them as null; these functions print "NaN", "inf",
// "-inf".
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>

namespace core::json {

void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace core::json
