// The plain lines start-up writes to standard output and standard error (progress and fatal messages), each
// followed by a line break and flushed at once, so they keep their order with the other stream.
// Thread-safety: stdio locks the stream for each call.
#pragma once

#include <cstdio>
#include <string_view>

namespace lumora::app {

inline void print_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace lumora::app
