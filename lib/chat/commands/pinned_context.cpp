/*
 * Reads item headers out of pinned text and turns them into citations. prepopulate_sources drives
 * the work: scan_pinned_headers cuts each header into kind, id and title, resolve maps kind and id
 * to a citation type, a numeric id and a link, and the registry gives the number under which the
 * citation is pushed. A header that does not resolve is skipped, while an empty link only leaves
 * the path empty. pinned_context_message stands apart and just wraps the text in instructions.
 */
#include "chat/commands/pinned_context.h"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::chat {

namespace {

// No name here is the start of another, so the first match decides. A new kind also needs a branch
// in resolve, which treats a kind it does not name as a file.
constexpr std::array<std::string_view, 6> kKinds{"CALENDAR", "EMAIL", "TEAMS", "ONENOTE", "ONEDRIVE", "FILE"};

// One header at `at` (which starts with "### "), or nothing; `end` is set past the title.
std::optional<PinnedHeader> header_at(std::string_view text, std::size_t at, std::size_t& end) {
    // In "### EMAIL [ID:42]: Informe" the kind starts at 4, the id at 14, the closing bracket is
    // at 16 and the title starts at 19. Each substr starts right behind text already matched,
    // which keeps it in range; a start past the end would throw.
    std::size_t p = at + 4;
    for (std::string_view kind : kKinds) {
        if (text.substr(p, kind.size()) != kind) continue;
        std::size_t q = p + kind.size();
        if (text.substr(q, 5) != " [ID:") return std::nullopt;
        q += 5;
        const std::size_t close = text.find(']', q);
        if (close == std::string_view::npos || close == q) return std::nullopt;
        if (text.substr(close, 3) != "]: ") return std::nullopt;
        const std::size_t title_start = close + 3;
        // A last line without a line break gives a title that runs to the end of the text.
        std::size_t title_end = text.find('\n', title_start);
        if (title_end == std::string_view::npos) title_end = text.size();
        if (title_end == title_start) return std::nullopt;
        end = title_end;
        return PinnedHeader{std::string(kind), std::string(text.substr(q, close - q)),
                            std::string(text.substr(title_start, title_end - title_start))};
    }
    return std::nullopt;
}

std::optional<std::int64_t> positive_id(std::string_view raw) {
    std::int64_t value = 0;
    // from_chars takes a minus sign but no plus, so the plus is removed first. The whole text must
    // be a number: "+12" gives 12, while "12a", "0", "-3" and a value beyond 64 bits give nothing.
    if (!raw.empty() && raw.front() == '+') raw.remove_prefix(1);
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size() || raw.empty() || value < 1) return std::nullopt;
    return value;
}

std::string text_column(store::DbPool& pool, std::string_view sql, std::int64_t id, const char* column) {
    auto connection = pool.acquire();
    if (!connection) return {};
    auto row = (*connection)->fetch_optional(sql, {id});
    if (!row || !row->has_value()) return {};
    auto value = (*row)->get<std::optional<std::string>>(column);
    // The first test is for a failed read, the second for a NULL column; both give an empty text.
    return value && *value ? **value : std::string();
}

struct Resolved {
    CitationType type;
    std::int64_t id;
    std::string path;
};

std::optional<Resolved> resolve(store::DbPool& pool, const PinnedHeader& header) {
    if (header.kind == "ONEDRIVE") {
        auto connection = pool.acquire();
        if (!connection) return std::nullopt;
        // SQLite promises a result column's name only when AS sets it, and the value is read by
        // that name below.
        auto row = (*connection)->fetch_optional("SELECT rowid AS rowid, web_url FROM onedrive_files WHERE remote_id = ?",
                                                 {std::string_view(header.raw_id)});
        if (!row || !row->has_value()) return std::nullopt;
        auto rowid = (*row)->get<std::int64_t>("rowid");
        auto url = (*row)->get<std::optional<std::string>>("web_url");
        if (!rowid || !url) return std::nullopt;
        // A NULL link still resolves, with an empty path; a missing row does not, since only the
        // row holds the numeric id.
        return Resolved{CitationType::File, *rowid, url->value_or("")};
    }
    // The other kinds carry the numeric id themselves, so the lookups below fetch only the link,
    // and one that finds nothing still yields a source.
    auto id = positive_id(header.raw_id);
    if (!id) return std::nullopt;
    if (header.kind == "CALENDAR") return Resolved{CitationType::Calendar, *id, {}};
    if (header.kind == "EMAIL")
        return Resolved{CitationType::Email, *id,
                        text_column(pool, "SELECT web_link FROM emails WHERE rowid = ?", *id, "web_link")};
    if (header.kind == "TEAMS")
        return Resolved{CitationType::Teams, *id,
                        text_column(pool, "SELECT web_url FROM teams_messages WHERE rowid = ?", *id, "web_url")};
    if (header.kind == "ONENOTE")
        return Resolved{CitationType::Note, *id,
                        text_column(pool, "SELECT web_url FROM onenote_pages WHERE rowid = ?", *id, "web_url")};
    return Resolved{CitationType::File, *id, text_column(pool, "SELECT path FROM files WHERE id = ?", *id, "path")};
}

}  // namespace

std::string pinned_context_message(std::string_view pinned) {
    // The pinned text goes in as an argument, so braces inside it are copied as they are.
    return fmt::format(
        "## CONTEXTO EXPLÍCITO DEL USUARIO\n\n⚠️ INSTRUCCIÓN OBLIGATORIA: El usuario ha adjuntado manualmente la "
        "siguiente información.\nDEBES responder usando ESTE contexto PRIMERO. NO llames herramientas de búsqueda "
        "(search_files, search_messages, search_emails, etc.) para buscar lo que YA está aquí.\nSolo usa "
        "herramientas si este contexto no es suficiente para responder la pregunta del usuario.\nSi un archivo "
        "indica CONTENIDO PARCIAL, usa la herramienta read_file para obtener el contenido completo antes de "
        "responder.\nSi el contenido muestra marcadores [Imagen incrustada: ...], SIEMPRE usa docx_extract_images "
        "para analizar las imágenes cuando sean relevantes. NUNCA especules sobre el contenido de una imagen.\nCada "
        "item ya está registrado en las fuentes disponibles con un número [N]. Cítalos inline usando [N].\n\n---\n\n"
        "{}\n\n---\n\n## FIN DEL CONTEXTO EXPLÍCITO",
        pinned);
}

std::vector<PinnedHeader> scan_pinned_headers(std::string_view text) {
    std::vector<PinnedHeader> headers;
    std::size_t at = text.find("### ");
    while (at != std::string_view::npos) {
        std::size_t end = 0;
        if (auto header = header_at(text, at, end)) {
            headers.push_back(std::move(*header));
            // Resumes behind the title, so a "### " inside a title opens no second header.
            at = text.find("### ", end);
        } else {
            // One character on, so that a rejected match is not found again and the scan moves
            // forward.
            at = text.find("### ", at + 1);
        }
    }
    return headers;
}

void prepopulate_sources(store::DbPool& pool, std::string_view pinned, SourceRegistry& registry) {
    std::size_t registered = 0;
    for (const auto& header : scan_pinned_headers(pinned)) {
        auto source = resolve(pool, header);
        if (!source) continue;
        // Claimed before the citation is built, because the claim supplies its ref_number.
        auto number = registry.claim(source->type, source->id);
        if (!number) continue;
        Citation citation;
        citation.citation_type = source->type;
        citation.ref_number = *number;
        citation.id = source->id;
        citation.name = header.title;
        citation.path = std::move(source->path);
        citation.tool_name = "pinned_context";
        citation.relevance_score = 1.0f;
        citation.origin = CitationOrigin::ToolResult;
        registry.push(std::move(citation));
        ++registered;
    }
    if (registered > 0) {
        log::debug("chat", fmt::format("SourceRegistry pre-populated with {} pinned items", registered));
    } else {
        log::warn("chat", fmt::format("pinned_context present ({} chars) but SourceRegistry remained empty — the "
                                      "`### TYPE [ID:N]: title` regex matched no items. Citations will not appear.",
                                      pinned.size()));
    }
}

}  // namespace lumora::chat
