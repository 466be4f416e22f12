/*
 * Turns tool output into numbered citations along two paths. The JSON path walks a value
 * recursively and offers each object to an ordered list of rules; the shell path extracts file
 * operands from a command and asks a lookup which of them are indexed. Both build on the same
 * steps: check the required fields, claim the (type, id) key, fill a citation with the number
 * received, and push it. The number is derived from the count of pushed citations, so each claim
 * must be followed by its push before the next claim.
 */
#include "chat/tooling/citations.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "core/codec/sip_hasher.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::chat {

std::string_view citation_type_name(CitationType type) {
    static constexpr std::array<std::string_view, 6> names = {"file", "calendar", "email", "teams", "note", "web"};
    // Indexes by enumerator value, so the names must stay in the order of CitationType, File = 0
    // to Web = 5.
    return names[static_cast<std::size_t>(type)];
}

std::string_view citation_origin_name(CitationOrigin origin) {
    return origin == CitationOrigin::Recall ? "recall" : "toolresult";
}

std::optional<std::uint64_t> SourceRegistry::claim(CitationType type, std::int64_t id) {
    // The key is taken before a citation exists, and there is no way to give it back, so callers
    // validate their fields first.
    if (!claimed_.emplace(type, id).second) return std::nullopt;
    // With two citations pushed this gives 3, and it would give 3 again for another new key if the
    // push were left out.
    return citations_.size() + 1;
}

std::string truncate_excerpt(std::string_view text) {
    if (text.size() <= 200) return std::string(text);
    // The cut counts characters, not bytes, so a multi-byte character is not split. A text of 300
    // ASCII letters becomes 203 bytes.
    return std::string(core::first_chars(text, 200)) + "...";
}

std::int64_t hashed_source_id(std::string_view text) {
    core::SipHasher13 hasher(0, 0);
    hasher.write(text);
    hasher.write_u8(0xFF);
    // The 64-bit hash is reinterpreted as signed, so an id can be negative.
    return static_cast<std::int64_t>(hasher.finish());
}

namespace {

using Json = core::Json;

// The pointer refers into `object` and is valid only while that value lives unchanged. A key
// holding JSON null counts as present.
const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int64_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    // Must come before the is_number_integer test, which is also true for unsigned values; a
    // number above the int64 maximum would otherwise wrap to a negative id.
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Floating-point numbers end here too, so 7.0 is no id.
    return std::nullopt;
}

// The first of `keys` present in the object: its text when that is a string, nullptr otherwise.
const std::string* first_present(const Json& object, std::span<const std::string_view> keys) {
    for (auto key : keys) {
        // The first key present decides, even with an unusable value: with "web_url" null and
        // "web_link" a text, the result is nullptr and "web_link" is not tried.
        if (const Json* value = member(object, key))
            return value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
    }
    return nullptr;
}
// Lets callers pass a braced list; the span is used only during the call, while the list is alive.
const std::string* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
    return first_present(object, std::span<const std::string_view>(keys.begin(), keys.size()));
}

std::string text_or_empty(const std::string* text) { return text ? *text : std::string(); }

std::optional<std::string> optional_text(const std::string* text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Fills the fields that all kinds share. The number must come from a claim made just before.
Citation base_citation(CitationType type, std::uint64_t number, std::int64_t id, std::string name, std::string path,
                       std::string_view tool_name) {
    Citation c;
    c.citation_type = type;
    c.ref_number = number;
    c.id = id;
    c.name = std::move(name);
    c.path = std::move(path);
    c.tool_name = std::string(tool_name);
    c.relevance_score = 1.0f;
    c.origin = CitationOrigin::ToolResult;
    return c;
}

// The three kinds keyed by an integer id whose fields are plain texts: their keys, in the order tried.
struct IdKind {
    CitationType type;
    std::string_view id_key;
    std::vector<std::string_view> name_keys;
    std::vector<std::string_view> path_keys;
    std::vector<std::string_view> excerpt_keys;
};

// Each rule answers nullopt when the object is not its kind or its key was claimed already.
std::optional<Citation> id_kind_source(const IdKind& kind, SourceRegistry& registry, std::string_view tool,
                                       const Json& o) {
    auto id = int64_member(o, kind.id_key);
    const std::string* name = first_present(o, kind.name_keys);
    // Checked ahead of the claim, so an incomplete object does not use up its key and a complete
    // one with the same id can still register later.
    if (!id || !name) return std::nullopt;
    auto number = registry.claim(kind.type, *id);
    if (!number) return std::nullopt;
    // Path and excerpt are optional: a missing path becomes an empty text, a missing excerpt stays
    // unset. The excerpt is kept at full length here, unlike in the web and file rules.
    return base_citation(kind.type, *number, *id, *name, text_or_empty(first_present(o, kind.path_keys)), tool)
        .with_excerpt(optional_text(first_present(o, kind.excerpt_keys)));
}

std::optional<Citation> teams_source(SourceRegistry& registry, std::string_view tool, const Json& o) {
    static const IdKind kind{CitationType::Teams, "message_id", {"chat_title", "chat_name"}, {"web_url", "web_link"},
                             {"content_preview", "body_preview"}};
    return id_kind_source(kind, registry, tool, o);
}

std::optional<Citation> email_source(SourceRegistry& registry, std::string_view tool, const Json& o) {
    static const IdKind kind{CitationType::Email, "email_id", {"subject"}, {"web_link"},
                             {"content_preview", "body_preview"}};
    return id_kind_source(kind, registry, tool, o);
}

std::optional<Citation> note_source(SourceRegistry& registry, std::string_view tool, const Json& o) {
    static const IdKind kind{CitationType::Note, "note_id", {"title"}, {"web_url", "web_link"}, {"content_preview"}};
    return id_kind_source(kind, registry, tool, o);
}

std::optional<Citation> web_source(SourceRegistry& registry, std::string_view tool, const Json& o) {
    const std::string* url = string_member(o, "url");
    const std::string* title = string_member(o, "title");
    if (!url || !title || !url->starts_with("http")) return std::nullopt;
    // An object carrying another kind's id key is refused, whatever that key holds. The file rule
    // runs after this one, so without the check a file object with "url" and "title" would be
    // registered as a web page.
    for (auto key : {"file_id", "event_id", "email_id", "message_id", "note_id"})
        if (member(o, key)) return std::nullopt;
    // The key is the address exactly as written, so two spellings of one page count as two
    // sources.
    const std::int64_t id = hashed_source_id(*url);
    auto number = registry.claim(CitationType::Web, id);
    if (!number) return std::nullopt;
    const std::string* snippet = string_member(o, "snippet");
    return base_citation(CitationType::Web, *number, id, *title, *url, tool)
        .with_excerpt(snippet ? std::optional<std::string>(truncate_excerpt(*snippet)) : std::nullopt);
}

std::optional<Citation> file_source(SourceRegistry& registry, std::string_view tool, const Json& o) {
    auto id = int64_member(o, "file_id");
    const std::string* name = string_member(o, "file_name");
    const std::string* path = string_member(o, "file_path");
    // All three fields are required here, while the kinds described by IdKind can do without a
    // path.
    if (!id || !name || !path) return std::nullopt;
    auto number = registry.claim(CitationType::File, *id);
    if (!number) return std::nullopt;
    const std::string* preview = first_present(o, {"preview", "excerpt_preview", "content_preview", "content"});
    Citation c = base_citation(CitationType::File, *number, *id, *name, *path, tool)
                     .with_excerpt(preview ? std::optional<std::string>(truncate_excerpt(*preview)) : std::nullopt);
    c.section_title = optional_text(string_member(o, "section_title"));
    std::optional<std::int64_t> page = int64_member(o, "page_number");
    // The segment's page is consulted only when the object has no integer "page_number" of its
    // own.
    if (!page) {
        if (const Json* segment = member(o, "segment_info"); segment && segment->is_object())
            page = int64_member(*segment, "current_page");
    }
    // A page outside the uint32 range, such as -1 or 4294967296, is left out, and the citation is
    // still made.
    if (page && *page >= 0 && *page <= std::numeric_limits<std::uint32_t>::max())
        c.page_number = static_cast<std::uint32_t>(*page);
    return c;
}

void register_object(SourceRegistry& registry, std::string_view tool, const Json& object) {
    using Rule = std::optional<Citation> (*)(SourceRegistry&, std::string_view, const Json&);
    // Order matters: an object that fits several kinds goes to the first rule that returns a
    // citation. Event and e-mail objects both use "subject" and are told apart by their id key.
    static constexpr std::array<Rule, 6> rules = {event_source_from_json, teams_source, email_source,
                                                  note_source,           web_source,   file_source};
    for (Rule rule : rules) {
        if (auto citation = rule(registry, tool, object)) {
            // Follows the rule's claim directly, which keeps the numbers in step with the list.
            // The break then limits an object to one citation.
            registry.push(std::move(*citation));
            break;
        }
    }
}

}  // namespace

std::optional<Citation> event_source_from_json(SourceRegistry& registry, std::string_view tool_name,
                                               const Json& o) {
    const Json* raw_id = member(o, "event_id");
    const std::string* subject = string_member(o, "subject");
    if (!raw_id || !subject) return std::nullopt;
    std::optional<std::int64_t> id;
    // A text id is hashed and an integer id is used as it is; both land in the same Calendar key
    // space.
    if (raw_id->is_string())
        id = hashed_source_id(raw_id->get_ref<const std::string&>());
    else
        id = int64_member(o, "event_id");
    if (!id) return std::nullopt;
    auto number = registry.claim(CitationType::Calendar, *id);
    if (!number) return std::nullopt;
    Citation c = base_citation(CitationType::Calendar, *number, *id, *subject,
                               text_or_empty(string_member(o, "web_link")), tool_name);
    const std::string* start = string_member(o, "start_datetime");
    const std::string* end = string_member(o, "end_datetime");
    // The times are set as a pair or not at all, so a citation never carries a start without an
    // end.
    if (start && end) {
        c.start_datetime = *start;
        c.end_datetime = *end;
    }
    if (const std::string* location = string_member(o, "location"); location && !location->empty())
        c.location = *location;
    return c;
}

void register_json_sources(SourceRegistry& registry, std::string_view tool_name, const Json& value) {
    if (value.is_array()) {
        for (const auto& element : value) register_json_sources(registry, tool_name, element);
        return;
    }
    if (!value.is_object()) return;
    // The object itself comes before its children, so an outer source gets a lower number than the
    // sources nested in it.
    register_object(registry, tool_name, value);
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    // Numbers follow the order of the visit, so sorting makes them independent of how the object
    // stores its keys. If "b" holds file 2 and "a" holds file 1, file 1 is registered first.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* key : keys) register_json_sources(registry, tool_name, value.find(*key).value());
}

// ---- shell reads: a hand-written matcher of
//   (?:^|\|)\s*(?:cat|head|tail|less|bat|more)\s+(?:-[^\s]+\s+)*(?:'([^']+)'|"([^"]+)"|([^\s|;>]+))
// with the usual leftmost, non-overlapping search and the same backtracking outcome over the options.

namespace {

// Bytes of the white-space run at `pos` (0 when none).
std::size_t white_run(std::string_view text, std::size_t pos) {
    std::size_t start = pos;
    while (pos < text.size()) {
        auto c = core::decode_utf8(text.substr(pos));
        // Bytes that are not valid UTF-8 end the run, so they count as part of a word.
        if (!c.valid || !core::is_white_space(c.code_point)) break;
        pos += c.length;
    }
    return pos - start;
}

// Bytes of the run at `pos` of characters that are not white space and not in `stops`.
std::size_t word_run(std::string_view text, std::size_t pos, std::string_view stops) {
    std::size_t start = pos;
    while (pos < text.size()) {
        auto c = core::decode_utf8(text.substr(pos));
        if (c.valid && core::is_white_space(c.code_point)) break;
        // Stop characters are compared only with one-byte characters, never with a byte inside a
        // longer one.
        if (c.length == 1 && stops.find(text[pos]) != std::string_view::npos) break;
        pos += c.length;
    }
    return pos - start;
}

struct PathMatch {
    std::string path;
    std::size_t end = 0;
};

// The path operand at `pos`: quoted in ' or ", or bare up to a blank, "|", ";" or ">".
std::optional<PathMatch> path_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    for (char quote : {'\'', '"'}) {
        if (text[pos] != quote) continue;
        auto close = text.find(quote, pos + 1);
        // Empty or unclosed quotes fall through to the bare form, where the quote is an ordinary
        // character: 'abc without its closing quote yields the path 'abc.
        if (close != std::string_view::npos && close > pos + 1)
            return PathMatch{std::string(text.substr(pos + 1, close - pos - 1)), close + 1};
    }
    std::size_t n = word_run(text, pos, "|;>");
    if (n == 0) return std::nullopt;
    return PathMatch{std::string(text.substr(pos, n)), pos + n};
}

// A match of everything after the anchor, starting at `pos`.
std::optional<PathMatch> match_after_anchor(std::string_view text, std::size_t pos) {
    pos += white_run(text, pos);
    bool word = false;
    for (std::string_view w : {"cat", "head", "tail", "less", "bat", "more"}) {
        if (text.substr(pos).starts_with(w)) {
            std::size_t blanks = white_run(text, pos + w.size());
            // The command word needs a blank after it, so "catalog x" is not taken for cat. pos is
            // still unchanged when the next word is tried.
            if (blanks == 0) continue;
            pos += w.size() + blanks;
            word = true;
            break;
        }
    }
    if (!word) return std::nullopt;
    // Options: "-" and a word, each followed by blanks. Take as many as possible, then give them back one by one
    // until the path operand matches (an option that ends the command is the path itself, as in `tail -5`).
    std::vector<std::size_t> starts{pos};
    while (pos < text.size() && text[pos] == '-') {
        // No stop characters apply inside an option, so "|", ";" and ">" are part of it up to the
        // next blank.
        std::size_t n = word_run(text, pos + 1, "");
        // A lone "-" is not an option; it is left for path_at, which returns it as the path.
        if (n == 0) break;
        std::size_t blanks = white_run(text, pos + 1 + n);
        if (blanks == 0) break;
        pos += 1 + n + blanks;
        starts.push_back(pos);
    }
    // Tries the longest option run first. In `cat -n a.txt` the starts are 4 and 7, and 7 gives
    // a.txt. In `cat -n | wc` position 7 is the bar and gives nothing, so 4 gives -n.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        if (auto path = path_at(text, *it)) return path;
    return std::nullopt;
}

}  // namespace

// Each matched command yields its first operand only: `cat a b` gives a. A ";" does not start a
// new search position, so `cd x; cat y` gives nothing.
std::vector<std::string> shell_read_paths(std::string_view command) {
    std::vector<std::string> paths;
    std::size_t from = 0;
    bool at_start = true;
    while (from <= command.size()) {
        std::optional<PathMatch> found;
        // The start of the text is an anchor without a bar, so it is tried once, before the search
        // for bars begins.
        if (at_start) found = match_after_anchor(command, 0);
        std::size_t bar = at_start ? 0 : from;
        while (!found) {
            bar = command.find('|', bar);
            if (bar == std::string_view::npos) break;
            found = match_after_anchor(command, bar + 1);
            // Steps past a bar that led to no match; otherwise the search would find the same one
            // again.
            ++bar;
        }
        at_start = false;
        if (!found) break;
        paths.push_back(std::move(found->path));
        // Continues behind the operand, so a bar inside a quoted path is not taken for a pipe. In
        // `cat a.txt | head b.txt` the first match ends at 9, the bar is found at 10, and b.txt
        // follows.
        from = found->end;
    }
    return paths;
}

void register_shell_read_sources(SourceRegistry& registry, const Json& arguments, const SourceLookup& lookup) {
    // An empty std::function would throw when called, so a missing lookup means there is nothing
    // to register.
    if (!lookup || !arguments.is_object()) return;
    const std::string* command = string_member(arguments, "command");
    if (!command) return;
    for (const auto& path : shell_read_paths(*command)) {
        auto file = lookup(path);
        // The matcher can return operands that are no files, such as -5 from `tail -5`; those the
        // lookup does not know are dropped here.
        if (!file) continue;
        auto number = registry.claim(CitationType::File, file->id);
        // Two paths that resolve to the same file id, or a file already registered from JSON, keep
        // the one existing citation.
        if (!number) continue;
        registry.push(base_citation(CitationType::File, *number, file->id, file->name, file->path, "shell_exec"));
    }
}

}  // namespace lumora::chat
