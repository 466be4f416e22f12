// The log commands: the current session log's path, its last lines, clearing the log folder, and lines written
// for the front end. Each holds the logger's lock for its whole run, so no line is appended half-way through.
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "commands/command_registry.h"
#include "core/fs/own_file.h"
#include "core/fs/own_tree.h"
#include "core/json/codec.h"
#include "core/text/utf8.h"
#include "log/error_context.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

struct ReadRecentLogsArgs {
    std::optional<core::json::Count> limit;
};
const core::json::Record<ReadRecentLogsArgs>& json_record(core::json::Tag<ReadRecentLogsArgs>) {
    static const core::json::Record<ReadRecentLogsArgs> record("ReadRecentLogsArgs",
                                                              core::json::field("limit", &ReadRecentLogsArgs::limit));
    return record;
}

struct LogFromFrontendArgs {
    std::string level;
    std::string module;
    std::string message;
    std::optional<std::string> data;
};
const core::json::Record<LogFromFrontendArgs>& json_record(core::json::Tag<LogFromFrontendArgs>) {
    using core::json::field;
    static const core::json::Record<LogFromFrontendArgs> record(
        "LogFromFrontendArgs", field("level", &LogFromFrontendArgs::level),
        field("module", &LogFromFrontendArgs::module), field("message", &LogFromFrontendArgs::message),
        field("data", &LogFromFrontendArgs::data));
    return record;
}

constexpr std::uint64_t default_recent_lines = 100;

// The session log of the data folder: reached from the data folder without a link (the logs folder included),
// never blocking on a FIFO put at its name.
core::Result<std::string> read_session_log(const log::Logger& logger) {
    const core::UniqueFd fd =
        TRY(core::open_own_file_for_reading_beneath(logger.root(), logger.path(), core::LinksBelow::Refuse));
    std::string text = TRY(core::read_own_file(fd, std::numeric_limits<std::size_t>::max()));
    if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
    return text;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

CommandResult get_log_file_path(CommandContext&, const core::Json&) {
    auto logger = log::lock_logger();
    return core::Json(core::repair_utf8(logger->path().string()));
}

CommandResult read_recent_logs(CommandContext&, const ReadRecentLogsArgs& args) {
    const std::uint64_t limit = args.limit ? args.limit->value : default_recent_lines;
    auto logger = log::lock_logger();
    auto text = read_session_log(*logger);
    if (!text) return std::unexpected(fmt::format("Failed to read log file: {}", text.error().message()));
    std::vector<std::string> lines = split_lines(*text);
    const std::size_t keep_from = lines.size() > limit ? lines.size() - limit : 0;
    core::Json out = core::Json::array();
    for (std::size_t i = keep_from; i < lines.size(); ++i) out.push_back(std::move(lines[i]));
    return out;
}

CommandResult clear_logs(CommandContext&, const core::Json&) {
    auto logger = log::lock_logger();
    const std::filesystem::path folder = logger->path().parent_path();
    if (folder.empty()) return std::unexpected(std::string("Cannot get logs directory"));
    // The logs folder is listed and emptied from the data folder without following a link: one planted at the
    // logs folder must never lead the deletion to another folder's files. Every failure is passed over: files
    // another program holds open simply stay.
    auto entries = core::list_own_folder(logger->root(), folder);
    if (!entries) return core::Json();
    auto dir = core::open_own_folder(logger->root(), folder);
    if (!dir) return core::Json();
    for (const core::OwnFolderEntry& entry : *entries) {
        // Files (and links) only: a folder named *.log is left alone.
        if (entry.type == core::OwnEntryType::Folder) continue;
        if (std::filesystem::path(entry.name).extension() == ".log" || entry.name == "latest.log")
            (void)core::remove_own_entry_at(*dir, entry.name);
    }
    return core::Json();
}

CommandResult log_from_frontend(CommandContext&, const LogFromFrontendArgs& args) {
    std::optional<core::Json> data;
    if (args.data) {
        auto parsed = core::json::parse_record<core::Json>(*args.data);
        data = parsed ? std::move(*parsed) : core::Json(*args.data);
    }
    auto logger = log::lock_logger();
    logger->log(args.level, fmt::format("Frontend:{}", args.module), args.message, data);
    return core::Json();
}

}  // namespace

void register_log_commands(CommandTable& table) {
    table.add("get_log_file_path", RunMode::Synchronous, get_log_file_path);
    table.add_with_args<ReadRecentLogsArgs>("read_recent_logs", RunMode::Synchronous, read_recent_logs);
    table.add("clear_logs", RunMode::Synchronous, clear_logs);
    table.add_with_args<LogFromFrontendArgs>("log_from_frontend", RunMode::Synchronous, log_from_frontend);
}

}  // namespace lumora::commands
