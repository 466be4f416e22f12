// Whether a database came out of a bulk write whole: SQLite's own check of every page and index (which also runs
// each keyword table's check of its index against its rows) and the search tables agreeing with the chunks (no
// vector or keyword row left without its chunk, no chunk without its vector).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "store/connection.h"

namespace testing_support {

namespace detail {

inline core::Result<void> collect_database_faults(lumora::store::Connection& c, std::vector<std::string>& faults) {
    for (const auto& row : TRY(c.fetch_all("PRAGMA integrity_check"))) {
        auto line = TRY(row.get<std::string>("integrity_check"));
        if (line != "ok") faults.push_back("integrity_check: " + line);
    }
    struct Orphans {
        const char* what;
        const char* count;
    };
    static constexpr Orphans orphans[] = {
        {"vector rows without their chunk",
         "SELECT COUNT(*) FROM unified_vec_embeddings v WHERE NOT EXISTS (SELECT 1 FROM unified_embeddings e WHERE "
         "e.id = v.embedding_id)"},
        {"chunks without their vector",
         "SELECT COUNT(*) FROM unified_embeddings e WHERE NOT EXISTS (SELECT 1 FROM unified_vec_embeddings v WHERE "
         "v.embedding_id = e.id)"},
        {"keyword rows without their chunk",
         "SELECT COUNT(*) FROM unified_chunks_fts f WHERE NOT EXISTS (SELECT 1 FROM unified_embeddings e WHERE e.id = "
         "f.rowid)"},
    };
    for (const auto& orphan : orphans) {
        if (const auto n = TRY(c.fetch_int(orphan.count)); n != 0) faults.push_back(std::to_string(n) + " " + orphan.what);
    }
    return {};
}

}  // namespace detail

// The faults found, empty when there are none; every check in one read transaction, so all see the same state.
// `c` is a connection opened for the check: on one that read the keyword tables before other connections wrote
// them, the keyword tables' check reports faults a new connection does not find (SQLite 3.53).
inline core::Result<std::vector<std::string>> database_faults(lumora::store::Connection& c) {
    std::vector<std::string> faults;
    TRY(c.execute("BEGIN"));
    auto collected = detail::collect_database_faults(c, faults);
    (void)c.execute("COMMIT");
    TRY(collected);
    return faults;
}

}  // namespace testing_support
