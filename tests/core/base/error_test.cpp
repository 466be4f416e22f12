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

TEST(Error, ChainDoesNotRepeatACauseItsMessageQuotes) {
    struct Case {
        const char* name;
        core::Error error;
        const char* chain;
    };
    auto quoting = [](std::string prefix, core::Error cause) {
        std::string text = prefix + ": " + cause.message();
        return core::Error(std::move(text)).with_cause(std::move(cause));
    };
    const Case table[] = {
        {"quoted cause", quoting("Failed to fetch", core::Error("GET / failed: refused")), "Failed to fetch: GET / failed: refused"},
        {"quoted twice over",
         quoting("Failed to fetch remote config", quoting("Remote config fetch failed", core::Error("timed out"))),
         "Failed to fetch remote config: Remote config fetch failed: timed out"},
        {"quoted, then a cause of its own",
         quoting("Failed to save", core::Error("disk full").with_cause(core::Error("No space left on device (os error 28)"))),
         "Failed to save: disk full: No space left on device (os error 28)"},
        {"only a part quoted", core::Error("Failed: timed").with_cause(core::Error("timed out")), "Failed: timed: timed out"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.chain(), c.chain);
    }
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
