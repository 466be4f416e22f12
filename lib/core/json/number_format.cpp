#include "core/json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace core::json {
namespace {

// Lays out the shortest digits of a finite non-zero value: plain decimals while the decimal point falls within
// `max_plain` digits, else one digit, a point, the rest and an exponent.
void lay_out(std::string& out, const char* sci, std::size_t length, int max_plain) {
    // `sci` is the scientific form from to_chars: [-]d[.ddd]e(+|-)xx
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    char digits[32];
    int n = 0;
    for (; i < length && sci[i] != 'e'; ++i)
        if (sci[i] != '.') digits[n++] = sci[i];
    // to_chars leaves no terminating zero, so the exponent is read within the given length only.
    int exponent = 0;
    const char* exponent_begin = sci + i + 1;
    if (exponent_begin < sci + length && *exponent_begin == '+') ++exponent_begin;
    std::from_chars(exponent_begin, sci + length, exponent);
    int kk = exponent + 1;  // the value is 0.d1d2…dn × 10^kk
    int k = kk - n;         // the value is d1d2…dn × 10^k

    if (k >= 0 && kk <= max_plain) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(kk - n), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_plain) {
        out.append(digits, kk);
        out += '.';
        out.append(digits + kk, n - kk);
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, n);
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, n - 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

template <class F>
void append_float(std::string& out, F value, int max_plain) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    lay_out(out, buffer, static_cast<std::size_t>(result.ptr - buffer), max_plain);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, 16); }
void append_f32(std::string& out, float value) { append_float(out, value, 13); }

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string format_f32(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

}  // namespace core::json
