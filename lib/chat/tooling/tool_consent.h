// Which tool calls of a run need the user's yes before they run, beyond the settings' confirm list.
//
// A tool that acts on the world on text the model read (a mail, a document, a page can ask for anything) asks
// unless it is known not to: an external server's tool asks unless its server lists it as read-only (the
// `readOnlyHint` annotation) or the user allowed that server in the settings; a page fetch asks unless the user
// wrote its address, a search result gave it, or the user named its host in the conversation (a host named in
// words with the ports 80 and 443, a host of an address the user wrote with that address's port). A run with
// nobody to ask (a scheduled one) refuses what would ask, saying why.
//
// FetchProvenance holds what the run learned of the addresses the user knows: it is filled from the user's own
// messages and from search results (of the main agent and of its sub-agents), never from what another tool read
// or what a model wrote. ToolConsent is the rule, read by the confirmation gate and by the unattended refusal.
//
// Thread-safety: FetchProvenance guards its sets with its own mutex (held for one lookup or one insertion); a
// ToolConsent is immutable once built and shares its provenance, so any number of gates may read it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/json_fwd.h"
#include "orvane/middleware.h"
#include "tools/tool_descriptor.h"

namespace lumora::chat {

class FetchProvenance {
public:
    // The web addresses and the host names written in a message of the user.
    void add_user_text(std::string_view text);
    // The addresses of a search result (the tool's JSON text); other texts add nothing.
    void add_search_result(std::string_view result_text);
    // The search results stored with an earlier assistant turn (its metadata JSON, as the thread keeps it).
    void add_stored_turn(std::string_view metadata_text);

    // Whether `url` may be fetched without asking: the user wrote it, a search result gave it, or the user named
    // its host (and port).
    bool known(std::string_view url) const;

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> addresses_;
    std::unordered_set<std::string> hosts_;
};

// The tool whose results give addresses, and the tools that fetch an address the model chooses.
inline constexpr std::string_view kSearchTool = "search_web";
inline constexpr std::string_view kFetchTool = "scrape_url";

// Records the addresses of every search result of the agent it is put on into the run's provenance.
class SearchResultRecorder final : public orvane::Middleware {
public:
    explicit SearchResultRecorder(std::shared_ptr<FetchProvenance> provenance) : provenance_(std::move(provenance)) {}
    void after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name, const core::Json&,
                         const orvane::ToolOutput& output) override;

private:
    const std::shared_ptr<FetchProvenance> provenance_;
};

// Why a run with nobody to ask (a scheduled one) refuses a tool that needs the user's approval: not the settings,
// which may well allow it in the chat. "{tool}" stands for the tool's name.
inline constexpr std::string_view kUnattendedToolReason =
    "Herramienta '{tool}' no disponible en las ejecuciones programadas: se ejecutan sin nadie que apruebe, así que "
    "no ejecutan órdenes ni otras herramientas que piden aprobación. No la vuelvas a llamar en este turno: explica "
    "al usuario qué harías con ella y que puede pedirlo desde el chat.";

// Whether an external tool's listing marks it read-only (`annotations.readOnlyHint` is true).
bool listed_read_only(const tools::ToolDescriptor& descriptor);

class ToolConsent {
public:
    // `external`: the exposed name of every external tool of the run with the name of its server.
    ToolConsent(std::shared_ptr<const FetchProvenance> provenance,
                const std::vector<tools::ToolDescriptor>& external_tools,
                const std::unordered_map<std::string, std::string>& server_of_tool,
                const std::vector<std::string>& allowed_servers);

    // The tools this rule may ask about (external tools that are not read-only and whose server is not allowed,
    // and the fetch tool); a gate covers them.
    const std::vector<std::string>& names() const { return names_; }
    // Whether this call must be put to the user; false for every tool outside `names()`.
    bool asks(std::string_view name, const core::Json& arguments) const;
    // The sentence a run with nobody to ask answers for a call that `asks`.
    std::string unattended_refusal(std::string_view name, const core::Json& arguments) const;

private:
    std::shared_ptr<const FetchProvenance> provenance_;
    std::unordered_set<std::string> asking_external_;
    std::vector<std::string> names_;
};

// The address argument of a fetch call ("" when it has none).
std::string fetch_address(const core::Json& arguments);

}  // namespace lumora::chat
