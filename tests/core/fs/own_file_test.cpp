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
#include "support/planted_entries.h"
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

    fs::remove_all(name);
    auto created = core::open_or_create_own_file_for_append(name, 0600);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(core::write_all(created->get(), "uno\n"));
    auto again = core::open_or_create_own_file_for_append(name);
    ASSERT_TRUE(again);
    ASSERT_TRUE(core::write_all(again->get(), "dos\n"));
    EXPECT_EQ(core::read_own_file(name, 64).value_or(""), "uno\ndos\n");
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    auto too_big = core::read_own_file(name, 4);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(core::os_error_number(too_big.error()), EFBIG);
    auto missing = core::read_own_file(dir / "missing.json", 64);
    ASSERT_FALSE(missing);
    EXPECT_EQ(core::os_error_number(missing.error()), ENOENT);
}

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
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(onnx)));
    }

    // The data folder itself may be a link the user made.
    fs::remove_all(root);
    fs::create_symlink(outside, root);
    ASSERT_TRUE(core::make_own_folder(root, root / "logs"));
    EXPECT_TRUE(fs::is_directory(outside / "logs"));
    for (const fs::path& stray : {dir / "elsewhere", root / ".." / "escape", fs::path("relative")}) {
        SCOPED_TRACE(stray.string());
        auto refused = core::make_own_folder(root, stray);
        ASSERT_FALSE(refused);
        EXPECT_EQ(core::os_error_number(refused.error()), EINVAL);
    }
}


namespace helpers {

using testing_support::Outside;
using testing_support::Planted;
using testing_support::planted_cases;

// The state-file reader, the entry check, the folder-then-atomic writer and the copy, over what may be planted at
// the name each one handles.
TEST(OwnFile, TheSharedFormsNeverFollowOrBlockOnWhatIsPlanted) {
    TempDir dir("own-file-forms");
    const Outside outside(dir.path());
    const fs::path root = dir / "data";
    const fs::path name = root / "state" / "file.json";
    const fs::path source = dir / "source.txt";
    ASSERT_TRUE(write_file(source, "copia"));
    for (const auto& c : planted_cases()) {
        SCOPED_TRACE(c.label);
        outside.reset();
        testing_support::plant(name, c.kind, outside);

        auto read = core::read_own_file_if_present(name);
        EXPECT_FALSE(read) << "read through " << c.label;

        auto checked = core::check_own_entry(name, core::OwnEntry::File);
        ASSERT_FALSE(checked);
        const bool link = c.kind != Planted::Fifo && c.kind != Planted::Folder;
        EXPECT_EQ(core::os_error_number(checked.error()), link ? ELOOP : c.kind == Planted::Fifo ? EINVAL : EISDIR);
        EXPECT_EQ(static_cast<bool>(core::check_own_entry(name, core::OwnEntry::Folder)), c.kind == Planted::Folder);

        auto written = core::write_own_file_atomic(root, name, "nuevo");
        EXPECT_EQ(static_cast<bool>(written), c.kind != Planted::Folder);
        if (written) {
            EXPECT_TRUE(testing_support::is_plain_file(name));
            EXPECT_EQ(read_file(name), "nuevo");
        }

        testing_support::plant(name, c.kind, outside);
        auto copied = core::copy_to_own_file(source, name);
        EXPECT_EQ(static_cast<bool>(copied), c.kind != Planted::Folder);
        if (copied) EXPECT_EQ(read_file(name), "copia");
        EXPECT_TRUE(outside.untouched());
    }
    // The folder on the way: a link or a FIFO there is refused, nothing is made beyond it.
    for (const auto& c : planted_cases()) {
        if (c.kind == Planted::Folder) continue;
        SCOPED_TRACE(std::string("folder: ") + c.label);
        outside.reset();
        fs::remove_all(root / "state");
        testing_support::plant(root / "state", c.kind, outside);
        EXPECT_FALSE(core::write_own_file_atomic(root, name, "nuevo"));
        EXPECT_TRUE(outside.untouched());
    }
}

TEST(OwnFile, AMissingStateFileIsNothingAndAPresentOneIsReadWhole) {
    TempDir dir("own-file-state");
    auto missing = core::read_own_file_if_present(dir / "absent.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(core::check_own_entry(dir / "absent.json", core::OwnEntry::File));
    ASSERT_TRUE(write_file(dir / "state.json", "{\"a\":1}"));
    auto present = core::read_own_file_if_present(dir / "state.json");
    ASSERT_TRUE(present && *present);
    EXPECT_EQ(**present, "{\"a\":1}");
    auto bounded = core::read_own_file_if_present(dir / "state.json", 3);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(core::os_error_number(bounded.error()), EFBIG);
    // A FIFO or device as the copy's source is refused without waiting for a writer.
    ::mkfifo((dir / "pipe").c_str(), 0600);
    auto copied = core::copy_to_own_file(dir / "pipe", dir / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(core::os_error_number(copied.error()), EINVAL);
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

// Reading from a folder down, for stores whose entries are links to blobs beside them: a link that stays inside
// is followed only when asked, one that leads out never is, and nothing planted blocks the open.
TEST(OwnFile, ReadingFromAFolderDownKeepsLinksInsideIt) {
    TempDir dir("own-file-beneath");
    const Outside outside(dir.path());
    const fs::path root = dir / "store";
    const fs::path name = root / "snapshot" / "file.json";
    ASSERT_TRUE(write_file(root / "blobs" / "blob", "dentro"));
    const auto read_with = [&](core::LinksBelow links) {
        return testing_support::within_ceiling([&] {
            auto fd = core::open_own_file_for_reading_beneath(root, name, links);
            return fd ? core::read_own_file(*fd, 1024) : core::Result<std::string>(std::unexpected(fd.error()));
        });
    };
    for (const auto& c : planted_cases()) {
        SCOPED_TRACE(c.label);
        outside.reset();
        testing_support::plant(name, c.kind, outside);
        for (auto links : {core::LinksBelow::FollowInside, core::LinksBelow::Refuse}) {
            const auto read = read_with(links);
            ASSERT_TRUE(read.has_value()) << "the open blocked";
            EXPECT_FALSE(*read);
        }
        EXPECT_TRUE(outside.untouched());
    }
    // A relative link that stays inside, and one that climbs out of the folder.
    fs::remove_all(name);
    fs::create_symlink("../blobs/blob", name);
    EXPECT_EQ(read_with(core::LinksBelow::FollowInside).value().value_or(""), "dentro");
    const auto refused = read_with(core::LinksBelow::Refuse).value();
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::os_error_number(refused.error()), ELOOP);
    fs::remove(name);
    fs::create_symlink("../../outside.txt", name);
    const auto out = read_with(core::LinksBelow::FollowInside).value();
    ASSERT_FALSE(out);
    EXPECT_EQ(core::os_error_number(out.error()), EXDEV);
    // A folder on the way that is a link out, a name outside the folder, and a real file.
    fs::remove_all(root / "snapshot");
    fs::create_directory_symlink(outside.folder, root / "snapshot");
    EXPECT_FALSE(core::open_own_file_for_reading_beneath(root, root / "snapshot" / "inside.txt"));
    EXPECT_FALSE(core::open_own_file_for_reading_beneath(root, dir / "outside.txt"));
    EXPECT_FALSE(core::open_own_file_for_reading_beneath(root, root / ".." / "outside.txt"));
    fs::remove(root / "snapshot");
    ASSERT_TRUE(write_file(name, "propio"));
    EXPECT_EQ(read_with(core::LinksBelow::Refuse).value().value_or(""), "propio");
    EXPECT_TRUE(outside.untouched());
}

}  // namespace helpers

}  // namespace
