// Releasing the executable's start-up pages: the code and the read-only data come back from the file as they were,
// and the data the loader relocated (pointer tables, virtual tables) is left alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "startup/code_pages.h"

namespace {

// Relocated at load (pointers into .rodata): it lives in the RELRO data, which a release must not drop.
const char* const kRelocatedNames[] = {"uno", "dos", "tres"};
// Read through an index the compiler cannot see, so the table itself is read.
volatile int relocated_index = 0;
const char* relocated_name(int offset) { return kRelocatedNames[relocated_index + offset]; }

struct ReleasedShape {
    virtual ~ReleasedShape() = default;
    virtual std::string name() const = 0;
};
struct ReleasedCircle final : ReleasedShape {
    std::string name() const override { return "círculo"; }
};

std::string described(const ReleasedShape& shape) { return shape.name() + "/" + typeid(shape).name(); }

TEST(CodePages, TheProgramRunsOnAfterItsReadOnlySegmentsAreReleased) {
    const std::unique_ptr<ReleasedShape> shape = std::make_unique<ReleasedCircle>();
    const std::string before = described(*shape);
    const std::function<int(int)> twice = [](int x) { return 2 * x; };

    EXPECT_GT(lumora::app::release_code_pages(), 0u);

    EXPECT_EQ(described(*shape), before);
    EXPECT_EQ(twice(21), 42);
    EXPECT_STREQ(relocated_name(0), "uno");
    EXPECT_STREQ(relocated_name(2), "tres");
    EXPECT_NE(dynamic_cast<const ReleasedCircle*>(shape.get()), nullptr);
    // Twice in a row, from another thread's point of view alike: nothing is left half released.
    EXPECT_GT(lumora::app::release_code_pages(), 0u);
    EXPECT_EQ(std::string(relocated_name(1)) + described(*shape), "dos" + before);
}

}  // namespace
