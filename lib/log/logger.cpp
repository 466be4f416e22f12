#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/fs/own_tree.h"
#include "core/fs/unique_fd.h"
#include "core/json/writer.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "log/folders.h"

namespace lumora::log {
namespace {

constexpr std::string_view file_stamp_pattern = "%Y%m%d_%H%M%S";
// Archives of one second beyond this many are not made; the session file then just keeps growing.
constexpr int max_archive_suffix = 9999;

std::optional<std::filesystem::path> proc_self_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::string program_source(const std::optional<std::filesystem::path>& exe) {
    if (!exe || !exe->has_filename()) return "Unknown";
    return exe->filename().string().find("lumora-cli") != std::string::npos ? "CLI" : "Desktop";
}

// One compact line without its line feed, through the system's JSON writer: the members in byte order of their
// keys, `data`'s keys sorted at every depth, control characters escaped (so a line stays one line) and invalid
// UTF-8 replaced.
std::string encode_line(std::string_view level, std::string_view module, std::string_view message,
                        std::string_view source, std::string_view timestamp, const std::optional<core::Json>& data) {
    std::string line;
    core::json::Writer writer(line);
    writer.begin_object();
    if (data) {
        writer.key("data");
        writer.value_sorted(*data);
    }
    writer.key("level");
    writer.string(level);
    writer.key("message");
    writer.string(message);
    writer.key("module");
    writer.string(module);
    writer.key("source");
    writer.string(source);
    writer.key("timestamp");
    writer.string(timestamp);
    writer.end_object();
    return line;
}

}  // namespace

Logger::Logger(const Folders& folders, LoggerOptions options)
    : options_(std::move(options)),
      source_(program_source(options_.executable_path ? options_.executable_path() : proc_self_exe())),
      max_size_(options_.max_size) {
    std::error_code ec;
    auto data_dir = folders.app_data_dir();
    root_ = data_dir ? *data_dir : std::filesystem::path(".");
    // Fix the folder now, so a later change of the working folder does not move the session's file.
    if (auto absolute = std::filesystem::absolute(root_, ec); !ec) root_ = absolute.lexically_normal();
    const std::filesystem::path logs = root_ / "logs";

    path_ = logs / ("lumora_" + core::format_local(now(), file_stamp_pattern) + ".log");
    if (core::make_own_folder(root_, logs)) std::filesystem::remove(logs / "latest.log", ec);

    // A second start within the same second appends to the first one's file: count what it holds already.
    if (core::is_own_regular_file(path_))
        if (auto size = std::filesystem::file_size(path_, ec); !ec) current_size_ = size;
}

std::chrono::system_clock::time_point Logger::now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}


void Logger::log(std::string_view level, std::string_view module, std::string_view message) {
    log(level, module, message, std::nullopt);
}

void Logger::log(std::string_view level, std::string_view module, std::string_view message,
                 const std::optional<core::Json>& data) {
    try {
        std::string line = bounded_line(level, module, message, data);
        line.push_back('\n');
        const std::uint64_t n = line.size();
        if (current_size_ + n > max_size_) {
            rotate();
            current_size_ = 0;
        }
        if (append(line)) current_size_ += n;
    } catch (...) {
        // The log never makes its caller fail; the line is lost.
    }
}

std::string Logger::bounded_line(std::string_view level, std::string_view module, std::string_view message,
                                 const std::optional<core::Json>& data) const {
    const std::string timestamp = core::format_local_timestamp(now());
    std::string line = encode_line(level, module, message, source_, timestamp, data);
    if (line.size() <= options_.max_line_bytes) return line;
    // Too long: keep the start of the message, smaller while escapes still make the line too long.
    const std::optional<core::Json> note =
        data ? std::optional<core::Json>(core::Json("[left out: line too long]")) : std::nullopt;
    for (std::size_t budget = options_.max_line_bytes / 2;; budget /= 2) {
        const std::string_view kept = core::cut_at_bytes(message, budget);
        const std::string shortened = fmt::format("{}… [{} bytes cut]", kept, message.size() - kept.size());
        line = encode_line(level, module, shortened, source_, timestamp, note);
        if (line.size() <= options_.max_line_bytes || budget == 0) return line;
    }
}

// Moves the session file to a free archive name; a failure (for instance no file yet) leaves it where it is.
void Logger::rotate() {
    const std::string stem = "lumora_archived_" + core::format_local(now(), file_stamp_pattern);
    const std::filesystem::path folder = path_.parent_path();
    // Never rename inside a folder a link planted at the logs folder leads to.
    if (!core::open_own_folder(root_, folder)) return;
    for (int suffix = 0; suffix <= max_archive_suffix; ++suffix) {
        // Two rotations within one second must not overwrite the earlier archive: "_1", "_2", … after the first.
        std::string name = suffix == 0 ? stem + ".log" : stem + "_" + std::to_string(suffix) + ".log";
        auto moved = core::rename_no_replace(path_, folder / name);
        if (moved) {
            // The open descriptor follows the archive: the next line opens a new session file.
            (void)file_.close();
            return;
        }
        if (!moved.error().is(core::OsError{EEXIST})) return;
    }
}

bool Logger::append(std::string_view line) {
    // A session file someone deleted (clearing the logs) is started again rather than written into the void.
    struct stat info {};
    if (file_.valid() && (::fstat(file_.get(), &info) != 0 || info.st_nlink == 0)) (void)file_.close();
    if (!file_.valid()) {
        // A logs folder removed since the start (the program's data was deleted) is not made again: the line is
        // lost. Never through a link or into a FIFO planted at the name or at the logs folder either.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_.parent_path(), ec))) return false;
        if (!core::make_own_folder(root_, path_.parent_path())) return false;
        // Owner-only: lines can carry the user's own texts (file names, messages).
        auto opened = core::open_or_create_own_file_for_append(path_, 0600);
        if (!opened) return false;
        file_ = std::move(*opened);
    }
    return core::write_all(file_.get(), line).has_value();
}

// ---- the global logger ----

namespace {

std::once_flag global_once;
// Never destroyed: threads may still log while the process exits.
Logger* global_logger = nullptr;
std::mutex global_mutex;

}  // namespace

void init_logger(const Folders& folders) {
    std::call_once(global_once, [&] { global_logger = new Logger(folders); });
}

void logger_instance() {
    std::call_once(global_once, [] { global_logger = new Logger(Folders::from_environment()); });
}

LoggerGuard lock_logger() {
    logger_instance();
    return LoggerGuard(*global_logger, std::unique_lock<std::mutex>(global_mutex));
}

void write(std::string_view level, std::string_view module, std::string_view message) {
    write(level, module, message, std::nullopt);
}

void write(std::string_view level, std::string_view module, std::string_view message,
           const std::optional<core::Json>& data) {
    auto logger = lock_logger();
    logger->log(level, module, message, data);
}

}  // namespace lumora::log
