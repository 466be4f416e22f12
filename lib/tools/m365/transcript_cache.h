// TranscriptCache: the parsed cues of meeting transcripts the transcript tools read recently, so that reading a
// long meeting segment by segment downloads its transcript once. Entries belong to the session that read them
// (keyed by its access token), live ten minutes and at most eight are kept; the oldest goes first.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/webvtt.h"

namespace lumora::tools {

struct CachedTranscript {
    std::string meeting_id;
    std::string transcript_id;
    std::vector<graph::VttCue> cues;
};

class TranscriptCache {
public:
    static constexpr std::chrono::minutes lifetime{10};
    static constexpr std::size_t capacity = 8;

    // `transcript_id` empty: the newest transcript of the event.
    std::optional<CachedTranscript> find(const std::string& session, const std::string& event_id,
                                         const std::string& transcript_id,
                                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    void store(const std::string& session, const std::string& event_id, const std::string& transcript_id,
               CachedTranscript transcript,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Entry {
        std::string key;
        std::chrono::steady_clock::time_point stored_at;
        CachedTranscript transcript;
    };
    static std::string key_of(const std::string& session, const std::string& event_id, const std::string& transcript_id);

    std::mutex mutex_;
    std::deque<Entry> entries_;  // guarded by `mutex_`, oldest first
};

}  // namespace lumora::tools
