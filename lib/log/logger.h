// The session log: one process-wide logger writing one compact JSON object per line to
// <data folder>/logs/lumora_<start time>.log, moving the file aside before it would pass 10 MiB.
//
// A line is {"data":…,"level":…,"message":…,"module":…,"source":…,"timestamp":…} with keys in byte order
// ("data" only when given, nested keys sorted too), then a line feed; a line is at most 16 KiB (see LoggerOptions).
// The file stays open between lines (opened for appending, so others may read it meanwhile); it is closed when
// it is moved aside, and a file someone deleted is started again at the next line. Failures are silent: the line
// is dropped.
//
// Thread-safety: every use goes through one mutex; `lock_logger()` returns a guard that holds it, and
// `Logger::log` must only be called under it (or on a Logger of one's own). The convenience functions (`info`,
// `warn`, …) take the lock for one line, so lines never interleave; calling them while holding a guard would
// deadlock. Logging never fails the caller.
// Never pass secrets (keys, tokens, PINs, passwords) or e-mail addresses to the log, neither in the message nor
// in `data`: the file is plain text that is read and sent on when support asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/fs/unique_fd.h"
#include "core/json/json_fwd.h"

namespace lumora {
class Folders;
}

namespace lumora::log {

struct LoggerOptions {
    // Rotation threshold: a line that would take the bytes written since the last rotation past it moves the
    // file aside first.
    std::uint64_t max_size = 10'485'760;
    // Longest line written. Lines are about texts from outside too (file names, peers' answers, damaged files),
    // which may be huge: a longer line keeps the start of its message, says how many bytes were cut, and leaves
    // `data` out.
    std::size_t max_line_bytes = 16'384;
    // Wall clock for the session file name, the time stamps and archive names; empty means the system clock.
    std::function<std::chrono::system_clock::time_point()> now = {};
    // Path of the running program, looked up once when the logger is built; empty means /proc/self/exe. Absent
    // when unknown.
    std::function<std::optional<std::filesystem::path>()> executable_path = {};
};

class Logger {
public:
    // Builds a logger whose file lies in the logs folder of `folders` (the current folder when the data folder
    // cannot be found), creating that folder and deleting a stale "latest.log". No file is created yet; when the
    // session file already exists (a second start within the same second) its size counts as already written.
    explicit Logger(const Folders& folders, LoggerOptions options = {});

    // Two overloads rather than a default argument: a defaulted std::optional<core::Json> would need the whole
    // JSON header in every file that logs.
    void log(std::string_view level, std::string_view module, std::string_view message);
    void log(std::string_view level, std::string_view module, std::string_view message,
             const std::optional<core::Json>& data);

    const std::filesystem::path& path() const { return path_; }
    // The data folder that holds the logs folder: listings and deletions of the logs start from it.
    const std::filesystem::path& root() const { return root_; }
    std::uint64_t max_size() const { return max_size_; }

    // Tests shrink the rotation threshold instead of writing 10 MiB.
    void set_max_size_for_tests(std::uint64_t bytes) { max_size_ = bytes; }

private:
    std::chrono::system_clock::time_point now() const;
    std::string bounded_line(std::string_view level, std::string_view module, std::string_view message,
                             const std::optional<core::Json>& data) const;
    void rotate();
    bool append(std::string_view line);

    LoggerOptions options_;
    std::filesystem::path root_;  // the data folder (absolute), which holds the logs folder
    std::filesystem::path path_;
    std::string source_;  // "Desktop", "CLI" or "Unknown", from the program's name
    std::uint64_t max_size_;
    std::uint64_t current_size_ = 0;
    core::UniqueFd file_;  // the session file while open
};

// Exclusive access to the global logger for as long as the guard lives.
class LoggerGuard {
public:
    LoggerGuard(Logger& logger, std::unique_lock<std::mutex> lock) : logger_(&logger), lock_(std::move(lock)) {}
    Logger* operator->() const { return logger_; }
    Logger& operator*() const { return *logger_; }

private:
    Logger* logger_;
    std::unique_lock<std::mutex> lock_;
};

// Gives the global logger its folders. Call once at start-up before the first line; later calls change nothing.
// A logger used before this call resolves its folders from the environment.
void init_logger(const Folders& folders);

// Makes sure the global logger exists (created on first use, once, even when threads race).
void logger_instance();
// Creates the global logger if needed and locks it.
LoggerGuard lock_logger();

// One line through the global logger, with the usual level texts.
void write(std::string_view level, std::string_view module, std::string_view message);
void write(std::string_view level, std::string_view module, std::string_view message,
           const std::optional<core::Json>& data);
inline void info(std::string_view module, std::string_view message) { write("INFO", module, message); }
inline void debug(std::string_view module, std::string_view message) { write("DEBUG", module, message); }
inline void warn(std::string_view module, std::string_view message) { write("WARN", module, message); }
inline void error(std::string_view module, std::string_view message) { write("ERROR", module, message); }

}  // namespace lumora::log
