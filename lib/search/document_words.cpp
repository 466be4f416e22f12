#include "search/document_words.h"

#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/utf8.h"

namespace lumora::search {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where the text after the lines naming a OneDrive file starts, matched whatever spaces the chunker folded into
// them; 0 when the text does not start with them.
std::size_t after_drive_header(std::string_view text, std::string_view name, std::string_view remote_path) {
    const std::string header = fmt::format("Archivo: {}\nUbicacion: OneDrive{}", name, remote_path);
    std::size_t at = 0;
    for (const char h : header) {
        if (is_space(h)) continue;
        while (at < text.size() && is_space(text[at])) ++at;
        if (at >= text.size() || text[at] != h) return 0;
        ++at;
    }
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

}  // namespace

std::size_t document_words_start(std::string_view indexed, const IndexedFile& file) {
    std::string_view rest = indexed.substr(file.remote_path ? after_drive_header(indexed, file.name, *file.remote_path) : 0);
    const auto offset = [&] { return static_cast<std::size_t>(rest.data() - indexed.data()); };
    const auto skip_line = [&rest] {
        const auto end = rest.find('\n');
        rest = end == std::string_view::npos ? rest.substr(rest.size()) : rest.substr(end + 1);
    };
    const auto skip_blank = [&rest] {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    };
    // The first page's heading the extractors write where the document's words begin ("### Página 1").
    const auto skip_first_page_heading = [&] {
        constexpr std::string_view marker = "### Página ";
        if (!rest.starts_with(marker)) return;
        std::size_t at = marker.size();
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
        if (at == marker.size() || (at < rest.size() && rest[at] != '\n' && rest[at] != '\r')) return;
        skip_line();
        skip_blank();
    };
    // The extractors start their text with their metadata comment: a text without it is the document's own.
    if (!rest.starts_with("<!-- Lumora-data:")) return offset();
    const bool web_page = rest.substr(0, rest.find('\n')).find(fmt::format("method={},", extraction_method::html)) != std::string_view::npos;
    skip_line();
    skip_blank();
    if (web_page) {
        // A web page's frame: its title's heading, its description and keywords under "## Metadata", then the
        // "## Contenido" heading its body follows. Without that heading the text is not the frame as written.
        const std::size_t before_page = offset();
        if (rest.starts_with("# ")) {
            skip_line();
            skip_blank();
        }
        if (rest.starts_with("## Metadata\n")) {
            skip_line();
            skip_blank();
            while (rest.starts_with("**Descripción:** ") || rest.starts_with("**Palabras clave:** ")) {
                skip_line();
                skip_blank();
            }
        }
        if (!rest.starts_with("## Contenido\n")) return before_page;
        skip_line();
        skip_blank();
        return offset();
    }
    // The heading block only when it opens the text under the file's name (or its downloaded copy's,
    // "ctx_{id}_{name}"), then the extractor's "**Type:** …" lines, then its "---" line: a "---" further on is the
    // document's own (a Markdown file titled with its own name).
    const std::size_t before_block = offset();
    const auto line_end = rest.find('\n');
    const std::string_view heading = rest.substr(0, line_end);
    const bool names_file = heading.starts_with("# ") &&
                            (heading.substr(2) == file.name ||
                             (heading.substr(2).starts_with("ctx_") && heading.ends_with(fmt::format("_{}", file.name))));
    if (!names_file || line_end == std::string_view::npos) return before_block;
    std::string_view block = rest.substr(line_end + 1);
    const auto skip_block_line = [&block] {
        const auto end = block.find('\n');
        block = end == std::string_view::npos ? block.substr(block.size()) : block.substr(end + 1);
    };
    while (block.starts_with("\n")) block.remove_prefix(1);
    if (!block.starts_with("**Type:**") && !block.starts_with("**Tipo:**")) return before_block;
    while (block.starts_with("**")) {
        skip_block_line();
        while (block.starts_with("\n")) block.remove_prefix(1);
    }
    if (!block.starts_with("---")) return before_block;
    rest = block;
    skip_line();
    for (;;) {
        skip_blank();
        if (rest.starts_with("## Metadata del Documento\n")) {
            // The document's properties, up to their own "---" line.
            const auto end = rest.find("\n---");
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            skip_line();
        } else if (rest.starts_with("**")) {
            // The properties some extractors list without a heading, each a "**Name:** value" line, up to their
            // own "---" line.
            std::string_view props = rest;
            bool only_properties = true;
            while (!props.empty() && !props.starts_with("---")) {
                const auto end = props.find('\n');
                const std::string_view line = props.substr(0, end);
                if (!line.empty() && !line.starts_with("**")) only_properties = false;
                props = end == std::string_view::npos ? props.substr(props.size()) : props.substr(end + 1);
            }
            if (!only_properties || props.empty()) break;
            rest = props;
            skip_line();
        } else if (rest.starts_with("## Contenido del Documento") || rest.starts_with("## Contenido de la Presentación") ||
                   rest.starts_with("## Contenido de la Hoja de Cálculo")) {
            skip_line();
        } else {
            break;
        }
    }
    skip_first_page_heading();
    return offset();
}

std::string document_words(std::string_view indexed, const IndexedFile& file) {
    return std::string(indexed.substr(document_words_start(indexed, file)));
}

std::string chunk_document_words(std::string_view chunk, std::string_view indexed, const IndexedFile& file) {
    const std::size_t words = document_words_start(indexed, file);
    if (words == 0) return std::string(chunk);
    // A snippet cut short ends in "...": the rest of it is what must be the stored text.
    std::string_view body = chunk;
    const bool cut = body.ends_with("...");
    // Whether the chunk is the stored text from `from` on, white space matched to white space; the chunk's offset
    // where the document's words begin when so.
    const auto match = [&](std::size_t from) -> std::optional<std::size_t> {
        std::size_t t = from, c = 0;
        std::optional<std::size_t> at_words;
        while (c < body.size()) {
            if (!at_words && t >= words) at_words = c;
            if (is_space(body[c])) {
                // The sentence packer joins with a space what a line break parted, and an older one put a space
                // after every point: a space of the chunk stands for any white space of the text, or none.
                while (c < body.size() && is_space(body[c])) ++c;
                while (t < indexed.size() && is_space(indexed[t])) ++t;
                continue;
            }
            if (t >= indexed.size() || indexed[t] != body[c]) {
                if (cut && c + 3 >= body.size()) return at_words.value_or(body.size());
                return std::nullopt;
            }
            ++t;
            ++c;
        }
        return at_words.value_or(body.size());
    };
    for (std::size_t from = 0; from < words; ++from) {
        // A chunk starts at a character, not inside one, and never at white space (chunks are trimmed).
        if (is_space(indexed[from]) || (static_cast<unsigned char>(indexed[from]) & 0xC0) == 0x80) continue;
        if (auto at = match(from)) {
            std::string_view rest = chunk.substr(*at);
            while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
            return std::string(rest);
        }
    }
    return std::string(chunk);
}

std::string file_preview(std::string_view chunk, std::string_view indexed, const IndexedFile& file) {
    std::string words = chunk_document_words(chunk, indexed, file);
    if (!words.empty()) return words;
    return std::string(core::first_chars(indexed.substr(document_words_start(indexed, file)), 500));
}

}  // namespace lumora::search
