// lumora-extract-helper --serve: extracts the files named by the JSON request lines on its standard input and
// answers each with one JSON line. lumora-extract-helper <format> <max_tokens> <path> [<limits>]: one file.
// The program runs its PDF and Office parsing here, so that a crash or hang of a third-party parser ends only
// this process.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "extract/isolated_extraction.h"

int main(int argc, char** argv) {
    // A parser that needs more memory than the helper's address-space limit ends it with a status of its own,
    // so the program can say the file is too large rather than damaged.
    std::set_new_handler([] { std::_Exit(lumora::extract::helper_out_of_memory_status); });
    if (argc == 2 && std::string_view(argv[1]) == "--serve") {
        std::ios::sync_with_stdio(false);
        std::string line;
        while (std::getline(std::cin, line)) {
            auto answer = lumora::extract::serve_request(
                line, [](const std::string& progress) { std::cout << progress << '\n' << std::flush; });
            if (!answer) return 2;
            std::cout << *answer << '\n' << std::flush;
        }
        return 0;
    }
    if (argc != 4 && argc != 5) {
        std::fputs("usage: lumora-extract-helper --serve | <pdf|docx|pptx|spreadsheet|yaml|json|xml|html> <max_tokens> <path> [<limits>]\n",
                   stderr);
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
