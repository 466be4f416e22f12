// Listing and removing in the program's own folders: a link planted on the way or inside never leads outside.
#include "core/fs/own_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/fs/os_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A folder outside the data folder that a planted link leads to, with a user's file in it.
struct Fixture {
    // Declared first because members are initialized in order of declaration, and outside and root
    // are built from it.
    TempDir dir{"own-tree"};
    fs::path outside = dir / "outside";
    fs::path root = dir / "data";
    Fixture() {
        fs::create_directories(outside / "plugin-a");
        write_file(outside / "important.log", "user");
        write_file(outside / "plugin-a" / "keep.txt", "user");
        fs::create_directories(root);
    }
    // Checks a file at the top and one inside plugin-a, so both a removal of the whole folder and
    // one of plugin-a alone would show.
    bool outside_whole() const {
        return fs::exists(outside / "important.log") && fs::exists(outside / "plugin-a" / "keep.txt");
    }
};

// Tries a removal and a listing against the same plant and expects the same outcome from both. The
// target ends in plugin-a, a name that exists outside too, so a followed link would find a real
// folder to delete.
TEST(OwnTree, ALinkOnTheWayIsNeverFollowedByAListingOrADeletion) {
    struct Case {
        const char* label;
        // The fixture is passed in because each case gets a new one in the loop, after this table
        // is built.
        std::function<void(Fixture&)> plant;
        fs::path (*target)(const Fixture&);
        int error;  // of the removal and the listing; 0 when they succeed
    };
    const Case cases[] = {
        {"the folder itself a link", [](Fixture& f) { fs::create_symlink(f.outside, f.root / "plugins"); },
         [](const Fixture& f) { return f.root / "plugins" / "plugin-a"; }, ELOOP},
        {"a folder above a link", [](Fixture& f) {
             fs::create_directories(f.root / "cache");
             fs::create_symlink(f.outside, f.root / "cache" / "inner");
         }, [](const Fixture& f) { return f.root / "cache" / "inner" / "plugin-a"; }, ELOOP},
        {"a file where a folder is expected", [](Fixture& f) { write_file(f.root / "plugins", "x"); },
         [](const Fixture& f) { return f.root / "plugins" / "plugin-a"; }, ENOTDIR},
        {"nothing there", [](Fixture&) {}, [](const Fixture& f) { return f.root / "plugins" / "plugin-a"; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        c.plant(f);
        const fs::path target = c.target(f);
        auto removed = core::remove_own_entry(f.root, target);
        // The listing takes the parent: in the first case the link is the last part of the listed
        // path but a middle part of the removed one, so both positions are covered.
        auto listed = core::list_own_folder(f.root, target.parent_path());
        EXPECT_TRUE(f.outside_whole());
        if (c.error == 0) {
            // Removing what isn't there counts as success, and a missing folder lists as empty, so
            // a caller needn't test for either first.
            EXPECT_TRUE(removed) << removed.error().message();
            ASSERT_TRUE(listed);
            EXPECT_TRUE(listed->empty());
            continue;
        }
        ASSERT_FALSE(removed);
        EXPECT_EQ(core::os_error_number(removed.error()), c.error);
        ASSERT_FALSE(listed);
        EXPECT_EQ(core::os_error_number(listed.error()), c.error);
    }
}

TEST(OwnTree, AFolderGoesWholeWithTheLinksInItRemovedAsLinks) {
    Fixture f;
    const fs::path plugin = f.root / "plugins" / "plugin-a";
    fs::create_directories(plugin / "lib" / "deep");
    write_file(plugin / "lib" / "deep" / "code.js", "x");
    fs::create_symlink(f.outside, plugin / "lib" / "to-outside");
    fs::create_symlink(f.outside / "important.log", plugin / "log-link");
    fs::create_symlink(f.dir / "nowhere", plugin / "dangling");
    ::mkfifo((plugin / "fifo").c_str(), 0600);

    auto listed = core::list_own_folder(f.root, plugin);
    ASSERT_TRUE(listed);
    // An absent name gives an empty optional, which compares unequal to every entry type, so a
    // missing entry fails the check instead of dereferencing the end iterator.
    auto type_of = [&](const std::string& name) {
        auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.name == name; });
        return it == listed->end() ? std::optional<core::OwnEntryType>() : it->type;
    };
    // Only direct children count: lib, log-link, dangling and fifo. The deep folder, code.js and
    // to-outside lie further down and are not listed.
    EXPECT_EQ(listed->size(), 4u);
    EXPECT_EQ(type_of("lib"), core::OwnEntryType::Folder);
    EXPECT_EQ(type_of("log-link"), core::OwnEntryType::Link);
    EXPECT_EQ(type_of("dangling"), core::OwnEntryType::Link);
    EXPECT_EQ(type_of("fifo"), core::OwnEntryType::Other);

    ASSERT_TRUE(core::remove_own_entry(f.root, plugin));
    // A plain exists would follow a link; looking at the entry itself proves that nothing is left
    // under the name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugin)));
    EXPECT_TRUE(fs::is_directory(f.root / "plugins"));
    EXPECT_TRUE(f.outside_whole());

    // A link at the entry itself goes as the link.
    fs::create_symlink(f.outside, plugin);
    ASSERT_TRUE(core::remove_own_entry(f.root, plugin));
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugin)));
    EXPECT_TRUE(f.outside_whole());
}

TEST(OwnTree, OnlyPathsBelowTheDataFolderAreTaken) {
    Fixture f;
    // The root itself is on the list: removal takes only what lies below it, though listing the
    // root is allowed further down. The dot-dot path names the real outside folder while starting
    // with root as text.
    for (const fs::path& stray : {f.outside / "plugin-a", f.root / ".." / "outside", f.root, fs::path("relative")}) {
        SCOPED_TRACE(stray.string());
        auto refused = core::remove_own_entry(f.root, stray);
        ASSERT_FALSE(refused);
        EXPECT_EQ(core::os_error_number(refused.error()), EINVAL);
    }
    EXPECT_TRUE(f.outside_whole());
    EXPECT_TRUE(fs::is_directory(f.root));
    // The data folder itself may be a link the user made, and is listed through it.
    fs::remove_all(f.root);
    fs::create_symlink(f.outside, f.root);
    auto listed = core::list_own_folder(f.root, f.root);
    ASSERT_TRUE(listed);
    // The two are important.log and plugin-a, seen through the link.
    EXPECT_EQ(listed->size(), 2u);
}

// A folder that a component fills by name holds only files and folders, at every depth: anything planted in it that
// could lead its writes elsewhere, or block them, refuses the folder.
TEST(OwnTree, AFolderFilledByNameIsRefusedWithAnythingPlantedAtAnyDepth) {
    Fixture f;
    const fs::path engine = f.root / "webview";
    EXPECT_TRUE(core::check_own_tree(f.root, engine)) << "a missing folder is made by its component";
    fs::create_directories(engine / "storage" / "deep");
    write_file(engine / "storage" / "deep" / "salt", "x");
    write_file(engine / "cookies", "x");
    // The tree passes before anything is planted, so each later refusal comes from the plant
    // alone.
    ASSERT_TRUE(core::check_own_tree(f.root, engine));

    struct Case {
        const char* label;
        std::function<void(const fs::path&)> plant;
        int error;
    };
    const std::vector<Case> cases = {
        {"a link to a folder outside", [&](const fs::path& at) { fs::create_directory_symlink(f.outside, at); }, ELOOP},
        {"a link to a file outside",
         [&](const fs::path& at) { fs::create_symlink(f.outside / "important.log", at); }, ELOOP},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(f.outside / "nowhere", at); }, ELOOP},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EINVAL},
    };
    for (const auto& c : cases) {
        // One place directly in the folder and one two folders down, for eight rounds with the
        // four plants.
        for (const fs::path& at : {engine / "hsts-storage.sqlite", engine / "storage" / "deep" / "deviceidhashsalts"}) {
            SCOPED_TRACE(std::string(c.label) + " at " + at.string());
            c.plant(at);
            auto refused = core::check_own_tree(f.root, engine);
            ASSERT_FALSE(refused);
            EXPECT_EQ(core::os_error_number(refused.error()), c.error);
            // Removes the link and not its target, and frees the name; a leftover would make the
            // next check fail for the wrong reason.
            fs::remove(at);
        }
    }
    // The folder itself a link: refused on the way, as every opening of the program's own folders is.
    fs::remove_all(engine);
    fs::create_directory_symlink(f.outside, engine);
    auto refused = core::check_own_tree(f.root, engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::os_error_number(refused.error()), ELOOP);
    EXPECT_TRUE(f.outside_whole());
}

}  // namespace
