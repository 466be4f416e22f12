// The window's local-file answers read the file as WebKit pulls it: a stream over exactly the answered part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>

#include "host/desktop/file_part_stream.h"
#include "support/temp_dir.h"

namespace {

// Everything the stream yields, read in small pieces as WebKit reads; "<error>" when a read fails.
std::string drain(GInputStream* stream) {
    std::string out;
    char buffer[3];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
            g_clear_error(&error);
            return out + "<error>";
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(FilePartStream, YieldsExactlyThePart) {
    testing_support::TempDir dir{"lumora-stream"};
    ASSERT_TRUE(testing_support::write_file(dir / "clip.mp4", "0123456789"));
    auto file = std::make_shared<const core::UniqueFd>(::open((dir / "clip.mp4").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file->valid());
    struct Case {
        std::uint64_t offset, length;
        const char* expected;
    };
    const Case cases[] = {
        {0, 10, "0123456789"},
        {2, 5, "23456"},
        {9, 1, "9"},
        {0, 0, ""},
        {8, 5, "89<error>"},  // the file got shorter than the answer announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        GInputStream* stream = lumora::host::file_part_stream_new({file, c.offset, c.length});
        EXPECT_EQ(drain(stream), c.expected);
        g_object_unref(stream);
    }
    EXPECT_EQ(file.use_count(), 1);  // the streams let go of the file
}

}  // namespace
