// A bench round's fresh copy of a generated index, put where the last round's copy was.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "store/connection.h"
#include "store/fts_heads.h"

// Replaces `work` (and its log files) with a copy of `source`. The last copy's keyword heads upkeep, woken by the
// last round's writer and perhaps still at work, is held and its connection closed before the copy goes: a
// connection closing a deleted file of gigabytes frees it under SQLite's process-wide lock, and every connection
// opened meanwhile, of the next copy too, waits seconds for it. The hold returned (null for a first round) keeps
// the upkeep from starting on the new copy until the caller lets it go, once its pool is open.
inline std::unique_ptr<lumora::store::FtsUpkeepHold> replace_with_copy(const std::filesystem::path& source,
                                                                      const std::filesystem::path& work) {
    std::unique_ptr<lumora::store::FtsUpkeepHold> hold;
    if (std::filesystem::exists(work)) {
        if (auto last = lumora::store::Connection::open(work, std::chrono::seconds(30))) {
            hold = std::make_unique<lumora::store::FtsUpkeepHold>(**last);
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(work.string() + suffix);
    std::filesystem::copy_file(source, work);
    return hold;
}
