// Citation sources: the numbered list of sources that a chat run's answer may cite as "[n]" (SourceRegistry),
// the Citation record, and the rules by which tool results become sources: objects in a tool's JSON that describe
// a calendar event, a Teams message, an e-mail, a OneNote page, a web page or an indexed file, and files printed
// by a shell command (cat, head, tail, less, bat, more) that the index knows.
//
// Numbers start at 1 and follow registration order; a source (kind, id) is registered once per run.
//
// Thread-safety: SourceRegistry is a plain value; a run shares it as SharedSources, whose lock every reader and
// writer takes (a claim and its push under one hold). The free functions are pure apart from the registry they
// are given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json_fwd.h"

namespace lumora::chat {

enum class CitationType : std::uint8_t { File = 0, Calendar = 1, Email = 2, Teams = 3, Note = 4, Web = 5 };
enum class CitationOrigin : std::uint8_t { ToolResult = 0, Recall = 1 };

// "file", "calendar", "email", "teams", "note", "web".
std::string_view citation_type_name(CitationType type);
// "toolresult", "recall".
std::string_view citation_origin_name(CitationOrigin origin);

struct Citation {
    CitationType citation_type = CitationType::File;
    std::uint64_t ref_number = 0;
    std::int64_t id = 0;
    std::string name;
    std::string path;
    std::string tool_name;
    std::optional<std::string> excerpt;
    float relevance_score = 1.0f;
    CitationOrigin origin = CitationOrigin::ToolResult;
    std::optional<std::string> start_datetime;
    std::optional<std::string> end_datetime;
    std::optional<std::string> location;
    std::optional<std::string> section_title;
    std::optional<std::uint32_t> page_number;

    Citation with_excerpt(std::optional<std::string> text) && {
        excerpt = std::move(text);
        return std::move(*this);
    }
    Citation with_excerpt_text(std::string text) && {
        excerpt = std::move(text);
        return std::move(*this);
    }
};

class SourceRegistry {
public:
    // The next number when (type, id) is new (the key is claimed); nullopt when it was already claimed. The caller
    // pushes the finished citation before it claims again.
    std::optional<std::uint64_t> claim(CitationType type, std::int64_t id);
    void push(Citation citation) { citations_.push_back(std::move(citation)); }

    const std::vector<Citation>& citations() const { return citations_; }
    std::size_t size() const { return citations_.size(); }
    bool empty() const { return citations_.empty(); }

private:
    struct KeyHash {
        std::size_t operator()(const std::pair<CitationType, std::int64_t>& key) const noexcept {
            return std::hash<std::int64_t>()(key.second) * 31 + static_cast<std::size_t>(key.first);
        }
    };
    std::vector<Citation> citations_;
    std::unordered_set<std::pair<CitationType, std::int64_t>, KeyHash> claimed_;
};

// The registry of one run, shared by the run, its middlewares and citation validation.
struct SharedSources {
    std::mutex mutex;
    SourceRegistry registry;

    std::vector<Citation> snapshot() {
        std::lock_guard lock(mutex);
        return registry.citations();
    }
};

// An indexed file found by path or name.
struct IndexedFileRef {
    std::int64_t id = 0;
    std::string name;
    std::string path;
};
// Finds the indexed file a path text names; nullopt when there is none.
using SourceLookup = std::function<std::optional<IndexedFileRef>(std::string_view path)>;

// `text` when it is at most 200 bytes long, else its first 200 characters and "...".
std::string truncate_excerpt(std::string_view text);

// The id under which a text-keyed source (a web address, a text event id) is registered: SipHash-1-3 with zero
// keys over the UTF-8 bytes and one 0xFF byte.
std::int64_t hashed_source_id(std::string_view text);

// Registers every source found in `value` (arrays in order, an object's values in ascending byte order of keys).
void register_json_sources(SourceRegistry& registry, std::string_view tool_name, const core::Json& value);

// The calendar-event rule for one object: a finished citation when the object is an event whose key was not yet
// claimed (the key is claimed), else nullopt.
std::optional<Citation> event_source_from_json(SourceRegistry& registry, std::string_view tool_name,
                                               const core::Json& object);

// The paths that a shell command prints with a file-printing command at its start or after a pipe bar.
std::vector<std::string> shell_read_paths(std::string_view command);

// Registers the indexed files that `shell_exec` arguments print (a string "command" is needed).
void register_shell_read_sources(SourceRegistry& registry, const core::Json& arguments, const SourceLookup& lookup);

}  // namespace lumora::chat
