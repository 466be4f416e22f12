/*
 * Checks properties of the random bytes and version 4 UUIDs, such as length, form and variation,
 * because random output has no fixed value to compare with.
 */
#include "core/codec/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Random, BytesHaveTheAskedLengthAndVary) {
    EXPECT_TRUE(core::random_bytes(0).empty());
    EXPECT_EQ(core::random_bytes(1000).size(), 1000u);
    // Two 256-bit draws coincide with negligible probability; equal values mean a fixed or unseeded source.
    EXPECT_NE(core::random_bytes(32), core::random_bytes(32));
}

TEST(Random, UuidV4Form) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id = core::uuid_v4();
        SCOPED_TRACE(id);
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            // The dashes split 32 hex digits into groups of 8, 4, 4, 4 and 12. Upper-case digits
            // fail the test.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(id[k], '-');
            else
                EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f'));
        }
        EXPECT_EQ(id[14], '4');                                    // version
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);  // RFC 4122 variant
        seen.insert(id);
    }
    // A set drops duplicates, so a size of 64 means that no id came up twice.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
