#include <gtest/gtest.h>

#include "core/error.h"

namespace {

enum class StoreError { NotFound = 1, Busy };
enum class HttpError { NotFound = 1 };

core::Result<int> parse_positive(int v) {
    if (v <= 0) return core::fail(StoreError::NotFound, "no es positivo");
    return v;
}

core::Result<int> doubled(int v) {
    int x = TRY(parse_positive(v));
    return x * 2;
}

core::Result<void> check(int v) {
    TRY(parse_positive(v));
    return {};
}

TEST(Error, CodesMatchOnlyTheirOwnEnum) {
    core::Error e(StoreError::NotFound, "x");
    EXPECT_TRUE(e.is(StoreError::NotFound));
    EXPECT_FALSE(e.is(StoreError::Busy));
    EXPECT_FALSE(e.is(HttpError::NotFound));  // same value, other module
    EXPECT_FALSE(core::Error("plain").is(StoreError::NotFound));
}

TEST(Error, ChainJoinsCauses) {
    core::Error e = core::Error("outer").with_cause(core::Error("middle").with_cause(core::Error("inner")));
    EXPECT_EQ(e.message(), "outer");
    EXPECT_EQ(e.chain(), "outer: middle: inner");
}

TEST(Error, ChainSaysACauseTheMessageQuotesOnce) {
    core::Error e = core::Error("Failed to install: Network error: refused")
                        .with_cause(core::Error("Network error: refused").with_cause(core::Error("refused")));
    EXPECT_EQ(e.chain(), "Failed to install: Network error: refused");
    core::Error partly = core::Error("Failed to install: Network error")
                             .with_cause(core::Error("Network error").with_cause(core::Error("refused")));
    EXPECT_EQ(partly.chain(), "Failed to install: Network error: refused");
}

TEST(Error, TryPropagatesAndUnwraps) {
    EXPECT_EQ(doubled(4).value(), 8);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is(StoreError::NotFound));
    EXPECT_TRUE(check(1).has_value());
    EXPECT_FALSE(check(0).has_value());
}

}  // namespace
