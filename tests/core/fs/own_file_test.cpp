// Files of the program's own, written by name: never through a link or anything else planted under the name.
#include "core/fs/own_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(OwnFile, WhatIsPlantedUnderTheNameIsNeverWrittenThrough) {
    TempDir dir("own-file");
    const fs::path outside = dir / "outside.txt";
    const fs::path name = dir / "ours.part";
    struct Case {
        const char* label;
        std::function<void()> plant;
        bool created;  // else: refused, what is there left alone
        int error = 0;
    };
    const Case cases[] = {
        {"nothing there", [] {}, true},
        {"a file of ours", [&] { write_file(name, "viejo"); }, true},
        {"a link to a file outside", [&] { fs::create_symlink(outside, name); }, true},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", name); }, true},
        {"a FIFO", [&] { ::mkfifo(name.c_str(), 0600); }, true},
        {"a folder", [&] { fs::create_directory(name); }, false, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(name);
        ASSERT_TRUE(write_file(outside, "ajeno"));
        c.plant();
        auto fd = core::create_fresh_file(name);
        EXPECT_EQ(read_file(outside), "ajeno");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        if (!c.created) {
            ASSERT_FALSE(fd);
            EXPECT_EQ(core::os_error_number(fd.error()), c.error);
            continue;
        }
        ASSERT_TRUE(fd) << fd.error().message();
        ASSERT_TRUE(core::write_all(fd->get(), "nuevo"));
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ(read_file(name), "nuevo");
        EXPECT_TRUE(core::is_own_regular_file(name));
    }
}

TEST(OwnFile, OnlyARegularFileIsContinuedOrRenamedIntoPlace) {
    TempDir dir("own-file");
    const fs::path outside = dir / "outside.txt";
    const fs::path part = dir / "model.part";
    const fs::path target = dir / "model";
    ASSERT_TRUE(write_file(outside, "ajeno"));

    fs::create_symlink(outside, part);
    auto appended = core::open_own_file_for_append(part);
    ASSERT_FALSE(appended);
    EXPECT_EQ(core::os_error_number(appended.error()), ELOOP);
    auto renamed = core::rename_own_file(part, target);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(core::os_error_number(renamed.error()), ELOOP);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_FALSE(core::is_own_regular_file(part));

    fs::remove(part);
    ::mkfifo(part.c_str(), 0600);
    auto fifo = core::open_own_file_for_append(part);  // must not block on a FIFO with no reader
    ASSERT_FALSE(fifo);
    EXPECT_FALSE(core::rename_own_file(part, target));

    fs::remove(part);
    ASSERT_TRUE(write_file(part, "pri"));
    auto file = core::open_own_file_for_append(part);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(core::write_all(file->get(), "mero"));
    // A link at the target is replaced by the file, not followed.
    fs::create_symlink(outside, target);
    ASSERT_TRUE(core::rename_own_file(part, target));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "primero");
    EXPECT_EQ(read_file(outside), "ajeno");
}

}  // namespace
