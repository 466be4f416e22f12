/*
 * Builds the JSON documents that go with a chat turn: the user message's metadata, the metadata
 * and payload of an answer, and the shorter forms for a failed or cancelled one. Tool calls are
 * first turned into entries, by success_tool_entries from the call history or by
 * error_tool_entries from streamed starts, each joined with the streamed completions. The caller
 * then hands such entries, with the message parts, to answer_documents or error_answer_metadata.
 * failed_turn_sentence works on the stored error text instead and picks the sentence to show for
 * it. Keys are written in byte order throughout.
 */
#include "chat/commands/turn_metadata.h"

#include <filesystem>
#include <map>
#include <set>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::chat {

namespace {

// The pointer leads into `object` and holds only while that stays alive and unchanged. Null means
// the key is absent; a key holding JSON null gives a valid pointer to a null value.
const core::Json* member(const core::Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent key and a value of another type look the same to the caller. In the pairing loops
// below, such a completion equals no name and is passed over.
std::optional<std::string> text_member(const core::Json& object, const char* key) {
    const core::Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint64_t> iteration_of(const core::Json& object) {
    const core::Json* value = member(object, "iteration");
    if (value == nullptr) return std::nullopt;
    // Unsigned is tested first because is_number_integer holds for unsigned values too, and
    // reading a very large one as a signed number could turn it negative.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// The durations, result texts and failures of the streamed record, when it has them.
void copy_outcome(const core::Json& completion, core::Json& entry) {
    // An absent key is left out of the entry, not written as null; present_or_null is the
    // counterpart that always gives a value.
    for (const char* key : {"elapsed_ms", "result_text", "error_message"})
        if (const core::Json* value = member(completion, key)) entry[key] = *value;
}

core::Json present_or_null(const core::Json* completion, const char* key) {
    if (completion == nullptr) return nullptr;
    const core::Json* value = member(*completion, key);
    return value == nullptr ? core::Json(nullptr) : *value;
}

}  // namespace

// Describes one attached path by display name and type. A path that yields no usable name keeps
// "archivo" and counts as a document, and `path` is stored as given in either case.
core::Json attachment_entry(const std::string& path) {
    std::filesystem::path p(path);
    std::string name = "archivo";
    std::string extension;
    // The loop removes trailing separators: "/docs/informes/" has no file name, but its parent
    // "/docs/informes" ends in "informes". The root has no relative part, which ends the loop
    // there.
    std::filesystem::path file = p;
    while (!file.empty() && !file.has_filename() && file.has_relative_path()) file = file.parent_path();
    if (file.has_filename()) {
        const std::string candidate = file.filename().string();
        if (candidate != ".." && candidate != "." && core::is_valid_utf8(candidate)) {
            name = candidate;
            const auto dot = candidate.rfind('.');
            // A dot in first place marks a hidden file, not an extension, so ".png" is a document,
            // while "Foto.JPG" gives "jpg" and is an image.
            if (dot != std::string::npos && dot != 0) extension = core::to_lower(candidate.substr(dot + 1));
        }
    }
    static const char* images[] = {"png", "jpg", "jpeg", "gif", "webp"};
    std::string type = "document";
    for (const char* image : images)
        if (extension == image) type = "image";
    return core::json::byte_ordered({{"name", name}, {"path", path}, {"type", type}});
}

// Each list is written only when it has items, and a turn with neither has no metadata at all
// rather than an empty object.
std::optional<std::string> user_turn_metadata(const std::vector<std::string>& attached_files,
                                              const std::vector<core::Json>& context_items) {
    core::Json metadata = core::Json::object();
    if (!attached_files.empty()) {
        core::Json list = core::Json::array();
        for (const auto& path : attached_files) list.push_back(attachment_entry(path));
        metadata["attachments"] = std::move(list);
    }
    if (!context_items.empty()) metadata["context_items"] = core::Json(context_items);
    if (metadata.empty()) return std::nullopt;
    return core::json::write_sorted(metadata);
}

std::string running_turn_metadata(const std::optional<std::string>& metadata) {
    core::Json document = core::Json::object();
    if (metadata) {
        // Parsing without exceptions gives a discarded value for malformed text. That is no
        // object, and neither is an array or a number, so in these cases the document starts empty
        // and holds just the mark.
        auto parsed = core::Json::parse(*metadata, nullptr, false);
        if (parsed.is_object()) document = std::move(parsed);
    }
    // mark_interrupted_turns looks for this key in the stored text and compares its value with 1,
    // which is how SQLite's json_extract returns true. Changing the value here would break that
    // search.
    document[std::string(kTurnRunningKey)] = true;
    return core::json::write_sorted(document);
}

namespace {

// Kept without its full stop, so that one prefix test covers the bare sentence, the one ending in
// a full stop and the one with a colon and details.
constexpr std::string_view kModelFailure = "Error al procesar la respuesta del modelo";

// Words that mark a text as English or as Spanish, for texts without Spanish letters ("Los modelos se han
// cargado. Intenta de nuevo." against "orvane builder failed: …"); the window reads its texts with the same lists.
bool reads_as_english(std::string_view text) {
    // Entries must be in lower case, as the words are lowered before the lookup. Both sets are
    // built on the first call and only read afterwards.
    static const std::set<std::string, std::less<>> english = {
        "the", "to", "of", "is", "are", "was", "were", "not", "found", "failed", "failure", "could", "cannot",
        "can't", "please", "with", "for", "from", "into", "unknown", "missing", "invalid", "empty", "only",
        "already", "running", "available", "errors", "items", "item", "skipped", "message", "messages", "session",
        "user", "and", "or", "but", "this", "that", "there", "your", "you", "while", "unable", "denied", "refused",
        "retry", "network", "request", "response", "returned", "file", "files", "model", "models", "database",
        "connection", "server", "expired", "list", "required", "builder"};
    // A word put in both lists would count for neither side.
    static const std::set<std::string, std::less<>> spanish = {
        "el", "la", "los", "las", "de", "del", "que", "en", "se", "un", "una", "con", "para", "por", "es", "sin",
        "al", "y", "o", "su", "sus", "no", "archivo", "carpeta", "correo", "error", "mensaje", "modelo", "modelos",
        "puede", "pudo", "hay", "ya", "intenta", "nuevo", "respuesta"};
    // A single one of these marks settles the question before any word is counted.
    for (std::string_view mark : {"á", "é", "í", "ó", "ú", "ñ", "¿", "¡", "Á", "É", "Í", "Ó", "Ú", "Ñ"})
        if (text.find(mark) != std::string_view::npos) return false;
    int english_words = 0;
    int spanish_words = 0;
    std::string word;
    const auto count = [&] {
        if (word.empty()) return;
        const bool en = english.contains(word);
        const bool es = spanish.contains(word);
        if (en && !es) ++english_words;
        if (es && !en) ++spanish_words;
        word.clear();
    };
    for (const char c : text) {
        // A word is a run of ASCII letters and apostrophes, so "can't" stays whole, while digits,
        // spaces and punctuation end a word.
        if ((c >= 'a' && c <= 'z') || c == '\'') word += c;
        else if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
        else count();
    }
    // The last word has no separator behind it and would otherwise go uncounted.
    count();
    // A tie goes to English once an English word was seen. "Error: file not found" has three
    // English words against one Spanish and is English; "Error" alone is Spanish; "quota exceeded"
    // has no listed word and counts as English.
    return english_words > 0 ? english_words >= spanish_words : spanish_words == 0;
}

// Asks for positive proof of Spanish. A false from reads_as_english is weaker, since it can rest
// on word counts alone.
bool has_spanish_letter(std::string_view text) {
    for (std::string_view mark : {"á", "é", "í", "ó", "ú", "ñ", "¿", "¡", "Á", "É", "Í", "Ó", "Ú", "Ñ"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Turns a stored error into the sentence to show. Blank text and text that reads as English give
// the general sentence, other text is shown trimmed, and the model failure prefix is handled
// first, because the details behind it need a decision of their own.
std::string failed_turn_sentence(std::string_view error) {
    const std::string_view text = core::trim(error);
    if (text.empty()) return std::string(kFailedTurnText);
    if (text.starts_with(kModelFailure)) {
        // "Error al procesar la respuesta del modelo: Inicia sesión" becomes "Error al procesar la
        // respuesta del modelo. Inicia sesión": the colon is cut off and the hint trimmed.
        const auto rest = text.substr(kModelFailure.size());
        // The program's own Spanish hint after the colon stays ("Inicia sesión para usar modelos de IA…"); a
        // service's words go to the toast and the log.
        if (rest.starts_with(":") && !reads_as_english(rest.substr(1)) && has_spanish_letter(rest))
            return std::string(kModelFailure) + ". " + std::string(core::trim(rest.substr(1)));
        // With ": quota exceeded" behind the prefix only the prefix sentence is left. Any other
        // continuation, such as further words without a colon, goes on to the language test below.
        if (rest.empty() || rest == "." || rest.starts_with(":")) return std::string(kModelFailure) + ".";
    }
    if (reads_as_english(text)) return std::string(kFailedTurnText);
    return std::string(text);
}

// Every key is written, also for values the citation lacks, so entries share one shape.
// answer_documents puts the same entries into the stored metadata and the payload.
core::Json numbered_source_entry(const Citation& c) {
    return core::json::byte_ordered({{"citation_type", citation_type_name(c.citation_type)},
                        {"end_datetime", core::json_or_null(c.end_datetime)},
                        {"excerpt", core::json_or_null(c.excerpt)},
                        {"id", c.id},
                        {"location", core::json_or_null(c.location)},
                        {"name", c.name},
                        {"origin", citation_origin_name(c.origin)},
                        {"page_number", core::json_or_null(c.page_number)},
                        {"path", c.path},
                        {"ref_number", c.ref_number},
                        {"section_title", core::json_or_null(c.section_title)},
                        {"start_datetime", core::json_or_null(c.start_datetime)},
                        {"tool_name", c.tool_name}});
}

// Gives one entry per record, in history order. Records and completions are paired by name and
// position: the second record of a name takes the second completion of that name. This relies on
// both lists holding the calls of one name in the same order.
std::vector<core::Json> success_tool_entries(const std::vector<ToolCallRecord>& history,
                                             const std::vector<core::Json>& completions) {
    std::map<std::string, std::size_t> seen;
    std::vector<core::Json> entries;
    for (const auto& record : history) {
        // Reads the count before raising it: for the calls search, read, search it is 0, 0, 1,
        // which is the number of completions with that name to pass over.
        const std::size_t skip = seen[record.name]++;
        const core::Json* match = nullptr;
        std::size_t passed = 0;
        for (const auto& completion : completions) {
            if (text_member(completion, "name") != record.name) continue;
            if (passed++ == skip) {
                match = &completion;
                break;
            }
        }
        // The values for a record without a completion. The null iteration makes entry_iteration
        // in message_parts.cpp place such a call in step 0.
        core::Json entry = {{"arguments", record.arguments}, {"id", record.id},    {"name", record.name},
                            {"result", record.result},       {"iteration", nullptr}, {"stage", record.is_error ? "error" : "complete"},
                            {"pipeline_metadata", nullptr},  {"result_count", nullptr}, {"result_preview", nullptr}};
        if (match != nullptr) {
            entry["iteration"] = present_or_null(match, "iteration");
            entry["pipeline_metadata"] = present_or_null(match, "pipeline_metadata");
            entry["result_count"] = present_or_null(match, "result_count");
            entry["result_preview"] = present_or_null(match, "result_preview");
            // A completion without a stage counts as complete. The error check below has to come
            // after this line, or the streamed stage would replace "error".
            entry["stage"] = text_member(*match, "stage").value_or("complete");
            copy_outcome(*match, entry);
        }
        // The call's own result decides its state: a refused or failed call is never stored as finished.
        if (record.is_error) {
            entry["stage"] = "error";
            const core::Json* said = member(entry, "error_message");
            // A message streamed with the completion wins; the call's own result fills in only
            // when there is no text.
            if (said == nullptr || !said->is_string()) entry["error_message"] = record.result;
        }
        entries.push_back(core::json::byte_ordered(entry));
    }
    return entries;
}

// Works from the streamed events alone. Each start takes the first free completion with its name
// and iteration, and a start that finds none stays "running".
std::vector<core::Json> error_tool_entries(const std::vector<core::Json>& starts,
                                           const std::vector<core::Json>& completions) {
    // A completion is used once, so two starts with the same name and iteration get a completion
    // each instead of sharing the first.
    std::vector<bool> taken(completions.size(), false);
    std::vector<core::Json> entries;
    for (const auto& start : starts) {
        const std::string name = text_member(start, "name").value_or("");
        // A start without a usable iteration is matched and stored as iteration 0.
        const std::uint64_t iteration = iteration_of(start).value_or(0);
        const core::Json* match = nullptr;
        for (std::size_t i = 0; i < completions.size(); ++i) {
            if (taken[i] || text_member(completions[i], "name") != name) continue;
            if (iteration_of(completions[i]) != iteration) continue;
            taken[i] = true;
            match = &completions[i];
            break;
        }
        const core::Json* arguments = member(start, "arguments");
        const core::Json* id = member(start, "id");
        core::Json entry = {{"arguments", arguments ? *arguments : core::Json(nullptr)},
                            {"id", id ? *id : core::Json(nullptr)},
                            {"iteration", iteration},
                            {"name", name},
                            {"stage", "running"}};
        if (match != nullptr) {
            entry["stage"] = member(*match, "stage") ? *member(*match, "stage") : core::Json("complete");
            // Only keys the completion has are copied, so entries here can lack keys that
            // success_tool_entries writes as null.
            for (const char* key : {"pipeline_metadata", "result_count", "result_preview"})
                if (const core::Json* value = member(*match, key)) entry[key] = *value;
            copy_outcome(*match, entry);
        }
        entries.push_back(core::json::byte_ordered(entry));
    }
    // Completions that matched no start are kept as they came, behind all the started calls, so
    // their results are not lost.
    for (std::size_t i = 0; i < completions.size(); ++i)
        if (!taken[i]) entries.push_back(core::json::byte_ordered(completions[i]));
    return entries;
}

// The stored form always has all five keys, whether or not the cached and reasoning counts are
// known.
core::Json stored_token_usage(const TokenUsage& usage) {
    return core::json::byte_ordered({{"cached_input_tokens", core::json_or_null(usage.cached_input_tokens)},
                        {"completion_tokens", usage.completion_tokens},
                        {"prompt_tokens", usage.prompt_tokens},
                        {"reasoning_tokens", core::json_or_null(usage.reasoning_tokens)},
                        {"total_tokens", usage.total_tokens}});
}

// The payload form differs from the stored one: a cached or reasoning count that is not known is
// left out.
core::Json payload_token_usage(const TokenUsage& usage) {
    core::Json out = {{"completion_tokens", usage.completion_tokens},
                      {"prompt_tokens", usage.prompt_tokens},
                      {"total_tokens", usage.total_tokens}};
    if (usage.cached_input_tokens) out["cached_input_tokens"] = *usage.cached_input_tokens;
    if (usage.reasoning_tokens) out["reasoning_tokens"] = *usage.reasoning_tokens;
    return core::json::byte_ordered(out);
}

// Builds two documents from one answer. The metadata leaves out what the answer lacks, while the
// payload has a fixed set of keys, and only the payload carries the text and the thread id.
AnswerDocuments answer_documents(const ChatResponse& response, const std::string& content,
                                 const std::vector<core::Json>& tool_entries, const std::vector<core::Json>& parts,
                                 std::uint64_t elapsed_ms, std::int64_t thread_id) {
    core::Json sources = core::Json::array();
    for (const auto& citation : response.citations) sources.push_back(numbered_source_entry(citation));
    // This one test sets the status in both documents. A completed answer has no status key in its
    // metadata and a null status in the payload.
    const bool cancelled = response.finish_reason == "cancelled";

    core::Json metadata = {{"elapsed_ms", elapsed_ms}, {"parts", core::Json(parts)}};
    if (response.context_size_tokens) metadata["context_size_tokens"] = *response.context_size_tokens;
    if (!sources.empty()) metadata["numbered_sources"] = sources;
    if (response.reasoning_content) metadata["reasoning_content"] = *response.reasoning_content;
    if (cancelled) metadata["status"] = "cancelled";
    if (response.token_usage) metadata["token_usage"] = stored_token_usage(*response.token_usage);
    if (!tool_entries.empty()) metadata["tool_calls"] = core::Json(tool_entries);

    core::Json payload = {
        {"citations", sources},
        {"context_size_tokens", core::json_or_null(response.context_size_tokens)},
        {"elapsed_ms", elapsed_ms},
        {"finish_reason", core::json_or_null(response.finish_reason)},
        {"fullContent", content},
        {"parts", core::Json(parts)},
        {"reasoning_content", core::json_or_null(response.reasoning_content)},
        {"status", cancelled ? core::Json("cancelled") : core::Json(nullptr)},
        {"threadId", thread_id},
        {"token_usage", response.token_usage ? payload_token_usage(*response.token_usage) : core::Json(nullptr)},
        {"tool_calls", core::Json(tool_entries)},
    };
    // The payload has a list here even when no tool was called.
    if (tool_entries.empty()) payload["tool_calls"] = core::Json::array();
    return {core::json::byte_ordered(metadata), core::json::byte_ordered(payload)};
}

// The parts and the "error" status are always written, the rest only when not empty.
// mark_interrupted_turns passes nothing but a sentence and so stores just error, empty parts and
// status. The export reads status and error back to choose the mark under the answer.
core::Json error_answer_metadata(const std::vector<core::Json>& parts, const std::string& reasoning,
                                 const std::vector<core::Json>& tool_entries, const std::string& error) {
    core::Json metadata = {{"parts", core::Json(parts)}, {"status", "error"}};
    if (!error.empty()) metadata["error"] = error;
    if (parts.empty()) metadata["parts"] = core::Json::array();
    if (!reasoning.empty()) metadata["reasoning_content"] = reasoning;
    if (!tool_entries.empty()) metadata["tool_calls"] = core::Json(tool_entries);
    return core::json::byte_ordered(metadata);
}

// For a cancelled turn with no answer to describe: the text is empty, and parts, citations and
// usage are absent, not null.
core::Json short_cancelled_payload(std::int64_t thread_id) {
    return core::json::byte_ordered(
        {{"finish_reason", "cancelled"}, {"fullContent", ""}, {"status", "cancelled"}, {"threadId", thread_id}});
}

}  // namespace lumora::chat
