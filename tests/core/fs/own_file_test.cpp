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

// Walks a table of things planted under one name, calls create_fresh_file on it, and checks that
// the file outside keeps its text, that a dangling link's target is not brought into being, and
// that the name ends as a regular file. A folder is the one entry that is refused instead of
// replaced.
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
        // remove_all takes a link away without following it, so clearing the last case's plant
        // leaves outside.txt alone.
        fs::remove_all(name);
        // Written anew for each case, so damage done by one case can't show up as a failure of the
        // next.
        ASSERT_TRUE(write_file(outside, "ajeno"));
        c.plant();
        auto fd = core::create_fresh_file(name);
        EXPECT_EQ(read_file(outside), "ajeno");
        // Creating through the dangling link would make this file, since an open with creation
        // that follows such a link makes its target.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        if (!c.created) {
            ASSERT_FALSE(fd);
            EXPECT_EQ(core::os_error_number(fd.error()), c.error);
            continue;
        }
        ASSERT_TRUE(fd) << fd.error().message();
        ASSERT_TRUE(core::write_all(fd->get(), "nuevo"));
        EXPECT_FALSE(fs::is_symlink(name));
        // Text appended to the old file would read "viejonuevo" in the second case.
        EXPECT_EQ(read_file(name), "nuevo");
        EXPECT_TRUE(core::is_own_regular_file(name));
    }
}

// Takes one part file through three states in turn, a link, a FIFO and a regular file; the first
// two must be refused by both the append and the rename, and the last must pass both.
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
    // symlink_status looks at the entry itself, so a link moved to the target would count as
    // existing even if it led nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_FALSE(core::is_own_regular_file(part));

    fs::remove(part);
    ::mkfifo(part.c_str(), 0600);
    auto fifo = core::open_own_file_for_append(part);  // must not block on a FIFO with no reader
    ASSERT_FALSE(fifo);
    EXPECT_FALSE(core::rename_own_file(part, target));

    fs::remove(part);
    ASSERT_TRUE(write_file(part, "pri"));
    // Appending has to keep what is there: "pri" plus "mero" gives the "primero" read after the
    // rename. The descriptor is still open when the file is renamed, which Linux allows.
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

// What each form does when its name holds a link to a file outside, a dangling link, a FIFO (no reader: an open
// that blocked would hang the test) or a folder.
TEST(OwnFile, ReadingAndAppendingRefuseWhatIsPlantedWithoutBlocking) {
    TempDir dir("own-file");
    const fs::path outside = dir / "outside.txt";
    const fs::path name = dir / "session.log";
    struct Plant {
        const char* label;
        std::function<void()> plant;
        int error;
    };
    // Each plant has one expected error, whichever form meets it. On a FIFO with no reader a plain
    // non-blocking open for writing would fail with ENXIO and one for reading would succeed, yet
    // both must end in EINVAL here.
    const Plant plants[] = {
        {"a link to a file outside", [&] { fs::create_symlink(outside, name); }, ELOOP},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", name); }, ELOOP},
        {"a FIFO", [&] { ::mkfifo(name.c_str(), 0600); }, EINVAL},
        {"a folder", [&] { fs::create_directory(name); }, EISDIR},
    };
    struct Form {
        const char* label;
        std::function<core::Result<void>()> open;
    };
    const Form forms[] = {
        {"append or create", [&]() -> core::Result<void> {
             auto fd = TRY(core::open_or_create_own_file_for_append(name));
             // Had the open followed the link to the file outside, this write would leave
             // "ajenolinea" there, which the loop would notice.
             return core::write_all(fd.get(), "linea\n");
         }},
        {"read", [&]() -> core::Result<void> {
             (void)TRY(core::open_own_file_for_reading(name));
             return {};
         }},
        {"read whole", [&]() -> core::Result<void> {
             (void)TRY(core::read_own_file(name, 1024));
             return {};
         }},
    };
    for (const Form& form : forms) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(form.label) + ", " + plant.label);
            fs::remove_all(name);
            ASSERT_TRUE(write_file(outside, "ajeno"));
            plant.plant();
            auto opened = form.open();
            ASSERT_FALSE(opened);
            const int error = core::os_error_number(opened.error());
            // Reading a folder fails at open (EISDIR) or at the first read; writing one fails at open.
            if (plant.error == EISDIR)
                EXPECT_TRUE(error == EISDIR || error == EINVAL) << error;
            else
                EXPECT_EQ(error, plant.error);
            EXPECT_EQ(read_file(outside), "ajeno");
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
        }
    }

    // The last round left a folder under the name; it has to go before the file can be created.
    fs::remove_all(name);
    auto created = core::open_or_create_own_file_for_append(name, 0600);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(core::write_all(created->get(), "uno\n"));
    auto again = core::open_or_create_own_file_for_append(name);
    ASSERT_TRUE(again);
    ASSERT_TRUE(core::write_all(again->get(), "dos\n"));
    // Two appends of four bytes each give eight, within the limit of 64. A failed read becomes an
    // empty string and so fails the comparison.
    EXPECT_EQ(core::read_own_file(name, 64).value_or(""), "uno\ndos\n");
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    // No bit for group or others may be set. The umask can only take bits away from 0600, so this
    // holds under any umask.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // Eight bytes against a limit of four: the read fails whole with EFBIG instead of returning
    // the first four bytes.
    auto too_big = core::read_own_file(name, 4);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(core::os_error_number(too_big.error()), EFBIG);
    auto missing = core::read_own_file(dir / "missing.json", 64);
    ASSERT_FALSE(missing);
    EXPECT_EQ(core::os_error_number(missing.error()), ENOENT);
}

// make_own_folder_for gets the path of a file and makes the folders above it, here cache and onnx
// below root. Links are planted at either level to show that each step of the way is checked, not
// just the last.
TEST(OwnFile, AFolderBelowTheDataFolderIsNeverReachedThroughALink) {
    TempDir dir("own-folder");
    const fs::path outside = dir / "outside";
    const fs::path root = dir / "data";
    const fs::path cache = root / "fastembed_cache";
    const fs::path onnx = cache / "onnx";
    struct Case {
        const char* label;
        std::function<void()> plant;
        int error;  // 0: made
    };
    const Case cases[] = {
        {"nothing there", [] {}, 0},
        {"the folders already made", [&] { fs::create_directories(onnx); }, 0},
        {"a link to a folder outside, deepest", [&] {
             fs::create_directories(cache);
             fs::create_symlink(outside, onnx);
         }, ELOOP},
        {"a link to a folder outside, in between", [&] { fs::create_symlink(outside, cache); }, ELOOP},
        {"a dangling link", [&] {
             fs::create_directories(cache);
             fs::create_symlink(dir / "nowhere", onnx);
         }, ELOOP},
        {"a FIFO", [&] {
             fs::create_directories(cache);
             ::mkfifo(onnx.c_str(), 0600);
         }, ENOTDIR},
        {"a file", [&] {
             fs::create_directories(cache);
             write_file(onnx, "x");
         }, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::create_directories(root);
        c.plant();
        auto made = core::make_own_folder_for(root, onnx / "model.onnx");
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        if (c.error != 0) {
            ASSERT_FALSE(made);
            EXPECT_EQ(core::os_error_number(made.error()), c.error);
            continue;
        }
        ASSERT_TRUE(made) << made.error().message();
        // A link to a folder would pass a plain is_directory; symlink_status makes it fail.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(onnx)));
    }

    // The data folder itself may be a link the user made.
    fs::remove_all(root);
    fs::create_symlink(outside, root);
    ASSERT_TRUE(core::make_own_folder(root, root / "logs"));
    EXPECT_TRUE(fs::is_directory(outside / "logs"));
    // The second path starts with root as text but climbs out through the dot-dot, so comparing
    // prefixes would not be enough to refuse it.
    for (const fs::path& stray : {dir / "elsewhere", root / ".." / "escape", fs::path("relative")}) {
        SCOPED_TRACE(stray.string());
        auto refused = core::make_own_folder(root, stray);
        ASSERT_FALSE(refused);
        EXPECT_EQ(core::os_error_number(refused.error()), EINVAL);
    }
}

}  // namespace
