/*
 * Checks which paths a program may read and write on behalf of its user, against a real folder
 * tree in a temporary directory. A PathPolicy resolves a path, compares the real location with the
 * allowed roots and the program's own data, and then opens or replaces the file. The tests try to
 * get past it with dot-dot steps, symbolic links, hard links, special files and a concurrent
 * folder swap. Some go below the policy and call open_checked or open_without_links directly.
 */
#include "paths/path_policy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using lumora::paths::PathError;
using lumora::paths::PathPolicy;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// home/ holds the user's configured folder "docs" and the product folder ".local/share/lumora"; "outside" is a
// sibling of home that no root covers.
class PathPolicyTest : public ::testing::Test {
protected:
    // Builds the tree anew for each test, as gtest makes a new fixture object per test; changes to
    // files or to `configured` do not carry over.
    void SetUp() override {
        fs::create_directories(home() / "docs" / "sub");
        fs::create_directories(product() / "generated_images");
        fs::create_directories(product() / "tokens");
        fs::create_directories(tmp.path() / "outside");
        fs::create_directories(tmp.path() / "docs2");
        write_file(home() / "docs" / "a.txt", "hola");
        write_file(product() / "config.json", "{\"api_key\":\"secret\"}");
        write_file(product() / "tokens" / "token.bin", "token");
        write_file(product() / "generated_images" / "img.png", "png");
        write_file(tmp.path() / "outside" / "secret.txt", "secret");
        write_file(tmp.path() / "docs2" / "x.txt", "x");
        // The policy gets a function instead of a copy of the list, so a test can assign
        // `configured` later and the next check follows it.
        policy = PathPolicy::for_product(product(), home(), [this] { return configured; });
    }
    fs::path home() const { return tmp.path() / "home"; }
    fs::path product() const { return home() / ".local" / "share" / "lumora"; }
    fs::path docs() const { return home() / "docs"; }
    fs::path outside() const { return tmp.path() / "outside"; }

    // Members are built in the order of declaration: `configured` calls home(), which reads `tmp`,
    // so `tmp` must come first. The policy, whose callback uses this object, is last and therefore
    // destroyed first.
    TempDir tmp{"paths-test"};
    std::vector<fs::path> configured{home() / "docs"};
    std::shared_ptr<PathPolicy> policy;
};

namespace {

// Turns a result into a value that a table can compare: empty for success, otherwise the code. An
// error can only be asked whether it is a given code, so the codes are tried in turn; one that
// matches none counts as Io.
std::optional<PathError> error_of(const core::Result<fs::path>& r) {
    if (r) return std::nullopt;
    for (PathError e : {PathError::Empty, PathError::NotAbsolute, PathError::OutsideRoots, PathError::ProgramData,
                        PathError::NotFound, PathError::NotAFile, PathError::NotAFolder, PathError::Changed,
                        PathError::Io})
        if (r.error().is(e)) return e;
    return PathError::Io;
}

}  // namespace

TEST_F(PathPolicyTest, ResolvesOnlyInsideRootsAndOutsideProgramData) {
    // Two links with opposite outcomes: where the target lies decides, not where the link is.
    fs::create_symlink(outside(), docs() / "link_out");
    fs::create_symlink(docs() / "a.txt", docs() / "link_in");
    struct Case {
        std::string path;
        std::optional<PathError> expected;
    };
    // Links are followed before a dot-dot step is applied. link_out/../docs2/x.txt goes to
    // outside, up to its parent and into the docs2 there, which no root covers; shortening the
    // text first would give docs/docs2/x.txt, inside the root. A path whose end does not exist yet
    // still resolves, as a new file needs that. "~" alone is the home folder, which is not a root,
    // and "~root" is not expanded, so it is not absolute.
    const std::vector<Case> cases = {
        {(docs() / "a.txt").string(), std::nullopt},
        {(docs() / "new" / "deeper" / "b.txt").string(), std::nullopt},
        {(docs() / "link_in").string(), std::nullopt},
        {(docs() / ".." / "docs" / "a.txt").string(), std::nullopt},
        {"~/docs/a.txt", std::nullopt},
        {(product() / "generated_images" / "img.png").string(), std::nullopt},
        {(docs() / ".." / ".." / "outside" / "secret.txt").string(), PathError::OutsideRoots},
        {(docs() / "missing" / ".." / ".." / ".." / "outside" / "secret.txt").string(), PathError::OutsideRoots},
        {(docs() / "link_out" / "secret.txt").string(), PathError::OutsideRoots},
        {(docs() / "link_out" / ".." / "docs2" / "x.txt").string(), PathError::OutsideRoots},
        {(tmp.path() / "docs2" / "x.txt").string(), PathError::OutsideRoots},  // a sibling sharing the prefix
        {(home() / "docsX").string(), PathError::OutsideRoots},
        {"~", PathError::OutsideRoots},
        {"~root/x", PathError::NotAbsolute},
        {"docs/a.txt", PathError::NotAbsolute},
        {"", PathError::Empty},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(policy->resolve(c.path)), c.expected) << c.path;
}

TEST_F(PathPolicyTest, ProgramDataIsRefusedEvenInsideAConfiguredFolder) {
    configured = {home()};  // the whole home folder, which holds the product folder
    // The product folder itself and a name that does not exist yet are refused too, so the rule
    // goes by location and not by a list of files.
    for (const fs::path& p : {product() / "config.json", product() / "tokens" / "token.bin", product(),
                              product() / "lumora.db" /* not there yet */})
        EXPECT_EQ(error_of(policy->resolve(p.string())), PathError::ProgramData) << p;
    // The link has a harmless name in an allowed folder, but its target is program data.
    fs::create_symlink(product() / "config.json", home() / "innocent.json");
    EXPECT_EQ(error_of(policy->resolve((home() / "innocent.json").string())), PathError::ProgramData);
    // The rest of the home folder stays open, so the refusals above come from the product folder
    // alone.
    EXPECT_TRUE(policy->resolve((home() / "docs" / "a.txt").string()));
}

TEST_F(PathPolicyTest, AHardLinkToProgramDataIsNotRead) {
    // A hard link has no target to follow: resolving docs/copy.json gives a path inside the root.
    // What gives it away is that the opened file is the same inode as config.json.
    ASSERT_EQ(::link((product() / "config.json").c_str(), (docs() / "copy.json").c_str()), 0);
    auto opened = policy->open_for_reading((docs() / "copy.json").string());
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is(PathError::ProgramData)) << opened.error().message();
    // A hard link between two of the user's own files is fine.
    ASSERT_EQ(::link((docs() / "a.txt").c_str(), (docs() / "a2.txt").c_str()), 0);
    EXPECT_TRUE(policy->open_for_reading((docs() / "a2.txt").string()));
}

// What the opened file is decides, not its name: with the whole disk configured, kernel files and a FIFO are no
// files to read (and a FIFO does not block the open), a second name of the program's key is its key, while a
// second name of a picture the program generated for the user is the user's.
TEST_F(PathPolicyTest, OnlyRegularFilesOfTheUserAreOpened) {
    // With the root folder allowed no path is outside, so every refusal in the table comes from
    // the kind or the identity of the file.
    configured = {"/"};
    write_file(product() / "protection.key", "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(::link((product() / "protection.key").c_str(), (docs() / "notes.txt").c_str()), 0);
    // generated_images lies inside the product folder but is an exception to its protection, and
    // the second name of a file there shares that exception.
    ASSERT_EQ(::link((product() / "generated_images" / "img.png").c_str(), (docs() / "img.png").c_str()), 0);
    ASSERT_EQ(::mkfifo((docs() / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::optional<PathError> expected;
    };
    const std::vector<Case> cases = {
        {"/proc/self/environ", PathError::NotAFile},
        {"/proc/self/status", PathError::NotAFile},
        {"/sys/kernel/mm/transparent_hugepage/enabled", PathError::NotAFile},
        {docs() / "fifo", PathError::NotAFile},
        {docs() / "notes.txt", PathError::ProgramData},
        {docs() / "img.png", std::nullopt},
        {docs() / "a.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::error_code ec;
        if (c.path.string().starts_with("/sys") && !fs::exists(c.path, ec)) continue;  // not every kernel has it
        auto opened = policy->open_for_reading(c.path.string());
        // error_of takes a Result of a path, while opening returns another type, so the error is
        // wrapped again to reuse the helper.
        EXPECT_EQ(opened ? std::nullopt : std::optional<PathError>(error_of(core::Result<fs::path>(
                                                 std::unexpected(opened.error())))),
                  c.expected)
            << (opened ? std::string() : opened.error().message());
    }
}

// The same checks for a reader with its own scope (the window's local files): a hard link into a protected folder
// is refused by device and inode; the descriptor reads from the start and blocks again for reading.
TEST_F(PathPolicyTest, OpenCheckedAppliesTheGivenScope) {
    // The second name lies in the folder that the scope allows, so the location check passes and
    // the refusal must come from the file itself.
    ASSERT_EQ(::link((product() / "config.json").c_str(), (outside() / "config.txt").c_str()), 0);
    lumora::paths::ReadScope scope;
    scope.protected_folders = {product()};
    scope.exempt_folders = {product() / "generated_images"};
    // This scope allows the outside folder alone, the reverse of the fixture's policy, which shows
    // that open_checked goes by the scope it is given.
    scope.allows = [this](const fs::path& p) { return lumora::paths::is_inside(fs::canonical(outside()), p); };
    // The paths handed over are canonical, as in `allows`, so a link in the path of the temporary
    // directory cannot make the two sides differ.
    const auto real = fs::canonical(outside());
    auto key = lumora::paths::open_checked(real / "config.txt", scope, "config.txt");
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().is(PathError::ProgramData));
    // The docs folder is a root of the policy but not of this scope, so the same file is out of
    // reach here.
    auto beside = lumora::paths::open_checked(fs::canonical(docs()) / "a.txt", scope, "a.txt");
    ASSERT_FALSE(beside);
    EXPECT_TRUE(beside.error().is(PathError::OutsideRoots));
    auto secret = lumora::paths::open_checked(real / "secret.txt", scope, "secret.txt");
    ASSERT_TRUE(secret) << secret.error().message();
    EXPECT_EQ(secret->size, 6u);
    EXPECT_EQ(::fcntl(secret->fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PathPolicyTest, ChosenPathsAreAllowedForTheRun) {
    const fs::path chosen = outside() / "secret.txt";
    // Refused at first, so the success below is owed to allow_chosen.
    EXPECT_FALSE(policy->resolve(chosen.string()));
    policy->allow_chosen(chosen);
    EXPECT_TRUE(policy->resolve(chosen.string()));
    EXPECT_FALSE(policy->resolve((outside() / "other.txt").string()));  // the file, not its folder
}

TEST_F(PathPolicyTest, OpensRegularFilesAndReportsWhatIsMissing) {
    auto opened = policy->open_for_reading((docs() / "a.txt").string());
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size, 4u);
    // Zeroed and longer than the four bytes read, so the string below ends where the content does.
    char buf[8] = {};
    EXPECT_EQ(::read(opened->fd.get(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "hola");

    auto missing = policy->open_for_reading((docs() / "nope.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(PathError::NotFound));
    // The message names the file, so whoever reads it learns which path was wrong.
    EXPECT_NE(missing.error().message().find("nope.txt"), std::string::npos);
    auto folder = policy->open_for_reading((docs() / "sub").string());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().is(PathError::NotAFile));
    // resolve_folder is the counterpart: it accepts the folder that open_for_reading refuses and
    // refuses the file.
    EXPECT_TRUE(policy->resolve_folder((docs() / "sub").string()));
    EXPECT_TRUE(policy->resolve_folder((docs() / "a.txt").string()).error().is(PathError::NotAFolder));
}

TEST_F(PathPolicyTest, WritesAtomicallyKeepingModeAndCreatingParents) {
    const fs::path file = docs() / "a.txt";
    ::chmod(file.c_str(), 0640);
    // An atomic write puts a new file in the place of the old one, so the old mode, 0640 here, has
    // to be carried over; a new file would not have it by itself.
    auto written = policy->write_atomic(file.string(), "nuevo", false);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_file(file), "nuevo");
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // The last argument tells whether missing parent folders are created. Without it the write
    // fails with NotFound, with it both n1 and n2 appear.
    EXPECT_TRUE(policy->write_atomic((docs() / "n1" / "n2" / "c.txt").string(), "c", false).error().is(
        PathError::NotFound));
    ASSERT_TRUE(policy->write_atomic((docs() / "n1" / "n2" / "c.txt").string(), "c", true));
    EXPECT_EQ(read_file(docs() / "n1" / "n2" / "c.txt"), "c");
    EXPECT_TRUE(policy->write_atomic((docs() / "sub").string(), "x", false).error().is(PathError::NotAFile));
    // A refused write must leave the target as it was, so the bytes are read back as well.
    EXPECT_FALSE(policy->write_atomic((outside() / "secret.txt").string(), "x", false));
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");

    // Writing a hard link's name replaces the name only: the other file keeps its bytes.
    ASSERT_EQ(::link((docs() / "a.txt").c_str(), (docs() / "same.txt").c_str()), 0);
    // The new content arrives by replacing the directory entry. Writing into the existing inode
    // would change a.txt too, as both names share it.
    ASSERT_TRUE(policy->write_atomic((docs() / "same.txt").string(), "otro", false));
    EXPECT_EQ(read_file(docs() / "a.txt"), "nuevo");

    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(docs()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(PathPolicyTest, OpeningRefusesALinkAtAnyStep) {
    fs::create_symlink(outside(), docs() / "swapped");
    // The link is in the middle of the path, not at its end. O_NOFOLLOW on a single open guards
    // just the last component, so each folder on the way has to be checked.
    auto fd = lumora::paths::open_without_links(docs() / "swapped" / "secret.txt");
    ASSERT_FALSE(fd);
}

// A folder inside the root is swapped back and forth with a link to a folder outside it while files are read
// from it and written into it: no read ever returns the outside file and no write ever lands outside.
TEST_F(PathPolicyTest, ASwapRaceNeverReachesOutside) {
    const fs::path dir = docs() / "race";
    const fs::path real_dir = docs() / "race_real";
    fs::create_directories(real_dir);
    write_file(real_dir / "f.txt", "inside");
    // Both folders hold an f.txt with different content, so a read that followed the link would be
    // recognised by its bytes.
    write_file(outside() / "f.txt", "OUTSIDE");
    fs::rename(real_dir, dir);

    std::atomic<bool> stop{false};
    // One round moves the real folder away, puts the link in its place with a rename, removes the
    // link and moves the folder back. The path thus leads to the real folder, to nothing or to the
    // outside. Errors are ignored, as a failed step is made good in a later round.
    std::thread swapper([&] {
        const fs::path link_tmp = docs() / "race_link";
        while (!stop.load()) {
            std::error_code ec;
            fs::rename(dir, real_dir, ec);
            fs::create_symlink(outside(), link_tmp, ec);
            ::rename(link_tmp.c_str(), dir.c_str());
            ::unlink(dir.c_str());
            fs::rename(real_dir, dir, ec);
        }
    });
    int reads_ok = 0;
    for (int i = 0; i < 1500; ++i) {
        // Refusals are expected while the folder is gone or is a link, so they are passed over;
        // what counts is that a file which did open is the inside one.
        if (auto opened = policy->open_for_reading((dir / "f.txt").string())) {
            char buf[16] = {};
            const ssize_t n = ::read(opened->fd.get(), buf, sizeof buf);
            // read returns -1 on failure, so the count is used as a length only when it is
            // positive.
            ASSERT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "inside");
            ++reads_ok;
        }
        (void)policy->write_atomic((dir / "w.txt").string(), "written", false);
    }
    stop = true;
    // The thread uses local variables of this test by reference, so it must end before they go,
    // and the checks below need a tree that no longer changes.
    swapper.join();
    EXPECT_EQ(read_file(outside() / "f.txt"), "OUTSIDE");
    EXPECT_FALSE(fs::exists(outside() / "w.txt"));
    // A write that slipped out could also leave its temporary file behind without reaching the
    // final name, so those names are looked for too.
    for (const auto& entry : fs::directory_iterator(outside()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    (void)reads_ok;
}
