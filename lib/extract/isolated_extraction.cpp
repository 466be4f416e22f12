#include "extract/isolated_extraction.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/fs/child_group_guard.h"
#include "config/extraction_methods.h"
#include "extract/extract_error.h"
#include "extract/extraction_pace.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "log/logger.h"

namespace lumora::extract {

namespace {

using nlohmann::json;

constexpr std::uint64_t max_response_bytes = 1ull << 30;

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

std::optional<std::string> text_or_none(const json& value) {
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<std::uint64_t> number_or_none(const json& value) {
    return value.is_number_unsigned() ? std::optional<std::uint64_t>(value.get<std::uint64_t>()) : std::nullopt;
}

json to_json(const ExtractedDocument& document) {
    const auto& m = document.metadata;
    json pages = json::array();
    for (const auto& page : document.pages)
        pages.push_back({{"text", page.text}, {"page_number", page.page_number}, {"length", page.length}});
    return {{"metadata",
             {{"page_count", m.page_count ? json(*m.page_count) : json(nullptr)},
              {"file_size", m.file_size ? json(*m.file_size) : json(nullptr)},
              {"document_type", m.document_type},
              {"title", optional_text(m.title)},
              {"author", optional_text(m.author)},
              {"subject", optional_text(m.subject)},
              {"keywords", optional_text(m.keywords)},
              {"created", optional_text(m.created)},
              {"modified", optional_text(m.modified)},
              {"truncated", m.truncated}}},
            {"content", document.content},
            {"pages", pages},
            {"method", document.method},
            {"token_count", document.token_count}};
}

ExtractedDocument from_json(const json& value) {
    ExtractedDocument document;
    const auto& m = value.at("metadata");
    document.metadata.page_count = number_or_none(m.at("page_count"));
    document.metadata.file_size = number_or_none(m.at("file_size"));
    document.metadata.document_type = m.at("document_type").get<std::string>();
    document.metadata.title = text_or_none(m.at("title"));
    document.metadata.author = text_or_none(m.at("author"));
    document.metadata.subject = text_or_none(m.at("subject"));
    document.metadata.keywords = text_or_none(m.at("keywords"));
    document.metadata.created = text_or_none(m.at("created"));
    document.metadata.modified = text_or_none(m.at("modified"));
    document.metadata.truncated = m.at("truncated").get<bool>();
    document.content = value.at("content").get<std::string>();
    for (const auto& page : value.at("pages")) {
        ExtractedPage p;
        p.text = page.at("text").get<std::string>();
        p.page_number = page.at("page_number").get<std::uint64_t>();
        p.length = page.at("length").get<std::uint64_t>();
        document.pages.push_back(std::move(p));
    }
    document.method = value.at("method").get<std::string>();
    document.token_count = value.at("token_count").get<std::uint64_t>();
    return document;
}

// How a helper ended without answering.
enum class HelperEnd { Failed, TimedOut, OutOfMemory };

// What a crashed, hung or exhausted helper means for the file.
core::Result<ExtractedDocument> helper_failed(IsolatedFormat format, const std::filesystem::path& path,
                                              std::uint64_t max_tokens, const ExtractionLimits& limits,
                                              HelperEnd end, std::string_view detail) {
    const bool timed_out = end == HelperEnd::TimedOut;
    log::warn("extract", fmt::format("Extraction helper {} on {}: {}", timed_out ? "timed out" : "failed",
                                     format_name(format), detail));
    if (format == IsolatedFormat::Yaml || format == IsolatedFormat::Json || format == IsolatedFormat::Xml)
        return extract_plain_text(path, max_tokens, limits);
    if (format == IsolatedFormat::Pdf)
        return fallback_document(path, extraction_method::pdf_crashed,
                                 timed_out ? "El lector de PDF no terminó a tiempo con este archivo"
                                 : end == HelperEnd::OutOfMemory
                                     ? "El PDF es demasiado grande para extraer su texto"
                                     : "El lector de PDF se detuvo con este archivo; puede estar dañado");
    if (timed_out)
        return core::fail(make_error(ExtractError::TimedOut, "El archivo tardó demasiado en leerse"));
    // The parser needed more memory than a helper is given: the file is too large for it, not damaged.
    if (end == HelperEnd::OutOfMemory)
        return core::fail(make_error(ExtractError::TooLarge, "El archivo es demasiado grande para leerlo"));
    return core::fail(make_error(ExtractError::Package, "No se pudo leer el archivo; puede estar dañado"));
}

// The work pages of a progress line, absent for any other line.
std::optional<std::uint64_t> progress_of(std::string_view line) {
    if (!line.starts_with("{\"progress\"")) return std::nullopt;
    try {
        auto value = json::parse(line);
        return value.at("progress").at("work_pages").get<std::uint64_t>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The failure a helper answered: its code and message, and the cause's chain as the cause.
core::Error error_from(const json& response) {
    auto error = make_error(static_cast<ExtractError>(response.at("code").get<int>()),
                            response.at("message").get<std::string>());
    if (auto cause = response.find("cause"); cause != response.end() && cause->is_string())
        error.with_cause(core::Error(cause->get<std::string>()));
    return error;
}

void replay_log(const json& lines) {
    if (!lines.is_array()) return;
    for (const auto& line : lines)
        if (line.is_array() && line.size() == 3 && line[0].is_string() && line[1].is_string() && line[2].is_string())
            log::write(line[0].get<std::string>(), line[1].get<std::string>(), line[2].get<std::string>());
}

}  // namespace

std::string_view format_name(IsolatedFormat format) {
    switch (format) {
        case IsolatedFormat::Pdf: return "pdf";
        case IsolatedFormat::Docx: return "docx";
        case IsolatedFormat::Pptx: return "pptx";
        case IsolatedFormat::Spreadsheet: return "spreadsheet";
        case IsolatedFormat::Yaml: return "yaml";
        case IsolatedFormat::Json: return "json";
        case IsolatedFormat::Xml: return "xml";
        case IsolatedFormat::Html: return "html";
    }
    return "pdf";
}

std::optional<IsolatedFormat> format_from_name(std::string_view name) {
    for (auto format : {IsolatedFormat::Pdf, IsolatedFormat::Docx, IsolatedFormat::Pptx, IsolatedFormat::Spreadsheet,
                        IsolatedFormat::Yaml, IsolatedFormat::Json, IsolatedFormat::Xml, IsolatedFormat::Html})
        if (format_name(format) == name) return format;
    return std::nullopt;
}

core::Result<ExtractedDocument> run_in_process(IsolatedFormat format, const std::filesystem::path& path,
                                               std::uint64_t max_tokens, const ExtractionLimits& limits) {
    switch (format) {
        case IsolatedFormat::Pdf: return extract_pdf_text(path, max_tokens, limits);
        case IsolatedFormat::Docx: return extract_docx(path, max_tokens, limits);
        case IsolatedFormat::Pptx: return extract_pptx(path, max_tokens, limits);
        case IsolatedFormat::Spreadsheet: return extract_spreadsheet(path, max_tokens, limits);
        case IsolatedFormat::Yaml: return extract_yaml(path, max_tokens, limits);
        case IsolatedFormat::Json: return extract_json(path, max_tokens, limits);
        case IsolatedFormat::Xml: return extract_xml(path, max_tokens, limits);
        case IsolatedFormat::Html: return extract_html(path, max_tokens, limits);
    }
    return extract_pdf_text(path, max_tokens, limits);
}

std::string limits_argument(const ExtractionLimits& limits) {
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}", limits.max_text_bytes, limits.max_package_bytes,
                       limits.max_pdf_bytes, limits.max_pdf_page_stream_bytes, limits.max_zip_entries, limits.max_entry_bytes,
                       limits.max_total_uncompressed, limits.max_compression_ratio, limits.max_nesting_depth,
                       limits.max_spreadsheet_cells, limits.max_line_bytes, limits.helper_cpu_seconds,
                       limits.time_budget.count(), limits.helper_cpu_per_page.count(), limits.time_per_page.count(),
                       limits.bytes_per_paced_page);
}

std::optional<ExtractionLimits> limits_from_argument(std::string_view text) {
    std::vector<std::uint64_t> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::uint64_t value = 0;
        auto [at, error] = std::from_chars(text.data() + start, text.data() + end, value);
        if (error != std::errc() || at != text.data() + end || end == start) return std::nullopt;
        values.push_back(value);
        start = end + 1;
    }
    if (values.size() != 16 || values[8] > UINT32_MAX) return std::nullopt;
    for (std::size_t i = 12; i < 15; ++i)
        if (values[i] > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) return std::nullopt;
    ExtractionLimits limits;
    limits.max_text_bytes = values[0];
    limits.max_package_bytes = values[1];
    limits.max_pdf_bytes = values[2];
    limits.max_pdf_page_stream_bytes = values[3];
    limits.max_zip_entries = values[4];
    limits.max_entry_bytes = values[5];
    limits.max_total_uncompressed = values[6];
    limits.max_compression_ratio = values[7];
    limits.max_nesting_depth = static_cast<std::uint32_t>(values[8]);
    limits.max_spreadsheet_cells = values[9];
    limits.max_line_bytes = values[10];
    limits.helper_cpu_seconds = values[11];
    limits.time_budget = std::chrono::milliseconds(static_cast<std::int64_t>(values[12]));
    limits.helper_cpu_per_page = std::chrono::milliseconds(static_cast<std::int64_t>(values[13]));
    limits.time_per_page = std::chrono::milliseconds(static_cast<std::int64_t>(values[14]));
    limits.bytes_per_paced_page = values[15];
    return limits;
}

std::filesystem::path helper_executable() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "lumora-extract-helper";
}

std::string helper_response(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                            const ExtractionLimits& limits, const std::function<void(const std::string&)>& send_line) {
    std::function<void(std::uint64_t)> on_work;
    if (send_line) on_work = [&send_line](std::uint64_t pages) { send_line(progress_line(pages)); };
    begin_paced_extraction(limits, max_tokens, true, std::move(on_work));
    std::vector<LogLine> lines;
    capture_extraction_log(&lines);
    json response;
    try {
        auto result = run_in_process(format, path, max_tokens, limits);
        if (result) {
            response = {{"ok", true}, {"document", to_json(*result)}};
        } else {
            int code = result.error().has_domain<ExtractError>() ? static_cast<int>(result.error().code<ExtractError>())
                                                                  : static_cast<int>(ExtractError::Package);
            const auto* cause = result.error().cause();
            response = {{"ok", false},
                        {"code", code},
                        {"message", result.error().message()},
                        {"cause", cause ? json(cause->chain()) : json(nullptr)}};
        }
    } catch (const std::exception& e) {
        response = {{"ok", false},
                    {"code", static_cast<int>(ExtractError::Package)},
                    {"message", "No se pudo leer el archivo; puede estar dañado"},
                    {"cause", e.what()}};
    }
    capture_extraction_log(nullptr);
    end_paced_extraction();
    json log_lines = json::array();
    for (const auto& line : lines) log_lines.push_back({line.level, line.module, line.message});
    response["log"] = std::move(log_lines);
    return response.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// One running helper in serving mode: requests on its standard input, one answer line each on its output.
struct HelperProcess {
    pid_t pid = -1;
    int to_helper = -1;
    int from_helper = -1;
    std::string pending;  // bytes read past the last answer line
    std::uint64_t served = 0;

    enum class Ended { Killed, OutOfCpu, OutOfMemory };

    // Ends the helper, and tells whether it had already ended by its CPU limit or out of memory.
    Ended kill_and_reap() {
        Ended ended = Ended::Killed;
        if (pid > 0) {
            // A helper whose output ended is already exiting: its status keeps the signal that ended it.
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) ended = Ended::OutOfCpu;
            if (WIFEXITED(status) && WEXITSTATUS(status) == helper_out_of_memory_status) ended = Ended::OutOfMemory;
        }
        if (to_helper >= 0) ::close(to_helper);
        if (from_helper >= 0) ::close(from_helper);
        pid = -1;
        to_helper = from_helper = -1;
        return ended;
    }
};

// A served helper is replaced after this many files, so that whatever a parser leaks stays bounded.
constexpr std::uint64_t files_per_helper = 500;
constexpr std::size_t max_idle_helpers = 32;

std::mutex& pool_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::vector<HelperProcess>>& idle_helpers() {
    static auto* idle = new std::map<std::string, std::vector<HelperProcess>>();  // never destroyed: helpers
    return *idle;                                                                // end with the program's pipes
}

std::optional<HelperProcess> start_helper(const std::filesystem::path& helper, rlim_t address_space) {
    // Requests go through a socket so that writing to a helper that died fails with EPIPE instead of raising
    // SIGPIPE in the program (send with MSG_NOSIGNAL).
    int input[2], output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::nullopt;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return std::nullopt;
    }
    const std::string serve = "--serve";
    std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(serve.c_str()), nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C"), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        return std::nullopt;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setpgid(0, 0);
        struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct rlimit memory {address_space, address_space};
        ::setrlimit(RLIMIT_AS, &memory);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(null_fd, 2);
        ::execve(helper.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    ::setpgid(child, child);
    core::guard_child_group(child);
    ::close(input[0]);
    ::close(output[1]);
    HelperProcess process;
    process.pid = child;
    process.to_helper = input[1];
    process.from_helper = output[0];
    return process;
}

// Idle helpers are kept per executable and address-space limit (the limit is set when a helper starts).
std::string pool_key(const std::filesystem::path& helper, const ExtractionLimits& limits) {
    return helper.string() + "#" + std::to_string(limits.helper_address_space);
}

HelperProcess take_helper(const std::filesystem::path& helper, const ExtractionLimits& limits, bool& started) {
    {
        std::lock_guard lock(pool_lock());
        auto& idle = idle_helpers()[pool_key(helper, limits)];
        if (!idle.empty()) {
            auto process = std::move(idle.back());
            idle.pop_back();
            started = false;
            return process;
        }
    }
    started = true;
    auto process = start_helper(helper, static_cast<rlim_t>(limits.helper_address_space));
    return process ? std::move(*process) : HelperProcess{};
}

void return_helper(const std::filesystem::path& helper, const ExtractionLimits& limits, HelperProcess process) {
    if (process.served >= files_per_helper) {
        process.kill_and_reap();
        return;
    }
    std::lock_guard lock(pool_lock());
    auto& idle = idle_helpers()[pool_key(helper, limits)];
    if (idle.size() >= max_idle_helpers) {
        process.kill_and_reap();
        return;
    }
    idle.push_back(std::move(process));
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Answer { Line, Ended, TimedOut, TooLong };

// Reads up to the next line feed, within the deadline.
Answer read_line(HelperProcess& process, std::chrono::steady_clock::time_point deadline, std::string& line) {
    char buffer[65536];
    for (;;) {
        if (auto end = process.pending.find('\n'); end != std::string::npos) {
            line = process.pending.substr(0, end);
            process.pending.erase(0, end + 1);
            return Answer::Line;
        }
        if (process.pending.size() > max_response_bytes) return Answer::TooLong;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Answer::TimedOut;
        struct pollfd poll_fd {process.from_helper, POLLIN, 0};
        int ready = ::poll(&poll_fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) return Answer::Ended;
        if (ready <= 0) continue;
        auto n = ::read(process.from_helper, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Answer::Ended;
        process.pending.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string helper_request(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                           const ExtractionLimits& limits) {
    return json{{"format", format_name(format)},
                {"max_tokens", max_tokens},
                {"path", path.string()},
                {"limits", limits_argument(limits)}}
               .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string progress_line(std::uint64_t work_pages) {
    return json{{"progress", {{"work_pages", work_pages}}}}.dump();
}

std::optional<std::string> serve_request(std::string_view line,
                                         const std::function<void(const std::string&)>& send_line) {
    try {
        auto request = json::parse(line);
        auto format = format_from_name(request.at("format").get<std::string>());
        auto limits = limits_from_argument(request.at("limits").get<std::string>());
        if (!format || !limits) return std::nullopt;
        return helper_response(*format, request.at("path").get<std::string>(),
                               request.at("max_tokens").get<std::uint64_t>(), *limits, send_line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

core::Result<ExtractedDocument> run_isolated(IsolatedFormat format, const std::filesystem::path& path,
                                             std::uint64_t max_tokens, const ExtractionLimits& limits,
                                             const std::filesystem::path& helper) {
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0) {
        log::warn("extract", "Extraction helper not installed; parsing in process");
        return run_in_process(format, path, max_tokens, limits);
    }
    const auto request = helper_request(format, path, max_tokens, limits) + "\n";
    // The wait stretches for the work the helper reports, bounded here as well by the file's size: the answer
    // comes from a process that parses hostile files.
    const auto file_bytes = file_size_of(path).value_or(0);
    // An idle helper may have died meanwhile (its pipe is then closed): one fresh helper is tried after it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool started = false;
        auto process = take_helper(helper, limits, started);
        if (process.pid < 0)
            return core::fail(make_error(ExtractError::TaskFailed, "No se pudo iniciar la extracción del texto",
                                         "task failed: cannot start the extraction helper"));
        // The helper stops at the budget (stretched by the pages it reports) and answers with what it read; the
        // grace is the time that answer may take.
        const auto sent = std::chrono::steady_clock::now();
        auto deadline = sent + limits.time_budget + limits.stop_grace;
        std::string line;
        auto answer = write_all(process.to_helper, request) ? read_line(process, deadline, line) : Answer::Ended;
        while (answer == Answer::Line) {
            const auto work = progress_of(line);
            if (!work) break;
            const auto paced = paced_work_pages(*work, 0, file_bytes, limits);
            deadline = sent + limits.time_budget + limits.stop_grace + paced * limits.time_per_page;
            answer = read_line(process, deadline, line);
        }
        if (answer != Answer::Line) {
            const auto ended = process.kill_and_reap();
            const bool out_of_cpu = ended == HelperProcess::Ended::OutOfCpu;
            if (answer == Answer::Ended && !started && ended == HelperProcess::Ended::Killed) continue;  // stale
            if (answer == Answer::TimedOut || out_of_cpu)
                return helper_failed(format, path, max_tokens, limits, HelperEnd::TimedOut,
                                     out_of_cpu ? "CPU time limit passed" : "time budget passed");
            if (ended == HelperProcess::Ended::OutOfMemory)
                return helper_failed(format, path, max_tokens, limits, HelperEnd::OutOfMemory,
                                     "out of memory");
            return helper_failed(format, path, max_tokens, limits, HelperEnd::Failed,
                                 answer == Answer::TooLong ? "answer too long" : "the helper ended");
        }
        try {
            auto response = json::parse(line);
            replay_log(response.value("log", json::array()));
            ++process.served;
            core::Result<ExtractedDocument> result =
                response.at("ok").get<bool>() ? core::Result<ExtractedDocument>(from_json(response.at("document")))
                                              : core::fail(error_from(response));
            return_helper(helper, limits, std::move(process));
            return result;
        } catch (const std::exception& e) {
            process.kill_and_reap();
            return helper_failed(format, path, max_tokens, limits, HelperEnd::Failed,
                                 std::string("unreadable answer: ") + e.what());
        }
    }
    return helper_failed(format, path, max_tokens, limits, HelperEnd::Failed, "the helper ended");
}

}  // namespace lumora::extract
