// M365Tools: the handlers of the integrations tool server — search and read of the synchronised mail, Teams
// messages and OneNote pages in the local index, the calendar and meeting-transcript tools over Microsoft Graph,
// and the synchronisation of one integration on demand.
//
// Every hit object carries the keys the chat's citation rules read (an integer `email_id` with `subject`, an
// integer `message_id` with `chat_title`, an integer `note_id` with `title`, a text `event_id` with `subject`), so
// the model's answer can cite what it found. The index tools answer only while a Microsoft account is signed in
// (a token can be had) and the stored data belongs to that account, so nothing of a previous account is shown.
// Failures are the tool error object {"error": true, "message": …}.
//
// Thread-safety: every handler may run on several threads at once; the sync slot is guarded.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/token_provider.h"
#include "graph/graph_client.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"
#include "tools/enabled_features.h"
#include "tools/integrations/integrations_server.h"
#include "tools/m365/transcript_cache.h"

namespace lumora::tools {

// Runs one integration's synchronisation and waits for it: the SyncResult as JSON, or the error text.
using SyncService = std::function<std::expected<core::Json, std::string>(std::string_view integration)>;

// The switches of the Microsoft 365 tools: each integration's tools are offered while it is switched on and a
// Microsoft account is signed in. The other switches are kept.
EnabledFeatures m365_enabled_features(EnabledFeatures current, bool calendar, bool email, bool teams, bool onenote,
                                      bool signed_in);

struct M365ToolServices {
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<auth::TokenProvider> tokens;
    std::function<core::Result<graph::GraphClientOptions>()> graph_options = [] {
        return graph::GraphClient::options_for_process();
    };
    std::shared_ptr<const search::HybridSearch> search;  // absent: keyword look-ups in the tables only
    // The zone whose days the mail search's dates name (IANA name; empty: the machine's own).
    std::string mail_time_zone;
    // How long `sync_integration` waits for the run before answering that it goes on in the background. Below the
    // chat's time limit of that tool, so the model reads this answer rather than a time-out.
    std::chrono::milliseconds sync_wait = std::chrono::seconds(885);
};

class M365Tools final : public IntegrationOperations {
public:
    explicit M365Tools(M365ToolServices services);
    // Waits for the synchronisations still running in the background.
    ~M365Tools() override;
    M365Tools(const M365Tools&) = delete;
    M365Tools& operator=(const M365Tools&) = delete;

    // Installs (or replaces) the synchronisation service of `sync_integration`.
    void set_sync_service(SyncService service);
    // Installs the index search (built after the tool servers at start-up).
    void set_search(std::shared_ptr<const search::HybridSearch> search);

    std::string search_calendar(const SearchCalendarRequest&, const Token&) override;
    std::string get_event_details(const GetEventDetailsRequest&, const Token&) override;
    std::string list_meeting_transcripts(const ListMeetingTranscriptsRequest&, const Token&) override;
    std::string get_meeting_transcript_segment(const GetMeetingTranscriptSegmentRequest&, const Token&) override;
    std::string search_meeting_transcript(const SearchMeetingTranscriptRequest&, const Token&) override;
    std::string search_emails(const SearchEmailsRequest&, const Token&) override;
    std::string get_email_content(const GetEmailContentRequest&, const Token&) override;
    std::string search_messages(const SearchMessagesRequest&, const Token&) override;
    std::string get_message_content(const GetMessageContentRequest&, const Token&) override;
    std::string search_notes(const SearchNotesRequest&, const Token&) override;
    std::string get_note_content(const GetNoteContentRequest&, const Token&) override;
    std::string sync_integration(const SyncIntegrationRequest&, const Token&) override;

private:
    // Not set when the index may be read; otherwise the error result.
    std::optional<std::string> index_refusal() const;
    core::Result<graph::GraphClient> graph_client() const;
    // The transcript of `event_id` (the newest when `transcript_id` is unset), from the cache or from Graph.
    core::Result<CachedTranscript> load_transcript(const graph::GraphClient& client, const std::string& event_id,
                                                   const std::optional<std::string>& transcript_id);

    M365ToolServices services_;  // `search` guarded by `mutex_`
    TranscriptCache transcripts_;
    mutable std::mutex mutex_;
    SyncService sync_service_;  // guarded by `mutex_`
    struct SyncRun {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<SyncRun> sync_runs_;  // guarded by `mutex_`; joined on destruction
};

// The JSON text of a tool result: pretty-printed with two-space indentation.
std::string tool_json_text(const core::Json& value);
// The text, or JSON null when absent.
core::Json json_or_null(const std::optional<std::string>& text);

}  // namespace lumora::tools
