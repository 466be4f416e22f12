#include "tools/filesystem/filesystem_service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace lumora::tools::filesystem {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The extension as written in the path (no extension for a leading-dot-only name).
std::string extension_as_written(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::vector<std::string_view> raw_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return lines;
}

std::string write_pretty(const core::Json& value) {
    try {
        return core::json::write_record(value, core::json::Style::Pretty);
    } catch (...) {
        return "{}";
    }
}

}  // namespace

std::string positional_diff(std::string_view path, std::string_view before, std::string_view after) {
    const auto old_lines = raw_lines(before);
    const auto new_lines = raw_lines(after);
    const std::size_t a = old_lines.size(), b = new_lines.size();
    if (old_lines == new_lines) return "No changes.";
    const std::size_t end = std::max(a, b);
    auto equal = [&](std::size_t p) {
        const bool has_old = p < a, has_new = p < b;
        if (has_old != has_new) return false;
        return !has_old || old_lines[p] == new_lines[p];
    };
    std::string out = fmt::format("--- {}\n+++ {}\n", path, path);
    std::size_t i = 0;
    while (i < end) {
        while (i < end && equal(i)) ++i;
        if (i >= end) break;
        std::size_t j = i;
        while (j < end) {
            if (!equal(j)) {
                ++j;
                continue;
            }
            bool later_differs = false;
            for (std::size_t k = j + 1; k <= j + 3 && k < end; ++k)
                if (!equal(k)) later_differs = true;
            if (!later_differs) break;
            ++j;
        }
        const std::size_t k = i >= 3 ? i - 3 : 0;
        const std::size_t e = std::min(end, j + 3);
        const std::size_t old_count = std::min(a > k ? a - k : 0, e - k);
        const std::size_t new_count = std::min(b > k ? b - k : 0, e - k);
        out += fmt::format("@@ -{},{} +{},{} @@\n", k + 1, old_count, k + 1, new_count);
        for (std::size_t p = k; p < e; ++p) {
            const bool has_old = p < a, has_new = p < b;
            if (has_old && has_new && old_lines[p] == new_lines[p]) {
                out += fmt::format(" {}\n", old_lines[p]);
                continue;
            }
            if (has_old) out += fmt::format("-{}\n", old_lines[p]);
            if (has_new) out += fmt::format("+{}\n", new_lines[p]);
        }
        i = e;
    }
    return out;
}

FilesystemService::FilesystemService(std::shared_ptr<const paths::PathPolicy> paths, std::uint64_t max_edit_bytes)
    : paths_(std::move(paths)), max_edit_bytes_(max_edit_bytes) {}

std::string FilesystemService::fs_write_file(const FsWriteFileRequest& request, const Token&) {
    const std::filesystem::path expanded = paths_->expand_tilde(request.path);
    const std::string display = core::repair_utf8(expanded.string());
    const std::string ext = extension_as_written(expanded);
    const std::string lower = lower_ascii(ext);
    const char* tool = lower == "docx" ? "docx_create" : lower == "xlsx" ? "excel_create" : lower == "pptx" ? "pptx_create" : nullptr;
    if (tool)
        return tool_error_json(fmt::format(
            "Los archivos .{} son binarios y no se pueden crear con fs_write_file. Usa la herramienta especializada: {}",
            ext, tool));
    auto written = paths_->write_atomic(request.path, request.content, /*create_parents=*/true);
    if (!written) {
        if (written.error().is(paths::PathError::Io))
            return tool_error_json("Failed to write file: " + written.error().message());
        return tool_error_json(written.error().message());
    }
    core::Json out = core::Json::object();
    out["path"] = display;
    out["bytes_written"] = request.content.size();
    return write_pretty(out);
}

std::string FilesystemService::fs_edit_file(const FsEditFileRequest& request, const Token&) {
    const std::filesystem::path expanded = paths_->expand_tilde(request.path);
    const std::string display = core::repair_utf8(expanded.string());
    const std::string ext = extension_as_written(expanded);
    const std::string lower = lower_ascii(ext);
    const char* tool = lower == "docx"   ? "docx_edit"
                       : lower == "xlsx" ? "excel_edit"
                       : lower == "pptx" ? "pptx_edit"
                       : lower == "pdf"  ? "pdf_read, pdf_merge, pdf_extract_pages, pdf_rotate, pdf_delete_pages, pdf_reorder"
                                         : nullptr;
    if (tool)
        return tool_error_json(fmt::format(
            "Los archivos .{} son binarios y no se pueden editar con fs_edit_file. Usa la herramienta especializada: {}",
            ext, tool));
    auto opened = paths_->open_for_reading(request.path);
    if (!opened) {
        if (opened.error().is(paths::PathError::NotFound) || opened.error().is(paths::PathError::Io) ||
            opened.error().is(paths::PathError::NotAFile))
            return tool_error_json("Failed to read file: " + opened.error().message());
        return tool_error_json(opened.error().message());
    }
    if (opened->size > max_edit_bytes_)
        return tool_error_json(fmt::format("Failed to read file: the file is larger than {} MB", max_edit_bytes_ >> 20));
    std::string text(static_cast<std::size_t>(opened->size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(opened->fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tool_error_json(fmt::format("Failed to read file: {}", std::strerror(errno)));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    if (!core::is_valid_utf8(text)) return tool_error_json("Failed to read file: stream did not contain valid UTF-8");

    std::string working = text;
    std::uint64_t applied = 0;
    for (const auto& edit : request.edits) {
        const std::size_t at = working.find(edit.old_text);
        if (at == std::string::npos) continue;
        working.replace(at, edit.old_text.size(), edit.new_text);
        ++applied;
    }
    const bool dry_run = request.dry_run.value_or(false);
    std::string diff = positional_diff(display, text, working);
    if (applied > 0 && !dry_run && working != text) {
        if (auto written = paths_->write_atomic(request.path, working, false); !written)
            return tool_error_json("Failed to write edited file: " + written.error().message());
    }
    core::Json out = core::Json::object();
    out["path"] = display;
    out["edits_applied"] = applied;
    out["dry_run"] = dry_run;
    out["diff"] = std::move(diff);
    return write_pretty(out);
}

}  // namespace lumora::tools::filesystem
