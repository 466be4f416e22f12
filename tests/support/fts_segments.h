// What an FTS5 table has written to its index, read from its structure record, for tests that check a bulk write
// was flushed once rather than row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "store/db_pool.h"

namespace testing_support {

// The count of leaves `table` has written to its first level (FTS5's structure record: a 4-byte cookie, an optional
// 4-byte mark of its second form, then varints: levels, segments, that count).
inline std::int64_t fts_leaves_written(lumora::store::DbPool& pool, std::string_view table) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection);
    if (!connection) return 0;
    auto row = (*connection)->fetch_one("SELECT block FROM " + std::string(table) + "_data WHERE id = 10");
    EXPECT_TRUE(row);
    if (!row) return 0;
    const auto block = row->get<lumora::store::Blob>("block").value();
    std::size_t at = 4;
    if (block.size() >= 8 && block[4] == 0xFF && block[5] == 0 && block[6] == 0 && block[7] == 1) at = 8;
    std::int64_t value = 0;
    for (int field = 0; field < 3; ++field) {
        value = 0;
        while (at < block.size()) {
            const auto byte = block[at++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) break;
        }
    }
    return value;
}

}  // namespace testing_support
