// lumora-extract-helper <format> <max_tokens> <path> [<limits>]: extracts one file and prints the result as one JSON
// line.
// The program starts it per file so that a crash or hang of a third-party parser ends only this process.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "extract/isolated_extraction.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: lumora-extract-helper <pdf|docx|pptx|spreadsheet> <max_tokens> <path> [<limits>]\n", stderr);
        return 2;
    }
    auto format = lumora::extract::format_from_name(argv[1]);
    std::string_view tokens_text(argv[2]);
    std::uint64_t max_tokens = 0;
    auto [end, error] = std::from_chars(tokens_text.data(), tokens_text.data() + tokens_text.size(), max_tokens);
    if (!format || error != std::errc() || end != tokens_text.data() + tokens_text.size()) return 2;
    lumora::extract::ExtractionLimits limits;
    if (argc == 5) {
        auto given = lumora::extract::limits_from_argument(argv[4]);
        if (!given) return 2;
        limits = *given;
    }
    auto line = lumora::extract::helper_response(*format, argv[3], max_tokens, limits);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
