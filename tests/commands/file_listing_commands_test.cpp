// The folder tree, the visible-file pages and counts, and the view commands, as the file browser calls them.
#include "file_commands_fixture.h"

namespace commands_test {
namespace {

// Six visible files shared by every test below. Their folder names are chosen to collide under a
// plain prefix or LIKE match: /data2 and /data_x start with /data, and "%" in /da%a is a wildcard
// if not escaped. The change times all differ, so newest-first order has one right answer.
class FileListingCommandsTest : public FileCommandsFixture {
protected:
    void SetUp() override {
        // The last two arguments append extra columns and their values to the insert. a.txt is the
        // one file with embeddings and b.pdf the one with an embedding error; the other four have
        // neither.
        add_file("/data/a.txt", "/data", "txt", 10, ", has_embeddings", ", 1");
        add_file("/data/sub/b.pdf", "/data/sub", "pdf", 30, ", embedding_error", ", 'falló'");
        add_file("/data/sub/deep/c.pdf", "/data/sub/deep", "pdf", 20);
        add_file("/data2/d.txt", "/data2", "txt", 40);
        add_file("/data_x/e.txt", "/data_x", "txt", 50);
        add_file("/da%a/f.txt", "/da%a", "txt", 60);
    }
    // Keeps the order of the records, so comparing the result checks the sorting as well as the
    // selection.
    std::vector<std::string> paths(const core::Json& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.at("path").get<std::string>());
        return out;
    }
};

TEST_F(FileListingCommandsTest, RootFoldersCountWholePathSegmentsOnly) {
    // /da_a has no files of its own, but as a LIKE pattern it would match both /data and /da%a,
    // and would then wrongly appear among the roots.
    config.folders = {{.path = "/data", .name = "Datos", .is_onedrive = true,
                       .index_status = lumora::config::IndexStatus::Completed},
                      {.path = "/da_a", .name = "Comodín"},
                      {.path = "/vacía", .name = "Vacía"}};
    const auto roots = value("get_root_folders_with_stats");
    // /data2 and /data_x are other folders; "_" is a character, not a wildcard; empty folders are left out.
    ASSERT_EQ(roots.size(), 1u) << roots.dump();
    // The count covers the whole tree: a.txt, b.pdf and c.pdf make 3, and the newest of 10, 30 and
    // 20 is 30. Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(roots[0].dump(), R"({"path":"/data","name":"Datos","file_count":3,"last_modified":30,)"
                               R"("is_onedrive":true,"index_status":"Completed"})");
}

TEST_F(FileListingCommandsTest, SubfoldersCountFilesAtAnyDepthBelowEachImmediateSubfolder) {
    // A trailing slash on the parent must not change the answer.
    for (const char* parent : {"/data", "/data/"}) {
        const auto subs = value("get_subfolders_with_stats", {{"parentPath", parent}});
        // b.pdf lies directly in /data/sub and c.pdf one level deeper, so both count under
        // /data/sub, and deep gets no entry of its own. a.txt sits in the parent itself and is not
        // counted.
        EXPECT_EQ(subs.dump(), R"([{"path":"/data/sub","name":"sub","file_count":2,"last_modified":30}])") << parent;
    }
    // Taken as a pattern, "/da%" would find the subfolders of /data; taken literally, no such
    // folder exists.
    EXPECT_EQ(value("get_subfolders_with_stats", {{"parentPath", "/da%"}}), core::Json::array());
    EXPECT_EQ(value("get_indexed_folders_with_stats").size(), 6u);
}

TEST_F(FileListingCommandsTest, IndexedFoldersCarryTheirCountsAndNewestChange) {
    run("INSERT INTO files (path, name, ext, folder, modified_at) VALUES ('/sin/g.txt', 'g.txt', 'txt', '/sin', NULL)");
    const auto folders = value("get_indexed_folders_with_stats");
    ASSERT_EQ(folders.size(), 7u) << folders.dump();
    // "%" sorts before "t" in byte order, which puts /da%a ahead of /data.
    EXPECT_EQ(folders[0].dump(), R"({"path":"/da%a","file_count":1,"last_modified":60})");
    // A folder whose files have no change time has none either.
    EXPECT_EQ(folders[6].dump(), R"({"path":"/sin","file_count":1,"last_modified":null})");
}

TEST_F(FileListingCommandsTest, PagesAndCountsFilterByFolderExtensionAndEmbeddingState) {
    struct Case {
        core::Json args;
        std::vector<std::string> expected;  // newest first
    };
    // Extensions and states match exactly: "PDF" finds nothing, while the unknown state "Indexed"
    // does not filter at all. The error state is separate from not-indexed, which leaves only
    // c.pdf under /data. A limit of 2 after an offset of 1 skips f.txt (60) and gives e.txt (50)
    // and d.txt (40). A null folder counts as no folder.
    const std::vector<Case> cases = {
        {core::Json::object(), {"/da%a/f.txt", "/data_x/e.txt", "/data2/d.txt", "/data/sub/b.pdf", "/data/sub/deep/c.pdf", "/data/a.txt"}},
        {{{"folderFilter", "/data"}}, {"/data/sub/b.pdf", "/data/sub/deep/c.pdf", "/data/a.txt"}},
        {{{"folderFilter", "/data/"}}, {"/data/sub/b.pdf", "/data/sub/deep/c.pdf", "/data/a.txt"}},
        {{{"folderFilter", "/da%"}}, {}},
        {{{"folderFilter", "/da_a"}}, {}},
        {{{"extensionFilter", "pdf"}}, {"/data/sub/b.pdf", "/data/sub/deep/c.pdf"}},
        {{{"extensionFilter", "PDF"}}, {}},
        {{{"embeddingStatusFilter", "indexed"}}, {"/data/a.txt"}},
        {{{"embeddingStatusFilter", "error"}}, {"/data/sub/b.pdf"}},
        {{{"embeddingStatusFilter", "not-indexed"}, {"folderFilter", "/data"}}, {"/data/sub/deep/c.pdf"}},
        {{{"embeddingStatusFilter", "Indexed"}, {"folderFilter", "/data"}}, {"/data/sub/b.pdf", "/data/sub/deep/c.pdf", "/data/a.txt"}},
        {{{"limit", 2}, {"offset", 1}}, {"/data_x/e.txt", "/data2/d.txt"}},
        {{{"folderFilter", nullptr}, {"limit", 1}}, {"/da%a/f.txt"}},
    };
    for (const auto& c : cases) {
        const auto page = value("get_all_files", c.args);
        EXPECT_EQ(paths(page), c.expected) << c.args.dump();
        core::Json count_args = c.args;
        count_args.erase("limit");
        count_args.erase("offset");
        // The total ignores paging, so it equals the page length only where no limit cuts the
        // page.
        if (!c.args.contains("limit")) EXPECT_EQ(value("get_files_count_filtered", count_args), c.expected.size()) << c.args.dump();
    }
    // A record carries the 18 keys in order.
    const auto record = value("get_all_files", {{"limit", 1}})[0];
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "ext", "size_bytes", "mime", "folder",
                                              "onedrive_root", "modified_at", "created_at", "hash", "text_excerpt",
                                              "excerpt_method", "has_embeddings", "needs_embedding",
                                              "embedding_error", "indexing_time_ms", "embedding_time_ms"}));
}

TEST_F(FileListingCommandsTest, ExtensionListsAreExactAndAnEmptyListSelectsNothing) {
    // a.txt is under /data too, yet "TXT" does not select it because case matters here.
    EXPECT_EQ(paths(value("get_files_by_extensions", {{"extensions", {"pdf", "TXT"}}, {"folderFilter", "/data"}})),
              (std::vector<std::string>{"/data/sub/b.pdf", "/data/sub/deep/c.pdf"}));
    EXPECT_EQ(value("get_files_count_by_extensions", {{"extensions", {"txt"}}}), 4);
    // With the view gone, an empty list must still answer with no files and a zero count. Leaving
    // the key out altogether is an error instead.
    run("DROP VIEW VisibleIndexedFiles");
    EXPECT_EQ(value("get_files_by_extensions", {{"extensions", core::Json::array()}}), core::Json::array());
    EXPECT_EQ(value("get_files_count_by_extensions", {{"extensions", core::Json::array()}}), 0);
    EXPECT_EQ(error("get_files_by_extensions", core::Json::object()),
              "invalid args `extensions` for command `get_files_by_extensions`: command get_files_by_extensions "
              "missing required key extensions");
}

TEST_F(FileListingCommandsTest, FilterMenusListDistinctVisibleValues) {
    // Hiding f.txt removes its folder from the menu, but "txt" stays because other visible files
    // have it.
    run("UPDATE files SET ignored = 1 WHERE path = '/da%a/f.txt'");
    EXPECT_EQ(value("get_folders_list").dump(), R"(["/data","/data/sub","/data/sub/deep","/data2","/data_x"])");
    EXPECT_EQ(value("get_file_extensions_list").dump(), R"(["pdf","txt"])");
}

TEST_F(FileListingCommandsTest, TheViewFilterChangesOneMemberAtATimeAndADroppedViewIsRecreated) {
    // Unlike the extension lists above, the view filter ignores case, so "PDF" matches both pdf
    // files.
    EXPECT_EQ(value("apply_extension_filter", {{"extensions", {"PDF"}}}), 2);
    // The deep folder holds only c.pdf, so this count cannot show whether the extension filter
    // survived; reading the filter back does.
    EXPECT_EQ(value("apply_folder_filter", {{"folders", {"/data/sub/deep"}}}), 1);
    const auto filter = value("get_current_filter");
    EXPECT_EQ(filter.at("extensions").dump(), R"(["PDF"])");
    EXPECT_EQ(filter.at("search_query"), nullptr);
    EXPECT_EQ(paths(value("get_visible_files", {{"offset", 0}, {"limit", 10}})),
              (std::vector<std::string>{"/data/sub/deep/c.pdf"}));
    const auto stats = value("get_view_stats");
    EXPECT_EQ(stats.at("total_count"), 1);
    EXPECT_EQ(stats.at("extensions").dump(), R"([{"extension":"pdf","count":1}])");

    // This command replaces the whole filter, where the two apply commands change one member each,
    // so the extensions are unset afterwards.
    EXPECT_EQ(value("update_view_for_folder", {{"folder", "/data"}}), nullptr);
    EXPECT_EQ(value("get_current_filter").at("extensions"), nullptr);
    EXPECT_EQ(value("reset_view_filter"), 6);
    EXPECT_EQ(error("get_visible_files", {{"offset", 0}}),
              "invalid args `limit` for command `get_visible_files`: command get_visible_files missing required key limit");

    run("DROP VIEW VisibleIndexedFiles");
    EXPECT_EQ(value("get_visible_files_count"), 6);
    run("DELETE FROM files");
    // Over no rows the sizes are null, not zero.
    EXPECT_EQ(value("get_view_stats").dump(),
              R"({"total_count":0,"extensions":[],"size_stats":{"min_size":null,"max_size":null,"avg_size":null}})");
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

TEST_F(FileListingCommandsTest, ViewStatsLeaveOutAnExtensionThatIsNotTextAndLogIt) {
    run("INSERT INTO files (path, name, ext, folder, modified_at) VALUES ('/data/g', 'g', NULL, '/data', 70)");
    // SQLite keeps a blob as a blob even in a text column, so this extension cannot be decoded as
    // text.
    run("INSERT INTO files (path, name, ext, folder, modified_at) VALUES ('/data/h', 'h', x'ff', '/data', 80)");
    const auto stats = value("get_view_stats");
    // The total still includes the damaged row: 8 files, against 4 + 2 + 1 = 7 in the list of
    // extensions.
    EXPECT_EQ(stats.at("total_count"), 8);
    // Only a missing extension is "no_extension"; the damaged one is not counted under it.
    EXPECT_EQ(stats.at("extensions").dump(),
              R"([{"extension":"txt","count":4},{"extension":"pdf","count":2},{"extension":"no_extension","count":1}])");
    std::string log;
    const auto logs = std::filesystem::path(std::getenv("APPDATA")) / "lumora" / "logs";
    // Every log file is joined into one string, so the check depends on neither file names nor
    // directory order.
    for (const auto& entry : std::filesystem::directory_iterator(logs)) log += testing_support::read_file(entry.path());
    // The two single-file extensions tie, so the damaged one may come third or fourth.
    EXPECT_TRUE(log.find("get_view_stats: row 2 left out: error occurred while decoding column 0: mismatched types") !=
                    std::string::npos ||
                log.find("get_view_stats: row 3 left out: error occurred while decoding column 0: mismatched types") !=
                    std::string::npos)
        << log;
}

TEST_F(FileListingCommandsTest, PagesFollowTheViewIgnoredFilesAndTheViewFilterIncluded) {
    run("UPDATE files SET ignored = 1 WHERE path = '/da%a/f.txt'");
    EXPECT_EQ(value("get_files_count_filtered"), 5);
    EXPECT_EQ(value("get_all_files").size(), 5u);
    EXPECT_EQ(value("apply_extension_filter", {{"extensions", {"pdf"}}}), 2);
    EXPECT_EQ(value("get_files_count_filtered"), 2);
    EXPECT_EQ(paths(value("get_all_files", {{"folderFilter", "/data"}})),
              (std::vector<std::string>{"/data/sub/b.pdf", "/data/sub/deep/c.pdf"}));
    // The requested list narrows the view and cannot widen it: txt is asked for, but the pdf
    // filter still hides it.
    EXPECT_EQ(value("get_files_count_by_extensions", {{"extensions", {"pdf", "txt"}}}), 2);
    // Resetting lifts the filter only; the ignored file stays out, giving 5 and not 6.
    EXPECT_EQ(value("reset_view_filter"), 5);
    EXPECT_EQ(value("get_files_count_by_extensions", {{"extensions", {"pdf", "txt"}}}), 5);
}

}  // namespace
}  // namespace commands_test
