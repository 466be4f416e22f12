// Which published versions count as newer than the running one.
#include <gtest/gtest.h>

#include "updates/version_order.h"

namespace {

using lumora::updates::parse_version;

TEST(VersionOrder, OrdersPublishedAgainstRunning) {
    struct Case {
        const char* published;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"1.1.0", "1.1.0", false},
        {"1.0.9", "1.1.0", false},
        {"1.2.0", "1.1.0", true},
        {"v1.1.1", "1.1.0", true},
        {"1.10.0", "1.9.0", true},
        {"1.2.0-beta.1", "1.1.0", true},        // a pre-release of a higher version
        {"1.1.0", "1.1.0-beta.2", true},        // the release after its own pre-release
        {"1.1.0-beta.2", "1.1.0", false},
        {"1.1.0-beta.10", "1.1.0-beta.9", true},  // numeric identifiers by value
        {"1.1.0-beta", "1.1.0-7", true},          // alphanumeric above numeric
        {"1.1.0-beta.1", "1.1.0-beta", true},     // the longer list above its prefix
        {"1.1.0+build.2", "1.1.0", true},         // a build part alone still orders
        {"1.1.0+build.2", "1.1.0+build.10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.published) + " vs " + c.running);
        auto published = parse_version(c.published);
        auto running = parse_version(c.running);
        ASSERT_TRUE(published && running);
        EXPECT_EQ(*published > *running, c.newer);
    }
}

TEST(VersionOrder, RefusesWhatIsNotAVersion) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-beta..1", "1.2.3-01", "1.2.x",
                             "1.2.3+", "1.2.3-bé"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text).has_value());
    }
    auto v = parse_version("2.0.1-rc.1+sha.5114f85");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->patch, 1u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"sha", "5114f85"}));
}

}  // namespace
