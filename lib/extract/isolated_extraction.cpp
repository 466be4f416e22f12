#include "extract/isolated_extraction.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/extraction_methods.h"
#include "extract/extract_error.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "log/logger.h"

namespace lumora::extract {

namespace {

using nlohmann::json;

constexpr std::uint64_t max_response_bytes = 1ull << 30;
constexpr rlim_t helper_address_space = 8ull << 30;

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

// What a crashed or hung helper means for the file.
core::Result<ExtractedDocument> helper_failed(IsolatedFormat format, const std::filesystem::path& path,
                                              bool timed_out, std::string_view detail) {
    log::warn("extract", fmt::format("Extraction helper {} on {}: {}", timed_out ? "timed out" : "failed",
                                     format_name(format), detail));
    if (format == IsolatedFormat::Pdf)
        return fallback_document(path, extraction_method::pdf_crashed,
                                 timed_out ? "El lector de PDF no terminó a tiempo con este archivo"
                                           : "El lector de PDF se detuvo con este archivo; puede estar dañado");
    if (timed_out)
        return core::fail(make_error(ExtractError::TimedOut, "El archivo tardó demasiado en leerse"));
    return core::fail(make_error(ExtractError::Package, "No se pudo leer el archivo; puede estar dañado"));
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
    }
    return "pdf";
}

std::optional<IsolatedFormat> format_from_name(std::string_view name) {
    for (auto format : {IsolatedFormat::Pdf, IsolatedFormat::Docx, IsolatedFormat::Pptx, IsolatedFormat::Spreadsheet})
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
    }
    return extract_pdf_text(path, max_tokens, limits);
}

std::string limits_argument(const ExtractionLimits& limits) {
    return fmt::format("{},{},{},{},{},{},{},{},{}", limits.max_text_bytes, limits.max_package_bytes,
                       limits.max_pdf_bytes, limits.max_zip_entries, limits.max_entry_bytes,
                       limits.max_total_uncompressed, limits.max_compression_ratio, limits.max_nesting_depth,
                       limits.max_spreadsheet_cells);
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
    if (values.size() != 9 || values[7] > UINT32_MAX) return std::nullopt;
    ExtractionLimits limits;
    limits.max_text_bytes = values[0];
    limits.max_package_bytes = values[1];
    limits.max_pdf_bytes = values[2];
    limits.max_zip_entries = values[3];
    limits.max_entry_bytes = values[4];
    limits.max_total_uncompressed = values[5];
    limits.max_compression_ratio = values[6];
    limits.max_nesting_depth = static_cast<std::uint32_t>(values[7]);
    limits.max_spreadsheet_cells = values[8];
    return limits;
}

std::filesystem::path helper_executable() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "lumora-extract-helper";
}

std::string helper_response(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                            const ExtractionLimits& limits) {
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
            response = {{"ok", false}, {"code", code}, {"message", result.error().message()}};
        }
    } catch (const std::exception& e) {
        response = {{"ok", false}, {"code", static_cast<int>(ExtractError::Package)}, {"message", e.what()}};
    }
    capture_extraction_log(nullptr);
    json log_lines = json::array();
    for (const auto& line : lines) log_lines.push_back({line.level, line.module, line.message});
    response["log"] = std::move(log_lines);
    return response.dump(-1, ' ', false, json::error_handler_t::replace);
}

core::Result<ExtractedDocument> run_isolated(IsolatedFormat format, const std::filesystem::path& path,
                                             std::uint64_t max_tokens, const ExtractionLimits& limits,
                                             const std::filesystem::path& helper) {
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0) {
        log::warn("extract", "Extraction helper not installed; parsing in process");
        return run_in_process(format, path, max_tokens, limits);
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return core::fail(make_error(ExtractError::TaskFailed, "task failed: cannot create a pipe"));

    const std::string format_arg(format_name(format));
    const std::string tokens_arg = std::to_string(max_tokens);
    const std::string path_arg = path.string();
    const std::string limits_arg = limits_argument(limits);
    std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(format_arg.c_str()),
                               const_cast<char*>(tokens_arg.c_str()), const_cast<char*>(path_arg.c_str()),
                               const_cast<char*>(limits_arg.c_str()), nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C"), nullptr};

    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return core::fail(make_error(ExtractError::TaskFailed, "task failed: cannot start the extraction helper"));
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setpgid(0, 0);
        struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct rlimit memory {helper_address_space, helper_address_space};
        ::setrlimit(RLIMIT_AS, &memory);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(null_fd, 2);
        ::execve(helper.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(pipe_fds[1]);

    std::string output;
    bool timed_out = false, too_long = false;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_budget;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd poll_fd {pipe_fds[0], POLLIN, 0};
        int ready = ::poll(&poll_fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (output.size() > max_response_bytes) {
            too_long = true;
            break;
        }
    }
    ::close(pipe_fds[0]);
    if (timed_out || too_long) ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return helper_failed(format, path, true, "time budget passed");
    if (too_long) return helper_failed(format, path, false, "answer too long");
    if (WIFSIGNALED(status))
        return helper_failed(format, path, false, fmt::format("signal {}", WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return helper_failed(format, path, false, fmt::format("exit status {}", WEXITSTATUS(status)));
    try {
        auto response = json::parse(output);
        replay_log(response.value("log", json::array()));
        if (response.at("ok").get<bool>()) return from_json(response.at("document"));
        auto code = static_cast<ExtractError>(response.at("code").get<int>());
        return core::fail(make_error(code, response.at("message").get<std::string>()));
    } catch (const std::exception& e) {
        return helper_failed(format, path, false, std::string("unreadable answer: ") + e.what());
    }
}

}  // namespace lumora::extract
