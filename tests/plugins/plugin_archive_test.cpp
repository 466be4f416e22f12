/*
 * Builds small zip and tar.gz archives, unpacks them with extract_plugin_archive and checks both
 * what lands on disk and the error that comes back. The fixture owns a temporary directory and a
 * target path inside it, and the target is deep enough that an entry climbing out of it still ends
 * up where a test can look. Loops over formats and cases share that one target, so they clear it
 * before a new round. Other tests look for an executable on a search path or inside an unpacked
 * folder, and the last one plants links, FIFOs and folders in the target before unpacking.
 */
#include <unistd.h>

#include "plugins/executable_lookup.h"
#include "plugins/plugin_archive.h"
#include "plugins/plugin_error.h"
#include "plugins_fixture.h"
#include "support/planted_entries.h"

namespace {

using namespace plugins_test;
using testing_support::read_file;
using testing_support::write_file;

class PluginArchiveTest : public ::testing::Test {
protected:
    // The file name depends only on the type, so a second call with the same type names the same
    // path. Finish with one archive before building the next of its format.
    fs::path archive(ArchiveType type, const std::vector<ArchiveItem>& items) {
        const fs::path path = dir / (type == ArchiveType::Zip ? "in.zip" : "in.tar.gz");
        write_archive(path, type, items);
        return path;
    }
    testing_support::TempDir dir{"lumora-archive"};
    // Three folders below dir, which the link targets rely on: "../../../outside" from here is
    // dir/outside. It is initialized from dir, so dir must stay declared first. The fixture does
    // not create it.
    fs::path out = dir / "work" / "plugins" / "p";
};

TEST_F(PluginArchiveTest, NestedEntriesAreUnpackedInBothFormats) {
    for (const auto type : {ArchiveType::Zip, ArchiveType::TarGz}) {
        SCOPED_TRACE(type == ArchiveType::Zip ? "zip" : "tar.gz");
        // Without this the second format could pass on the files the first one left.
        fs::remove_all(out);
        // The folder "tool/" has an entry of its own while "a/b" has none, so the unpacking must
        // also create parents from a file's name alone.
        const auto path = archive(type, {folder_item("tool/"), file_item("tool/server", "#!/bin/sh\n", 0755),
                                         file_item("a/b/c.txt", "deep")});
        ASSERT_TRUE(extract_plugin_archive("p", path, out, type));
        EXPECT_EQ(read_file(out / "tool" / "server"), "#!/bin/sh\n");
        EXPECT_EQ(read_file(out / "a" / "b" / "c.txt"), "deep");
        EXPECT_TRUE(fs::exists(path));  // the caller deletes it
    }
}

// Names that would land outside the folder are skipped; the rest is unpacked.
TEST_F(PluginArchiveTest, UnsafeNamesAreSkipped) {
    // Covers both separators, absolute names, a drive letter and a climb hidden behind a normal
    // first part: "ok/../../x.exe" enters ok, leaves it, then leaves the target.
    const std::vector<std::string> hostile_zip = {"../x.exe", "..\\x.exe", "/x.exe", "\\x.exe", "C:\\x.exe",
                                                   "ok/../../x.exe"};
    std::vector<ArchiveItem> items;
    for (const auto& name : hostile_zip) items.push_back(file_item(name, "evil"));
    items.push_back(file_item("good.txt", "fine"));
    ASSERT_TRUE(extract_plugin_archive("p", archive(ArchiveType::Zip, items), out, ArchiveType::Zip));
    EXPECT_EQ(read_file(out / "good.txt"), "fine");
    // Where "../x.exe" and "ok/../../x.exe" would land, since the parent of the target is plugins.
    EXPECT_FALSE(fs::exists(dir / "work" / "plugins" / "x.exe"));
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
    EXPECT_FALSE(fs::exists("/x.exe"));
    // Counting regular files also catches a hostile entry stored under an unexpected name, such as
    // one with literal backslashes in it. The one file allowed is good.txt.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "work")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    fs::remove_all(dir / "work");
    const auto tar = archive(ArchiveType::TarGz, {file_item("../x", "evil"), file_item("/abs-x", "evil"),
                                                  file_item("sub/../../y", "evil"), file_item("kept", "ok")});
    ASSERT_TRUE(extract_plugin_archive("p", tar, out, ArchiveType::TarGz));
    EXPECT_EQ(read_file(out / "kept"), "ok");
    EXPECT_FALSE(fs::exists(dir / "work" / "plugins" / "x"));
    EXPECT_FALSE(fs::exists(dir / "work" / "plugins" / "y"));
    // An absolute name is dropped, not turned into a relative one inside the folder.
    EXPECT_FALSE(fs::exists(out / "abs-x"));
}

// Links that lead out of the folder stop the unpacking before anything is written through them.
TEST_F(PluginArchiveTest, EscapingLinksAreRefused) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::vector<ArchiveItem> items;
    };
    // In the chained case each link looks harmless as text: "a/b/.." reads as "a". Followed on
    // disk, a/b leads to the target itself and ".." then leads to plugins, so a check on the text
    // alone would miss it.
    const Case cases[] = {
        {"absolute symlink, then a file through it",
         {symlink_item("link", outside.string()), file_item("link/planted", "evil")}},
        {"relative symlink upwards", {symlink_item("up", "../../../outside"), file_item("up/planted", "evil")}},
        {"chained links", {folder_item("a/"), symlink_item("a/b", ".."), symlink_item("c", "a/b/..")}},
        {"hard link to a file outside", {hardlink_item("hard", "../../../outside/victim")}},
    };
    for (const auto type : {ArchiveType::TarGz, ArchiveType::Zip}) {
        for (const auto& c : cases) {
            // The hard link case runs for tar.gz only. Looking at the last item is enough because
            // that case has a single item and no other case ends in a hard link.
            if (type == ArchiveType::Zip && c.items.back().kind == ArchiveItem::Kind::Hardlink) continue;
            SCOPED_TRACE(std::string(type == ArchiveType::Zip ? "zip: " : "tar.gz: ") + c.name);
            fs::remove_all(dir / "work");
            // Written afresh for each case, so a change made through a link in one round cannot
            // carry over into the next.
            ASSERT_TRUE(write_file(outside / "victim", "original"));
            auto result = extract_plugin_archive("p", archive(type, c.items), out, type);
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().is(PluginError::ExtractionFailed));
            EXPECT_NE(result.error().message().find("leads outside the plugin folder"), std::string::npos)
                << result.error().message();
            // The first two cases would create "planted" through their symlink; the hard link case
            // puts "victim" at stake.
            EXPECT_FALSE(fs::exists(outside / "planted"));
            EXPECT_EQ(read_file(outside / "victim"), "original");
        }
    }
}

TEST_F(PluginArchiveTest, AnInsideLinkIsKept) {
    const auto path = archive(ArchiveType::TarGz, {file_item("bin/real", "x", 0755), symlink_item("tool", "bin/real")});
    ASSERT_TRUE(extract_plugin_archive("p", path, out, ArchiveType::TarGz));
    // is_symlink looks at the link itself, so a copy of the file in its place would fail here. The
    // read below follows the link to bin/real.
    EXPECT_TRUE(fs::is_symlink(out / "tool"));
    EXPECT_EQ(read_file(out / "tool"), "x");
}

TEST_F(PluginArchiveTest, DamagedArchivesFailWithTheirDetail) {
    ASSERT_TRUE(write_file(dir / "not.zip", "this is no archive"));
    auto not_zip = extract_plugin_archive("p", dir / "not.zip", out, ArchiveType::Zip);
    ASSERT_FALSE(not_zip);
    EXPECT_TRUE(not_zip.error().message().starts_with("Extraction failed for plugin 'p': zip open failed: "))
        << not_zip.error().message();

    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 251);
    const auto tar = archive(ArchiveType::TarGz, {file_item("big.bin", big)});
    const std::string bytes = read_file(tar);
    // Half of the compressed bytes keep the gzip header but lose the end of the stream, so this
    // failure is data running out, unlike the zip above, which is no archive at all.
    ASSERT_TRUE(write_file(dir / "cut.tar.gz", bytes.substr(0, bytes.size() / 2)));
    auto truncated = extract_plugin_archive("p", dir / "cut.tar.gz", out, ArchiveType::TarGz);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().message().starts_with("Extraction failed for plugin 'p': tar.gz extraction failed: "))
        << truncated.error().message();

    // A file that is not there is reported as a plain IO error, without the "Extraction failed"
    // prefix of the two cases above.
    auto missing = extract_plugin_archive("p", dir / "absent.zip", out, ArchiveType::Zip);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

// A small archive cannot unpack to more than the limits allow: neither bytes nor entries.
TEST_F(PluginArchiveTest, UnpackingStopsAtTheSizeAndEntryLimits) {
    const ArchiveLimits limits{.max_unpacked_bytes = 64 * 1024, .max_entries = 10};
    std::vector<ArchiveItem> many;
    // Eleven entries of one byte are one past the entry limit and far below the byte limit, so
    // only the count can stop them.
    for (int i = 0; i < 11; ++i) many.push_back(file_item("f" + std::to_string(i), "x"));
    for (const auto type : {ArchiveType::Zip, ArchiveType::TarGz}) {
        SCOPED_TRACE(type == ArchiveType::Zip ? "zip" : "tar.gz");
        const std::string prefix =
            type == ArchiveType::Zip ? "Extraction failed for plugin 'p': zip entry error: "
                                     : "Extraction failed for plugin 'p': tar.gz extraction failed: ";
        // One MiB of zeros packs into a few hundred bytes.
        fs::remove_all(out);
        // The zeros take 1048576 bytes, 16 times the limit of 65536. "small" comes first so that
        // there is something to remove when the second entry is refused.
        const auto bomb = archive(type, {file_item("small", "ok"), file_item("zeros.bin", std::string(1 << 20, '\0'))});
        // Keeps the case meaningful: the packed file itself is well under the limit, so only the
        // unpacked size can pass it.
        ASSERT_LT(fs::file_size(bomb), 16u * 1024);
        auto expanded = extract_plugin_archive("p", bomb, out, type, limits);
        ASSERT_FALSE(expanded);
        EXPECT_EQ(expanded.error().message(), prefix + "the unpacked contents pass the limit of 65536 bytes");
        EXPECT_FALSE(fs::exists(out / "zeros.bin"));  // its announced size alone passes the limit
        EXPECT_FALSE(fs::exists(out / "small")) << "what a refused archive had unpacked was left behind";

        fs::remove_all(out);
        auto crowded = extract_plugin_archive("p", archive(type, many), out, type, limits);
        ASSERT_FALSE(crowded);
        EXPECT_EQ(crowded.error().message(), prefix + "the archive has more than 10 entries");

        // Right at the limits everything unpacks.
        fs::remove_all(out);
        // Ten entries remain. The first gets 65536 - 9 = 65527 bytes and the other nine one byte
        // each, 65536 in total, so both limits are inclusive.
        many.pop_back();
        many.front().content = std::string(64 * 1024 - 9, 'y');
        EXPECT_TRUE(extract_plugin_archive("p", archive(type, many), out, type, limits));
        // Restores the eleven one-byte entries, because the tar.gz round uses the same vector.
        many.push_back(file_item("f10", "x"));
        many.front().content = "x";
    }
}

// An entry the reader cannot open stops the unpacking, and what came before it is removed; what the folder held
// before the unpacking (the downloaded archive, an earlier file, a folder) stays.
TEST_F(PluginArchiveTest, AnEncryptedZipEntryStopsTheUnpacking) {
    const fs::path path = dir / "locked.zip";
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK) << archive_error_string(a);
    // The passphrase is set only on the writing side; the extract call below is not given one.
    ASSERT_EQ(archive_write_set_passphrase(a, "secret"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const char* name : {"first.txt", "second.txt"}) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size announced in the header must match the five bytes written after it.
        archive_entry_set_size(entry, 5);
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        archive_write_data(a, "hello", 5);
        archive_entry_free(entry);
    }
    // A zip's central directory is written on closing, so the file is complete only from here on.
    archive_write_close(a);
    archive_write_free(a);
    // Planted before the unpacking, so that a cleanup which simply deleted the whole target would
    // be noticed.
    fs::create_directories(out / "kept");
    ASSERT_TRUE(write_file(out / "kept" / "earlier.txt", "antes"));
    ASSERT_TRUE(write_file(out / "p.zip", "descarga"));
    auto result = extract_plugin_archive("p", path, out, ArchiveType::Zip);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("Extraction failed for plugin 'p': zip entry error: "))
        << result.error().message();
    EXPECT_FALSE(fs::exists(out / "second.txt"));
    EXPECT_FALSE(fs::exists(out / "first.txt"));
    EXPECT_EQ(read_file(out / "kept" / "earlier.txt"), "antes");
    EXPECT_EQ(read_file(out / "p.zip"), "descarga");
}

// Each folder before the right one holds a "uv" that must be passed over: a file without execute
// permission in a, a folder in b.
TEST(PluginExecutableLookup, TheFirstExecutableFileOnThePathWins) {
    testing_support::TempDir dir("lumora-path");
    for (const char* folder : {"a", "b", "c"}) fs::create_directories(dir / folder);
    ASSERT_TRUE(write_file(dir / "a" / "uv", "not executable"));
    fs::create_directories(dir / "b" / "uv");  // a folder of that name
    ASSERT_TRUE(write_file(dir / "c" / "uv", "#!/bin/sh\n"));
    fs::permissions(dir / "c" / "uv", fs::perms::owner_all);
    // The double colon leaves an empty element between a and b, which must not end the search.
    const std::string path = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
    EXPECT_EQ(find_executable_on_path("uv", path), dir / "c" / "uv");
    EXPECT_FALSE(find_executable_on_path("uv", (dir / "a").string()));
    // dir/c/uv exists and is executable, so it is the slash in the name that gives the empty
    // result.
    EXPECT_FALSE(find_executable_on_path("c/uv", dir.path().string()));
}

TEST_F(PluginArchiveTest, TheExecutableIsFoundTopFirstThenDepthFirst) {
    fs::create_directories(out / "sub" / "deeper");
    ASSERT_TRUE(write_file(out / "sub" / "deeper" / "srv", "deep"));
    auto deep = find_plugin_binary("p", out, "srv");
    ASSERT_TRUE(deep);
    EXPECT_EQ(*deep, out / "sub" / "deeper" / "srv");
    // The deeper file is still there, so this shows that the top level wins over a match further
    // down.
    ASSERT_TRUE(write_file(out / "srv", "top"));
    EXPECT_EQ(*find_plugin_binary("p", out, "srv"), out / "srv");

    // A link back up is searched once, not forever.
    fs::create_symlink("..", out / "sub" / "loop");
    // A name that exists nowhere forces the search through the whole tree, including the loop.
    auto none = find_plugin_binary("p", out, "absent");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Extraction failed for plugin 'p': Binary 'absent' not found after extraction");
    // A folder that cannot be listed gives an Io error, distinct from a binary missing in a
    // readable folder.
    auto unlisted = find_plugin_binary("p", dir / "no-such-folder", "srv");
    ASSERT_FALSE(unlisted);
    EXPECT_TRUE(unlisted.error().is(PluginError::Io));
}

}  // namespace

namespace {

// Entries land in the plugin's folder only: what is planted there before the unpacking (at an entry's name, at a
// folder on an entry's way, or at the folder's own name) is replaced or refused, never written through, and a FIFO
// never holds the unpacking.
TEST_F(PluginArchiveTest, WhatIsPlantedInTheTargetIsNeverWrittenThrough) {
    using testing_support::Planted;
    // Lies beside "work", so clearing "work" between rounds does not touch it.
    const testing_support::Outside outside(dir / "elsewhere");
    struct Where {
        const char* label;
        fs::path name;
    };
    const Where places[] = {{"at an entry", out / "tool"}, {"on an entry's way", out / "bin"}, {"at the folder", out}};
    for (const auto type : {ArchiveType::TarGz, ArchiveType::Zip}) {
        // Built once per format: the archive sits directly in dir and survives the removal of
        // "work" in each round.
        const auto path = archive(type, {file_item("tool", "nuevo", 0755), file_item("bin/run", "nuevo")});
        for (const auto& where : places) {
            for (const auto& c : testing_support::planted_cases()) {
                SCOPED_TRACE(std::string(type == ArchiveType::Zip ? "zip, " : "tar.gz, ") + where.label + ": " + c.label);
                outside.reset();
                fs::remove_all(dir / "work");
                testing_support::plant(where.name, c.kind, outside);
                auto result = extract_plugin_archive("p", path, out, type);
                // Checked before the branches below, so it also holds for the combinations whose
                // result is left open.
                EXPECT_TRUE(outside.untouched());
                // A folder is what belongs on an entry's way or at the folder; a link there is refused.
                const bool link = c.kind != Planted::Fifo && c.kind != Planted::Folder;
                if (where.name == out / "tool") {
                    if (c.kind == Planted::Folder) continue;  // a folder of the user's in the way: either outcome
                    // At an entry's own name a link or FIFO is replaced, so the unpacking succeeds
                    // and leaves a regular file.
                    ASSERT_TRUE(result) << result.error().message();
                    EXPECT_TRUE(testing_support::is_plain_file(out / "tool"));
                    EXPECT_EQ(read_file(out / "tool"), "nuevo");
                } else if (link || (c.kind == Planted::Fifo && where.name == out)) {
                    EXPECT_FALSE(result);
                } else if (c.kind == Planted::Fifo) {
                    continue;  // replaced by the folder or refused: either way nothing blocks or leaves the folder
                } else {
                    // What is left is a real folder on the way or as the target, which the
                    // unpacking uses as it is.
                    EXPECT_TRUE(result) << result.error().message();
                }
            }
        }
    }
}

}  // namespace
