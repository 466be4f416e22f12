#include "tools/shell/shell_service.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "python/child_process.h"

namespace lumora::tools::shell {

namespace {

constexpr std::array<std::string_view, 3> kElevation = {"sudo ", "su ", "doas "};

constexpr std::array<std::string_view, 40> kDangerous = {
    "rm -rf /", "rm -rf /*", "rm -rf ~", "rm -rf ~/", "mkfs", "dd if=", ":(){ :|:& };:", "chmod -R 777 /",
    "chown -R", "> /dev/sda", "mv /* /dev/null", "wget -O- | sh", "wget -O- | bash", "curl | sh", "curl | bash",
    "curl -s | sh", "curl -s | bash", "shutdown", "reboot", "halt", "poweroff", "init 0", "init 6", "killall",
    "pkill -9", "format c:", "del /f /s /q", "rd /s /q", "launchctl unload", "csrutil disable", "networksetup",
    "systemsetup", "dscl . -delete", "defaults delete", "remove-item -recurse -force c:\\",
    "remove-item -recurse -force ~", "stop-computer", "restart-computer", "stop-process", "format-volume"};

constexpr std::array<std::string_view, 5> kInterpreterPipes = {"| sh", "| bash", "| zsh", "| powershell", "| pwsh"};

constexpr std::array<std::string_view, 9> kTextReaders = {"cat",  "head", "tail",        "less",          "more",
                                                          "type", "gc",   "get-content", "select-string"};

struct BinaryKind {
    std::vector<std::string_view> endings;
    std::string_view hint;
};

const std::vector<BinaryKind>& binary_kinds() {
    static const std::vector<BinaryKind> table = {
        {{".xlsx", ".xls"},
         "Usa excel_read para leer y excel_edit para modificar. Cárgalas con: search_tools(query=\"excel\")"},
        {{".docx", ".doc"}, "Usa docx_read para leer. Cárgala con: search_tools(query=\"docx\")"},
        {{".pptx", ".ppt"}, "Usa pptx_read para leer. Cárgala con: search_tools(query=\"pptx\")"},
        {{".pdf"},
         "Usa pdf_read para leer. Para PDFs escaneados usa pdf_ocr. Cárgalas con: search_tools(query=\"pdf\")"},
        {{".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tiff", ".webp"},
         "Usa describe_document para describir imágenes. Cárgala con: search_tools(query=\"describe\")"},
        {{".zip", ".tar", ".gz", ".bz2", ".7z", ".rar"},
         "Archivo comprimido. Usa shell_exec con 'unzip -l' o 'tar -tf' para listar contenido"},
        {{".exe", ".dll", ".so", ".dylib", ".bin", ".o", ".obj", ".class", ".pyc"},
         "Archivo binario ejecutable. No se puede leer como texto"},
        {{".sqlite", ".db"}, "Archivo de base de datos. Usa shell_exec con 'sqlite3' para consultar"},
        {{".mp3", ".mp4", ".wav", ".avi", ".mov", ".mkv", ".flac", ".ogg"},
         "Archivo multimedia. No se puede leer como texto"},
        {{".woff", ".woff2", ".ttf", ".otf", ".eot"}, "Archivo de fuente. No se puede leer como texto"},
    };
    return table;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j])) ++j;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string write_pretty(const core::Json& value) {
    try {
        return core::json::write_record(value, core::json::Style::Pretty);
    } catch (...) {
        return "{}";
    }
}

}  // namespace

std::optional<std::string> check_command(std::string_view command) {
    const std::string_view trimmed = trim(command);
    if (trimmed.empty()) return "Command cannot be empty";
    for (std::string_view prefix : kElevation)
        if (trimmed.starts_with(prefix))
            return fmt::format("Command blocked: '{}' requires elevated privileges and is not allowed",
                               prefix.substr(0, prefix.size() - 1));
    const std::string lower = core::to_lower(trimmed);
    for (std::string_view pattern : kDangerous)
        if (lower.find(core::to_lower(pattern)) != std::string::npos)
            return fmt::format("Command blocked: contains dangerous pattern '{}'", pattern);
    if (!lower.starts_with("echo"))
        for (std::string_view pipe : kInterpreterPipes)
            if (lower.find(pipe) != std::string::npos) return "Command blocked: piping to shell interpreter is not allowed";
    const auto words = words_of(trimmed);
    if (words.empty()) return std::nullopt;
    std::string_view program = words.front();
    if (auto slash = program.rfind('/'); slash != std::string_view::npos) program = program.substr(slash + 1);
    if (auto back = program.rfind('\\'); back != std::string_view::npos) program = program.substr(back + 1);
    const std::string program_lower = core::ascii_lower(program);
    if (std::find(kTextReaders.begin(), kTextReaders.end(), program_lower) == kTextReaders.end()) return std::nullopt;
    for (std::size_t w = 1; w < words.size(); ++w) {
        std::string_view word = words[w];
        if (word.starts_with('-')) continue;
        if (word.starts_with('/') && word.size() < 4) continue;
        while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
        const std::string lower_word = core::to_lower(word);
        for (const auto& kind : binary_kinds())
            for (std::string_view ending : kind.endings)
                if (lower_word.ends_with(ending))
                    return fmt::format("No se puede leer este archivo binario con comandos de texto. {}", kind.hint);
    }
    return std::nullopt;
}

std::string truncate_output(std::string_view text, std::size_t cap) {
    const std::string repaired = core::repair_utf8(text);
    if (repaired.size() <= cap) return repaired;
    return fmt::format("{}\n\n... [output truncated at {} bytes]", core::cut_at_bytes(repaired, cap), cap);
}

ShellService::ShellService(ShellServiceOptions options) : options_(std::move(options)) {}

std::string ShellService::shell_exec(const ShellExecRequest& request, const core::CancellationToken& token) {
    log::info("shellexec_server", "call_tool: shell_exec");
    if (auto refusal = check_command(request.command)) return tool_error_json(*refusal);
    const std::uint64_t timeout =
        std::min(request.timeout_secs.value_or(options_.default_timeout_secs), options_.max_timeout_secs);

    std::vector<std::string> extra;
    std::string path_prefix;
    if (options_.python) {
        if (auto runtime = options_.python->current()) {
            const auto bin = runtime->python_exe().parent_path();
            path_prefix = bin.string() + ":";
            if (bin.has_parent_path()) extra.push_back("VIRTUAL_ENV=" + bin.parent_path().string());
            extra.push_back("MPLBACKEND=Agg");
        }
    }
    std::vector<std::string> environment = python::clean_environment(extra);
    if (!path_prefix.empty())
        for (auto& entry : environment)
            if (entry.starts_with("PATH=")) entry = "PATH=" + path_prefix + entry.substr(5);

    python::ChildSpec spec;
    spec.program = "/bin/sh";
    if (request.working_dir) {
        auto folder = options_.paths->resolve_folder(*request.working_dir);
        if (!folder) {
            if (folder.error().is(paths::PathError::NotFound))
                return tool_error_json("Working directory does not exist: " + *request.working_dir);
            if (folder.error().is(paths::PathError::NotAFolder))
                return tool_error_json("Path is not a directory: " + *request.working_dir);
            return tool_error_json(folder.error().message());
        }
        // The child changes into the checked folder itself; the command text runs after that, unchanged.
        spec.arguments = {"-c", "cd -- \"$1\" || exit 125; eval \"$2\"", "sh", folder->string(), request.command};
    } else {
        spec.arguments = {"-c", request.command};
    }
    spec.environment = std::move(environment);
    spec.time_limit = std::chrono::milliseconds(timeout * 1000);
    // A few bytes over the cap tell a cut stream from one that fits exactly (the runner cuts on a character
    // boundary, dropping at most three bytes).
    spec.output_cap = options_.output_cap + 4;
    spec.error_cap = options_.output_cap + 4;

    auto ran = python::run_child(spec, token);
    if (!ran) return tool_error_json("Failed to spawn command: " + ran.error().message());
    if (ran->end == python::ChildEnd::TimedOut)
        return tool_error_json(fmt::format("Command timed out after {} seconds", timeout));
    if (ran->end == python::ChildEnd::Cancelled) return tool_error_json("Command cancelled");
    const int exit_code = ran->end == python::ChildEnd::Signalled ? 128 + ran->exit_code : ran->exit_code;
    core::Json out = core::Json::object();
    out["stdout"] = truncate_output(ran->output, options_.output_cap);
    out["stderr"] = truncate_output(ran->errors, options_.output_cap);
    out["exit_code"] = exit_code;
    out["timed_out"] = false;
    return write_pretty(out);
}

}  // namespace lumora::tools::shell
