/*
 * Holds a handful of parsed transcripts in one deque, which every access reaches under the mutex.
 * Both find and store build the same combined key and first drop what has expired, so old entries
 * leave only when a call comes in; no timer runs.
 */
#include "tools/m365/transcript_cache.h"

#include <algorithm>

namespace lumora::tools {

std::string TranscriptCache::key_of(const std::string& session, const std::string& event_id,
                                    const std::string& transcript_id) {
    // The parts are joined with a byte none of them can hold.
    std::string key = session;
    // Without a separator, "ab" + "c" and "a" + "bc" would give the same key.
    key.push_back('\0');
    key += event_id;
    key.push_back('\0');
    key += transcript_id;
    return key;
}

std::optional<CachedTranscript> TranscriptCache::find(const std::string& session, const std::string& event_id,
                                                      const std::string& transcript_id,
                                                      std::chrono::steady_clock::time_point now) {
    const std::string key = key_of(session, event_id, transcript_id);
    std::lock_guard lock(mutex_);
    // An entry exactly ten minutes old is already gone, since the comparison includes equality.
    std::erase_if(entries_, [&](const Entry& e) { return now - e.stored_at >= lifetime; });
    auto found = std::ranges::find(entries_, key, &Entry::key);
    if (found == entries_.end()) return std::nullopt;
    // The copy is made while the lock is held, so a later eviction can't touch the caller's cues.
    return found->transcript;
}

void TranscriptCache::store(const std::string& session, const std::string& event_id, const std::string& transcript_id,
                            CachedTranscript transcript, std::chrono::steady_clock::time_point now) {
    std::string key = key_of(session, event_id, transcript_id);
    std::lock_guard lock(mutex_);
    // Dropping the same key first keeps keys unique, sends a refreshed transcript to the back and
    // frees its place, so refreshing one of eight entries evicts no other.
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key || now - e.stored_at >= lifetime; });
    while (entries_.size() >= capacity) entries_.pop_front();
    entries_.push_back(Entry{std::move(key), now, std::move(transcript)});
}

}  // namespace lumora::tools
