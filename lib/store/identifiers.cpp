/*
 * Decides whether names and column definitions may be written into an ALTER TABLE statement, by a
 * fixed list and narrow grammars instead of quoting. check_column_addition joins three checks: the
 * table must be in schema_tables, the column must have the shape of an identifier, and the
 * definition is split at blanks and matched word by word. Input that fails is refused, not
 * repaired.
 */
#include "store/identifiers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "store/db_error.h"

namespace lumora::store {

namespace {

// A table must be listed here before check_column_addition lets a column be added to it; the match
// is exact, case included.
constexpr std::array<std::string_view, 33> schema_tables = {
    "files",           "chat_threads",          "chat_messages",      "state_snapshots",   "mcp_servers",
    "onenote_notebooks", "onenote_sections",    "onenote_pages",      "teams_groups",      "teams_channels",
    "teams_chats",     "teams_chat_members",    "teams_messages",     "user_photos",       "email_folders",
    "emails",          "email_sync_status",     "onedrive_files",     "graph_cache",       "sync_metadata",
    "sync_history",    "scheduler_state",       "scheduled_tasks",    "unified_embeddings", "calendar_events",
    "visible_files_filter", "visible_files_filter_extensions", "visible_files_filter_folders",
    "visible_files_filter_unreached", "files_fts",
    "onenote_pages_fts", "unified_chunks_fts",  "unified_vec_embeddings",
};

bool is_upper_word(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Accepts NULL in capitals, a quoted word such as 'synced', or a whole number such as -1; 1.5 and
// expressions fail.
bool is_default_literal(std::string_view literal) {
    if (literal == "NULL") {
        return true;
    }
    // The size test keeps a lone quote from counting as both the opening and the closing one. With
    // only letters, digits and underscores allowed inside, no inner quote can end the literal
    // early.
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        const auto inner = literal.substr(1, literal.size() - 2);
        return std::ranges::all_of(inner, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
    }
    auto digits = literal;
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    // A lone "-" has no digits left here and fails.
    return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_plain_identifier(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    const auto first = static_cast<unsigned char>(name.front());
    if (!(std::isalpha(first) || first == '_')) {
        return false;
    }
    // The first character is tested again here, which also holds it to ASCII; isalpha alone
    // depends on the locale.
    return std::ranges::all_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (std::isalnum(u) || u == '_');
    });
}

bool is_schema_table(std::string_view name) { return std::ranges::find(schema_tables, name) != schema_tables.end(); }

// TYPE, or TYPE DEFAULT literal, or TYPE NOT NULL DEFAULT literal, with TYPE one upper-case word.
bool is_plain_column_definition(std::string_view definition) {
    std::array<std::string_view, 6> words{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < definition.size()) {
        const auto end = definition.find(' ', pos);
        const auto word = definition.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // An empty word means a leading or doubled blank. Without the count test, a seventh word
        // would be written past the array.
        if (word.empty() || count == words.size()) {
            return false;
        }
        words[count++] = word;
        pos = end == std::string_view::npos ? definition.size() : end + 1;
    }
    if (count == 0 || !is_upper_word(words[0])) {
        return false;
    }
    std::size_t next = 1;
    if (count >= next + 2 && words[next] == "NOT" && words[next + 1] == "NULL") {
        next += 2;
    }
    if (next == count) {
        return true;
    }
    // "INTEGER NOT NULL DEFAULT 0" has count 5 and next 3, so exactly two words must be left:
    // DEFAULT and its literal.
    return count == next + 2 && words[next] == "DEFAULT" && is_default_literal(words[next + 1]);
}

core::Result<void> check_column_addition(std::string_view table, std::string_view column,
                                         std::string_view definition) {
    if (!is_schema_table(table) || !is_plain_identifier(column) || !is_plain_column_definition(definition)) {
        return core::fail(DbErrorCode::InvalidArgument,
                          fmt::format("refusing to add column {}.{} ({}): not one of the program's names", table,
                                      column, definition));
    }
    return {};
}

}  // namespace lumora::store
