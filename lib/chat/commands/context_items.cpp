#include "chat/commands/context_items.h"

#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::chat {

const core::json::Record<ContextItemInput>& json_record(core::json::Tag<ContextItemInput>) {
    using core::json::field;
    static const core::json::Record<ContextItemInput> record("ContextItemInput", field("id", &ContextItemInput::id),
                                                             field("type", &ContextItemInput::type));
    return record;
}

const core::json::Record<FetchedContextItem>& json_record(core::json::Tag<FetchedContextItem>) {
    using core::json::field;
    static const core::json::Record<FetchedContextItem> record(
        "FetchedContextItem", field("id", &FetchedContextItem::id), field("item_type", &FetchedContextItem::item_type),
        field("title", &FetchedContextItem::title), field("content", &FetchedContextItem::content),
        field("url", &FetchedContextItem::url), field("local_path", &FetchedContextItem::local_path));
    return record;
}

namespace {

constexpr std::size_t kMaxChars = 40000;
using Opt = std::optional<std::string>;

std::string or_empty(const Opt& text) { return text.value_or(""); }

// An outside name (a subject, a sender, a file, chat or notebook name, a path) as it reaches the model: on one
// line, control and direction characters escaped, as attachment names are, so no name starts a line or a heading
// of its own or turns the text around it.
std::string name_line(std::string_view text) { return core::one_line(text); }

core::Result<std::optional<store::Row>> one_row(store::DbPool& pool, std::string_view sql, store::Param id) {
    auto connection = TRY(pool.acquire());
    return connection->fetch_optional(sql, {id});
}

core::Result<FetchedContextItem> load_email(store::DbPool& pool, const std::string& id) {
    auto row = TRY(one_row(pool,
                           "SELECT rowid AS rowid, subject, from_name, from_email, to_recipients, cc_recipients, body_preview, "
                           "body_content, received_datetime, web_link FROM emails WHERE message_id = ?",
                           std::string_view(id)));
    if (!row) return core::fail(fmt::format("Email {} not found", id));
    const auto rowid = TRY(row->get<std::int64_t>("rowid"));
    const auto subject = TRY(row->get<std::string>("subject"));
    const auto from_name = TRY(row->get<Opt>("from_name"));
    const auto from_email = TRY(row->get<Opt>("from_email"));
    const auto to = TRY(row->get<Opt>("to_recipients"));
    const auto cc = TRY(row->get<Opt>("cc_recipients"));
    const auto preview = TRY(row->get<Opt>("body_preview"));
    const auto body = TRY(row->get<Opt>("body_content"));
    const auto received = TRY(row->get<std::string>("received_datetime"));
    const auto link = TRY(row->get<Opt>("web_link"));
    std::string content = fmt::format("Asunto: {}\nDe: {} ({})\nPara: {}\nCC: {}\nFecha: {}\nContenido: {}",
                                      name_line(subject), name_line(or_empty(from_name)), name_line(or_empty(from_email)),
                                      name_line(to.value_or("No especificado")), name_line(cc.value_or("Ninguno")),
                                      name_line(received), preview ? *preview : or_empty(body));
    return FetchedContextItem{std::to_string(rowid), "email", name_line(subject), std::move(content), or_empty(link), {}};
}

std::string origin_name(store::DbPool& pool, const std::string& source_type, const std::string& source_id) {
    const bool channel = source_type == "channel";
    auto row = one_row(pool,
                       channel ? "SELECT display_name FROM teams_channels WHERE id = ?"
                               : "SELECT topic FROM teams_chats WHERE id = ?",
                       std::string_view(source_id));
    std::optional<std::string> name;
    if (row && *row) {
        auto value = (*row)->get<Opt>(channel ? "display_name" : "topic");
        if (value) name = *value;
    }
    return name_line(name.value_or(channel ? "Canal desconocido" : "Chat"));
}

core::Result<FetchedContextItem> load_teams(store::DbPool& pool, const std::string& id) {
    auto row = TRY(one_row(pool,
                           "SELECT rowid AS rowid, source_type, source_id, from_user_name, body_preview, body_content, "
                           "created_date_time, web_url FROM teams_messages WHERE id = ?",
                           std::string_view(id)));
    if (!row) return core::fail(fmt::format("Teams message {} not found", id));
    const auto rowid = TRY(row->get<std::int64_t>("rowid"));
    const auto source_type = TRY(row->get<std::string>("source_type"));
    const auto source_id = TRY(row->get<std::string>("source_id"));
    const auto sender = TRY(row->get<Opt>("from_user_name")).value_or("Desconocido");
    const auto preview = TRY(row->get<Opt>("body_preview"));
    const auto body = TRY(row->get<Opt>("body_content"));
    const auto created = TRY(row->get<std::string>("created_date_time"));
    const auto url = TRY(row->get<Opt>("web_url"));
    const std::string message = preview ? *preview : or_empty(body);
    std::string title = name_line(fmt::format("{}: {}", sender, core::first_chars(message, 50)));
    std::string content = fmt::format("Origen: {} ({})\nDe: {}\nFecha: {}\nMensaje: {}",
                                      origin_name(pool, source_type, source_id), name_line(source_type),
                                      name_line(sender), name_line(created), message);
    return FetchedContextItem{std::to_string(rowid), "teams", std::move(title), std::move(content), or_empty(url), {}};
}

std::string join(const std::vector<std::string>& items, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) out += (i ? ", " : "") + items[i];
    return out;
}

core::Result<FetchedContextItem> load_teams_chat(store::DbPool& pool, const std::string& id) {
    auto row = TRY(one_row(pool, "SELECT chat_type, topic, web_url FROM teams_chats WHERE id = ?", std::string_view(id)));
    if (!row) return core::fail(fmt::format("Teams chat {} not found", id));
    const auto chat_type = TRY(row->get<std::string>("chat_type"));
    const auto topic = TRY(row->get<Opt>("topic"));
    const auto url = TRY(row->get<Opt>("web_url"));
    std::vector<std::string> members;
    if (auto connection = pool.acquire()) {
        auto rows = (*connection)->fetch_all(
            "SELECT display_name FROM teams_chat_members WHERE chat_id = ? ORDER BY display_name", {std::string_view(id)});
        if (rows) {
            for (const auto& member : *rows) {
                auto name = member.get<std::string>("display_name");
                if (!name) {
                    members.clear();
                    break;
                }
                members.push_back(name_line(*name));
            }
        }
    }
    std::int64_t count = 0;
    if (auto connection = pool.acquire()) {
        auto counted = (*connection)->fetch_optional("SELECT COUNT(*) AS n FROM teams_messages WHERE source_id = ?",
                                                     {std::string_view(id)});
        if (counted && *counted) count = (*counted)->get<std::int64_t>("n").value_or(0);
    }
    std::string name = topic ? name_line(*topic) : join(members, 3);
    std::string content = fmt::format("CHAT DE TEAMS [CHAT_ID:{}]\nNombre: {}\nTipo: {}\nMiembros: {}\nTotal de mensajes: {}",
                                      id, name, chat_type == "group" ? "Grupo" : "Chat 1:1",
                                      join(members, members.size()), count);
    return FetchedContextItem{id, "teams_chat", std::move(name), std::move(content), or_empty(url), {}};
}

core::Result<FetchedContextItem> load_onenote(store::DbPool& pool, const std::string& id) {
    auto row = TRY(one_row(pool,
                           "SELECT p.rowid AS rowid, p.title, n.display_name as notebook_name, s.display_name as section_name, "
                           "p.content_preview, p.web_url FROM onenote_pages p JOIN onenote_sections s ON p.section_id "
                           "= s.id JOIN onenote_notebooks n ON p.notebook_id = n.id WHERE p.id = ?",
                           std::string_view(id)));
    if (!row) return core::fail(fmt::format("OneNote page {} not found", id));
    const auto rowid = TRY(row->get<std::int64_t>("rowid"));
    const auto title = TRY(row->get<std::string>("title"));
    const auto notebook = TRY(row->get<std::string>("notebook_name"));
    const auto section = TRY(row->get<std::string>("section_name"));
    const auto preview = TRY(row->get<Opt>("content_preview"));
    const auto url = TRY(row->get<Opt>("web_url"));
    std::string content = fmt::format("Página: {}\nCuaderno: {}\nSección: {}\nContenido: {}", name_line(title),
                                      name_line(notebook), name_line(section),
                                      preview.value_or("Sin contenido disponible"));
    return FetchedContextItem{std::to_string(rowid), "onenote", name_line(title), std::move(content), or_empty(url), {}};
}

bool is_image_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = core::to_lower(name.substr(dot + 1));
    static constexpr std::array<std::string_view, 8> images{"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "heic"};
    for (auto image : images)
        if (extension == image) return true;
    return false;
}

core::Result<std::filesystem::path> download(ContextFileSource* files, const std::string& id, const std::string& name) {
    if (files == nullptr) return core::fail("OneDrive download is not available");
    return files->download_drive_item(id, name);
}

core::Result<FetchedContextItem> load_onedrive(store::DbPool& pool, ContextFileSource* files, const std::string& id) {
    auto row = TRY(one_row(pool,
                           "SELECT name, remote_path, size_bytes, text_excerpt, web_url FROM onedrive_files WHERE "
                           "remote_id = ?",
                           std::string_view(id)));
    if (!row) return core::fail(fmt::format("OneDrive file {} not found", id));
    const auto name = TRY(row->get<std::string>("name"));
    const auto remote_path = TRY(row->get<Opt>("remote_path"));
    const auto size = TRY(row->get<std::optional<std::int64_t>>("size_bytes"));
    const auto excerpt = TRY(row->get<Opt>("text_excerpt"));
    const auto url = TRY(row->get<Opt>("web_url"));
    const std::string path_label = name_line(remote_path ? "OneDrive:" + *remote_path : std::string("OneDrive"));
    const std::string shown_name = name_line(name);

    if (is_image_name(name)) {
        auto copy = download(files, id, name);
        if (copy) {
            return FetchedContextItem{id, "onedrive", shown_name,
                                      fmt::format("Imagen de OneDrive: {}\nRuta: {}", shown_name, path_label),
                                      or_empty(url), copy->string()};
        }
        log::warn("chat", fmt::format("Failed to download OneDrive image {}: {}", name, copy.error().message()));
    }
    std::optional<std::string> text;
    auto copy = download(files, id, name);
    if (!copy) {
        log::warn("chat", fmt::format("Failed to download OneDrive file for context {}: {}", name, copy.error().message()));
    } else {
        auto extracted = files->extract_text(*copy);
        std::error_code ignored;
        std::filesystem::remove(*copy, ignored);
        if (extracted && !extracted->empty()) {
            if (core::char_count(*extracted) > kMaxChars) {
                text = fmt::format("{}\n\n⚠️ CONTENIDO PARCIAL (primeros {} caracteres).",
                                   core::first_chars(*extracted, kMaxChars), kMaxChars);
            } else {
                text = std::move(*extracted);
            }
        }
    }
    if (!text) {
        text = excerpt && !excerpt->empty()
                   ? fmt::format("{}\n\n⚠️ CONTENIDO PARCIAL (vista previa del índice).", *excerpt)
                   : std::string("Sin contenido extraído disponible.");
    }
    std::string content =
        fmt::format("Archivo OneDrive: {}\nRuta: {}\nTamaño: {} bytes\n\n{}", shown_name, path_label, size.value_or(0), *text);
    return FetchedContextItem{id, "onedrive", shown_name, std::move(content), or_empty(url), {}};
}

std::optional<std::int64_t> parse_file_id(std::string_view raw) {
    std::string_view digits = raw;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const std::string text = (negative ? "-" : "") + std::string(digits);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

core::Result<FetchedContextItem> load_file(store::DbPool& pool, const std::string& id) {
    auto parsed = parse_file_id(id);
    if (!parsed) return core::fail("Invalid file ID");
    auto row = TRY(one_row(pool, "SELECT name, path, size_bytes, text_excerpt FROM files WHERE id = ?", *parsed));
    if (!row) return core::fail(fmt::format("File {} not found", id));
    const auto name = TRY(row->get<std::string>("name"));
    const auto path = TRY(row->get<std::string>("path"));
    const auto size = TRY(row->get<std::optional<std::int64_t>>("size_bytes"));
    const auto excerpt = TRY(row->get<Opt>("text_excerpt"));
    const std::string shown_path = name_line(path);
    std::string body;
    if (excerpt && !excerpt->empty()) {
        const auto bytes = static_cast<std::int64_t>(excerpt->size());
        const bool partial = excerpt->size() > kMaxChars || (size && bytes < *size / 2);
        body = partial ? fmt::format("{}\n\n⚠️ CONTENIDO PARCIAL (vista previa). Para leer el contenido completo, usa "
                                     "read_file con ruta: {}",
                                     core::first_chars(*excerpt, kMaxChars), shown_path)
                       : *excerpt;
    } else {
        body = fmt::format("Sin contenido extraído. Usa read_file con ruta: {} para leer este archivo.", shown_path);
    }
    std::string content =
        fmt::format("Archivo: {}\nRuta: {}\nTamaño: {} bytes\n\n{}", name_line(name), shown_path, size.value_or(0), body);
    return FetchedContextItem{id, "file", name_line(name), std::move(content), path, {}};
}

std::optional<core::Result<FetchedContextItem>> load(store::DbPool& pool, ContextFileSource* files,
                                                     const ContextItemInput& item) {
    if (item.type == "calendar")
        return core::Result<FetchedContextItem>(
            core::fail(fmt::format("Calendar context attachment is no longer supported (id={})", item.id)));
    if (item.type == "email") return load_email(pool, item.id);
    if (item.type == "teams") return load_teams(pool, item.id);
    if (item.type == "teams_chat") return load_teams_chat(pool, item.id);
    if (item.type == "onenote") return load_onenote(pool, item.id);
    if (item.type == "onedrive") return load_onedrive(pool, files, item.id);
    if (item.type == "file") return load_file(pool, item.id);
    return std::nullopt;
}

}  // namespace

std::vector<FetchedContextItem> fetch_context_items(store::DbPool& pool, ContextFileSource* files,
                                                    const std::vector<ContextItemInput>& items) {
    log::info("chat", fmt::format("Fetching {} context items", items.size()));
    std::vector<FetchedContextItem> fetched;
    for (const auto& item : items) {
        auto loaded = load(pool, files, item);
        if (!loaded) {
            log::warn("chat", fmt::format("Unknown context item type: {}", item.type));
            continue;
        }
        if (!*loaded) {
            log::warn("chat", fmt::format("Failed to fetch context item {}:{} - {}", item.type, item.id,
                                          loaded->error().message()));
            continue;
        }
        fetched.push_back(std::move(**loaded));
    }
    log::info("chat", fmt::format("Successfully fetched {} context items", fetched.size()));
    return fetched;
}

}  // namespace lumora::chat
