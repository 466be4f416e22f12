// Log lines of the extractors. In the program they go to the session log; inside the extraction helper process
// they are captured and handed back to the program with the result, which writes them there.
//
// Thread-safety: the capture is per thread; writing goes through the logger's lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::extract {

struct LogLine {
    std::string level;
    std::string module;
    std::string message;
};

// While set (not null), this thread's extraction log lines are appended here instead of being written.
void capture_extraction_log(std::vector<LogLine>* lines);

namespace elog {
void write(std::string_view level, std::string_view module, std::string_view message);
inline void info(std::string_view module, std::string_view message) { write("INFO", module, message); }
inline void debug(std::string_view module, std::string_view message) { write("DEBUG", module, message); }
inline void warn(std::string_view module, std::string_view message) { write("WARN", module, message); }
}  // namespace elog

}  // namespace lumora::extract
