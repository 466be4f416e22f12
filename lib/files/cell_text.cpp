#include "files/cell_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/text/utf8.h"
#include "extract/workbook_reader.h"

namespace lumora::files {

namespace {

// Shortest text that reads back to the same value, without exponent.
std::string plain_decimal(double value) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == std::trunc(x)) return plain_decimal(x);
    const double magnitude = std::fabs(x);
    if (magnitude < 0.01 || magnitude >= 1'000'000) {
        // "1.23e-3": the C++ formatter rounds the exact value half to even, then the exponent loses "+" and zeros.
        char buffer[64];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 2);
        std::string text(buffer, error == std::errc() ? end : buffer);
        const auto e = text.find('e');
        if (e == std::string::npos) return text;
        std::string mantissa = text.substr(0, e);
        std::string_view exponent = std::string_view(text).substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
            negative = exponent.front() == '-';
            exponent.remove_prefix(1);
        }
        while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
        return fmt::format("{}e{}{}", mantissa, negative ? "-" : "", exponent);
    }
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 2);
    return std::string(buffer, error == std::errc() ? end : buffer);
}

std::string cut_text(const std::string& text) {
    if (text.size() <= 50) return text;
    return std::string(core::cut_at_bytes(text, 47)) + "...";
}

}  // namespace

std::string cell_preview_text(const extract::CellValue& cell) {
    struct Visitor {
        std::string operator()(const extract::CellEmpty&) const { return {}; }
        std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
        std::string operator()(double v) const { return float_text(v); }
        std::string operator()(const std::string& v) const { return cut_text(v); }
        std::string operator()(bool v) const { return v ? "✓" : "✗"; }
        // A number in a date format reads as the date it stands for, not as its day count.
        std::string operator()(const extract::CellDateSerial& v) const { return extract::serial_date_text(v.serial); }
        std::string operator()(const extract::CellIsoDateTime& v) const {
            return v.text.size() <= 10 ? v.text : std::string(core::cut_at_bytes(v.text, 10));
        }
        std::string operator()(const extract::CellIsoDuration& v) const { return v.text; }
        std::string operator()(const extract::CellError&) const { return "#ERROR"; }
    };
    return std::visit(Visitor{}, cell);
}

}  // namespace lumora::files
