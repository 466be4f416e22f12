/*
 * Tests file writing that never shows a half-written file: the data goes to a hidden temporary
 * file in the target's folder, which is then moved into place. The lower steps, namely naming,
 * complete writes and a rename that refuses to replace, are checked first, then the functions that
 * replace or create a whole file. Switches in fs_fakes make system calls fail or fall short on
 * chosen descriptors. They are shared by the whole process, so each test that sets one holds a
 * Reset.
 */
#include "core/fs/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/os_error.h"
#include "support/temp_dir.h"
#include "system_call_fakes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Folder iteration has no fixed order, so the names are sorted before comparison. Hidden files are
// listed too, which is how a forgotten temporary file shows up.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Owns both ends and closes them when destroyed. A test that closes an end itself must set it to
// -1, or the destructor could close an unrelated descriptor that has since reused the number.
struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        ::close(read_end);
        ::close(write_end);
    }
    // One read may return less than asked for, so this loops until n bytes, end of file or an
    // error, then trims the string to what arrived. Asking for more than was written blocks while
    // the write end is open.
    std::string drain(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(read_end, out.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
};

TEST(TemporarySibling, HiddenInTheSameFolderAndFreshEachTime) {
    const fs::path target = "/some/folder/config.json";
    const fs::path a = core::temporary_sibling(target);
    const fs::path b = core::temporary_sibling(target);
    // Staying in the same folder keeps the temporary file on the target's file system, which a
    // rename requires.
    EXPECT_EQ(a.parent_path(), target.parent_path());
    EXPECT_TRUE(a.filename().string().starts_with(".config.json.tmp-")) << a;
    EXPECT_NE(a, b);
    // A bare name has no folder part and must not gain one, so the temporary file stays in the
    // current folder as well.
    EXPECT_EQ(core::temporary_sibling("plain").parent_path(), fs::path());
}

TEST(WriteAll, ShortWritesAreContinued) {
    fs_fakes::Reset reset;
    Pipe pipe;
    fs_fakes::dribble_fd = pipe.write_end;
    ASSERT_TRUE(core::write_all(pipe.write_end, "hello, world"));
    EXPECT_EQ(pipe.drain(12), "hello, world");
}

TEST(WriteAll, AWriteWithoutProgressFailsAtOnce) {
    fs_fakes::Reset reset;
    Pipe pipe;
    fs_fakes::zero_write_fd = pipe.write_end;
    auto written = core::write_all(pipe.write_end, "abc");
    ASSERT_FALSE(written);
    // A write that returns zero sets no errno, so write_all has to supply EIO and its own message.
    // Retrying instead could loop for ever, hence the count of one below.
    EXPECT_EQ(core::os_error_number(written.error()), EIO);
    EXPECT_EQ(written.error().message(), "failed to write whole buffer");
    EXPECT_EQ(fs_fakes::zero_writes.load(), 1);   // not retried
}

TEST(WriteAll, ReportsTheSystemError) {
    Pipe pipe;
    ::close(pipe.read_end);
    pipe.read_end = -1;
    // Writing to a pipe without a reader raises SIGPIPE, which would kill the test program. Once
    // it is ignored, the write returns EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    auto written = core::write_all(pipe.write_end, "abc");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(core::OsError{EPIPE}));
    EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
}

// The same contract whichever way the file system lets the rename happen.
enum class RenameSupport { NoReplaceFlag, HardLinkOnly, CheckOnly };

class RenameNoReplace : public testing::TestWithParam<RenameSupport> {
protected:
    // Takes away one method after another: HardLinkOnly disables just renameat2, while CheckOnly
    // disables hard links as well and leaves only a check before a plain rename. Each test below
    // runs once for each of the three.
    void SetUp() override {
        fs_fakes::renameat2_unsupported = GetParam() != RenameSupport::NoReplaceFlag;
        fs_fakes::link_unsupported = GetParam() == RenameSupport::CheckOnly;
    }
    fs_fakes::Reset reset_;
    TempDir dir_;
};

TEST_P(RenameNoReplace, MovesToAFreeName) {
    ASSERT_TRUE(write_file(dir_ / "from", "new"));
    ASSERT_TRUE(core::rename_no_replace(dir_ / "from", dir_ / "to"));
    // The hard-link route gives the file two names for a moment, so this also checks that the old
    // one was removed.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"to"});
    EXPECT_EQ(read_file(dir_ / "to"), "new");
}

TEST_P(RenameNoReplace, NeverReplacesATakenName) {
    ASSERT_TRUE(write_file(dir_ / "from", "new"));
    ASSERT_TRUE(write_file(dir_ / "to", "old"));
    auto moved = core::rename_no_replace(dir_ / "from", dir_ / "to");
    ASSERT_FALSE(moved);
    // Callers see the same error whichever method found the name taken, and both files must keep
    // their content.
    EXPECT_TRUE(moved.error().is(core::OsError{EEXIST}));
    EXPECT_EQ(read_file(dir_ / "to"), "old");
    EXPECT_EQ(read_file(dir_ / "from"), "new");
}

TEST_P(RenameNoReplace, AMissingSourceIsAnError) {
    auto moved = core::rename_no_replace(dir_ / "absent", dir_ / "to");
    ASSERT_FALSE(moved);
    // The last route looks at the target first, and a free target must not hide that the source is
    // missing.
    EXPECT_EQ(core::os_error_number(moved.error()), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(AllFileSystems, RenameNoReplace,
                         testing::Values(RenameSupport::NoReplaceFlag, RenameSupport::HardLinkOnly,
                                         RenameSupport::CheckOnly),
                         [](const testing::TestParamInfo<RenameSupport>& info) {
                             // These become the suffixes of the test names, which must be unique
                             // and made of letters and digits.
                             switch (info.param) {
                                 case RenameSupport::NoReplaceFlag: return "NoReplaceFlag";
                                 case RenameSupport::HardLinkOnly: return "HardLinkOnly";
                                 case RenameSupport::CheckOnly: return "CheckOnly";
                             }
                             return "Unknown";
                         });

TEST(WriteFileAtomic, CreatesAndReplacesWithTheGivenMode) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    ASSERT_TRUE(core::write_file_atomic(path, "first", 0600));
    EXPECT_EQ(read_file(path), "first");
    ASSERT_TRUE(core::write_file_atomic(path, "second, longer", 0600));
    EXPECT_EQ(read_file(path), "second, longer");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. 0600 grants nothing to group or others, so a usual umask
    // such as 022 does not change it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});   // no temporary left
}

TEST(WriteFileAtomic, ReplacesASymbolicLinkInsteadOfFollowingIt) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "elsewhere", "keep"));
    fs::create_symlink(dir / "elsewhere", dir / "link");
    ASSERT_TRUE(core::write_file_atomic(dir / "link", "new"));
    // A rename replaces the folder entry itself, so the link goes and the file it pointed to keeps
    // its content.
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    fs_fakes::Reset reset;
    TempDir dir;
    const fs::path path = dir / "settings.json";
    ASSERT_TRUE(write_file(path, "old"));
    // The temporary file's descriptor is the lowest free one: make every write without progress fail there.
    const int next_fd = ::dup(0);
    ::close(next_fd);
    // Set only after the old file has been written, since that write could use the same descriptor
    // number. Nothing may open a descriptor between the probe and the call below, or the failure
    // would miss the temporary file.
    fs_fakes::zero_write_fd = next_fd;
    auto written = core::write_file_atomic(path, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(core::os_error_number(written.error()), EIO);
    // The failure comes before the rename, so the old content is untouched, and the temporary file
    // must be removed on the way out.
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, AMissingFolderIsReported) {
    TempDir dir;
    // The temporary file would be created in the missing folder, so the first step fails and no
    // folder is made.
    auto written = core::write_file_atomic(dir / "absent" / "file", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(core::os_error_number(written.error()), ENOENT);
    EXPECT_EQ(written.error().message(), "No such file or directory (os error 2)");
}

}  // namespace

namespace {

TEST(CreateFileAtomic, CreatesButNeverReplaces) {
    TempDir dir;
    const fs::path path = dir / "protection.key";
    ASSERT_TRUE(core::create_file_atomic(path, "first"));
    EXPECT_EQ(read_file(path), "first");
    // Unlike write_file_atomic, a taken name is an error here and the first content wins. The
    // refused attempt has to clean up its own temporary file too, as the last check shows.
    auto again = core::create_file_atomic(path, "second");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(core::OsError{EEXIST}));
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"protection.key"});   // no temporary left
}

}  // namespace
