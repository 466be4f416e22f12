// The session log: one process-wide logger writing one compact JSON object per line to
// <data folder>/logs/lumora_<start time>.log, rotating the file aside before it would pass 10 MiB.
//
// Thread-safety: every use goes through one mutex; `lock_logger()` returns a guard that holds it.
// The convenience functions (`info`, `warn`, …) take the lock for one line. Logging never fails the caller.
// Never pass secrets (keys, tokens, PINs, passwords, e-mail addresses) to the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json/json_fwd.h"

namespace lumora {
class Folders;
}

namespace lumora::log {

class Logger {
public:
    // Builds a logger whose file lies in the logs folder of `folders` (the current folder when the data folder
    // cannot be found), creating that folder and deleting a stale "latest.log". No file is created yet.
    explicit Logger(const Folders& folders);

    void log(std::string_view level, std::string_view module, std::string_view message,
             const std::optional<core::Json>& data = std::nullopt);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t max_size() const { return max_size_; }

    // Tests shrink the rotation threshold instead of writing 10 MiB.
    void set_max_size_for_tests(std::uint64_t bytes) { max_size_ = bytes; }

private:
    std::filesystem::path path_;
    std::uint64_t max_size_ = 10'485'760;
    std::uint64_t current_size_ = 0;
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
LoggerGuard lock_logger();

// One line through the global logger, with the usual level texts.
void write(std::string_view level, std::string_view module, std::string_view message,
           const std::optional<core::Json>& data = std::nullopt);
inline void info(std::string_view module, std::string_view message) { write("INFO", module, message); }
inline void debug(std::string_view module, std::string_view message) { write("DEBUG", module, message); }
inline void warn(std::string_view module, std::string_view message) { write("WARN", module, message); }
inline void error(std::string_view module, std::string_view message) { write("ERROR", module, message); }

}  // namespace lumora::log
