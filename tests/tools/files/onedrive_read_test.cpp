// read_file's download of OneDrive files the index holds no text for, against a loopback Graph peer.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_tools_fixture.h"
#include "support/graph_peer.h"
#include "support/planted_entries.h"
#include "tools/files/onedrive_paths.h"

namespace {

namespace fs = std::filesystem;
using file_tools_test::FileToolsFixture;
using lumora::tools::ReadFileRequest;
using testing_support::ScriptedResponse;

// Drives read_file for OneDrive paths from end to end: a row in the index gives the remote id, a
// scripted peer serves the bytes, and the JSON answer is checked together with what is left in the
// cache folder. The read tests each build their own fixture, insert their rows and script the peer
// before reading. The token provider given to the service decides how far a read gets; the one
// declared here fails both token calls, so a read through it ends in an auth error.
class SignedOut final : public lumora::auth::TokenProvider {
public:
    core::Result<std::string> get_token() override { return core::fail("Not signed in"); }
    core::Result<std::string> force_refresh() override { return core::fail("Not signed in"); }
};

struct OneDriveReading : FileToolsFixture {
    testing_support::GraphPeer peer;
    // Nothing here creates the folder; it comes into being when a service first needs it.
    fs::path cache() const { return product() / "onedrive_cache"; }

    // A files service over the fixture's index whose OneDrive downloads go to the peer.
    std::shared_ptr<lumora::tools::files::FilesService> service(std::shared_ptr<lumora::auth::TokenProvider> tokens,
                                                                std::uint64_t max_bytes = 1 << 20) {
        lumora::tools::files::OneDriveAccess access;
        // The resolver and the files service share the fixture's pool, so rows inserted with f.sql
        // are the ones a read looks up.
        access.pool = pool;
        access.tokens = std::move(tokens);
        lumora::graph::GraphClientOptions graph;
        graph.base_url = peer.base_url();
        access.graph = graph;
        access.temp_root = cache();
        // The default cap is 1 << 20, or 1,048,576 bytes, far above the bodies served here; the
        // refusal test passes 1024 to go over it.
        access.max_bytes = max_bytes;
        lumora::tools::files::FilesServiceOptions options;
        options.pool = pool;
        options.paths = policy;
        options.extraction.containment = lumora::extract::Containment::InProcess;
        options.onedrive = std::make_shared<const lumora::tools::files::OneDriveResolver>(std::move(access));
        return std::make_shared<lumora::tools::files::FilesService>(options);
    }
    std::shared_ptr<lumora::auth::TokenProvider> signed_in() {
        // Handing out the peer's own token lets a test compare the Authorization header with
        // peer.token().
        return std::make_shared<lumora::auth::StaticTokenProvider>(peer.token());
    }
    // A folder that was never created counts as empty. The exists check has to come first, because
    // fs::is_empty throws on a missing path.
    bool cache_is_empty() const { return !fs::exists(cache()) || fs::is_empty(cache()); }
};

TEST(OneDriveCopyName, OnlySafeCharactersAndNoHiddenOrClimbingNames) {
    using lumora::tools::files::onedrive_copy_name;
    // Id and name are joined by one underscore and each replaced byte becomes another, so the
    // space and the opening bracket before v2 give two in a row.
    EXPECT_EQ(onedrive_copy_name("01ABC!x", "Acta final (v2).pdf"), "01ABC_x_Acta_final__v2_.pdf");
    // Dots are kept, but with the slashes replaced the result is a single path component and
    // cannot climb.
    EXPECT_EQ(onedrive_copy_name("a/b", "../../etc/passwd"), "a_b_.._.._etc_passwd");
    // The joining underscore stays even when the id is empty, so the name does not begin with a
    // dot.
    EXPECT_EQ(onedrive_copy_name("", ".."), "_..");
    // The ñ is two bytes in UTF-8 and each is replaced, hence two underscores.
    EXPECT_EQ(onedrive_copy_name("id", "año.txt"), "id_a__o.txt");
    // The full name would be 3 + 300 + 5 = 308 bytes. The cut takes bytes from the middle, leaving
    // 195 before the extension, so the file type can still be told.
    const auto cut = onedrive_copy_name("id", std::string(300, 'x') + ".docx");
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with(".docx"));
}

TEST(ReadFileOneDrive, AFileWithoutIndexedTextIsDownloadedReadAndDeleted) {
    OneDriveReading f;
    f.sql("INSERT INTO onedrive_files (remote_id, name, remote_path, size_bytes, modified_at) VALUES "
          "('ITEM/1', 'Notas de ../reunión.txt', '/Docs/notas.txt', 30, '2026-01-01T00:00:00Z')");
    // The slash in the id must travel as %2F to stay one path segment; sent bare, it would not
    // match this route.
    f.peer.raw("/me/drive/items/ITEM%2F1/content", ScriptedResponse::text("Primera línea\nSegunda línea\n"));
    auto files = f.service(f.signed_in());

    auto answer = f.parse(files->read_file(ReadFileRequest{.path = "OneDrive:/Docs/notas.txt"}, f.token));
    ASSERT_EQ(answer["content"], "Primera línea\nSegunda línea\n") << answer.dump(2);
    // The answer reports the name held in the index, not the altered one used for the copy on
    // disk.
    EXPECT_EQ(answer["file_name"], "Notas de ../reunión.txt");
    EXPECT_EQ(answer["file_path"], "OneDrive:/Docs/notas.txt");
    EXPECT_EQ(answer["file_id"], 1);
    ASSERT_EQ(f.peer.requests().size(), 1u);
    EXPECT_EQ(f.peer.requests()[0].header("Authorization"), "Bearer " + f.peer.token());
    // The copy and its private folder are gone once the answer is written; the parent is private.
    EXPECT_TRUE(f.cache_is_empty());
    // Masking with perms::all keeps just the nine permission bits, which must be 0700. A missing
    // folder would not compare equal, so this also shows that the parent outlives the copy.
    EXPECT_EQ(fs::status(f.cache()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ReadFileOneDrive, RefusalsAndFailuresLeaveNothingBehind) {
    OneDriveReading f;
    // The rows give no size_bytes, so the refusal of the big file has to come from the 4096 bytes
    // the peer sends.
    f.sql("INSERT INTO onedrive_files (remote_id, name, remote_path, modified_at) VALUES "
          "('BIG', 'grande.txt', '/Docs/grande.txt', '2026-01-01T00:00:00Z'), "
          "('GONE', 'borrado.txt', '/Docs/borrado.txt', '2026-01-01T00:00:00Z')");
    f.peer.raw("/me/drive/items/BIG/content", ScriptedResponse::text(std::string(4096, 'x')));
    f.peer.raw("/me/drive/items/GONE/content",
               ScriptedResponse::json(testing_support::odata_error("itemNotFound", "Item not found"), 404));
    // Getting the message as a string throws when the answer has none, so a read that succeeds by
    // mistake fails the test.
    const auto read = [&](auto& files, const std::string& path) {
        return f.parse(files->read_file(ReadFileRequest{.path = path}, f.token))["message"].template get<std::string>();
    };

    // No resolver at all (no sign-in handle): the fixed Spanish text, no request.
    EXPECT_EQ(read(f.files, "OneDrive:/Docs/grande.txt"),
              "No se puede descargar el archivo de OneDrive: autenticación no disponible");
    auto signed_in = f.service(f.signed_in(), 1024);
    // A path with no row is reported without its OneDrive: prefix and is not called a download
    // error.
    EXPECT_EQ(read(signed_in, "OneDrive:/Docs/nada.txt"), "OneDrive file not found: /Docs/nada.txt");
    EXPECT_TRUE(read(signed_in, "OneDrive:/Docs/grande.txt").starts_with("Download error: ")) << "size cap";
    EXPECT_TRUE(read(signed_in, "OneDrive:/Docs/borrado.txt").starts_with("Download error: "));
    auto signed_out = f.service(std::make_shared<SignedOut>());
    EXPECT_EQ(read(signed_out, "OneDrive:/Docs/grande.txt"), "Auth error: Not signed in");
    // The services above share one cache folder, so this single check covers every read in the
    // test.
    EXPECT_TRUE(f.cache_is_empty());
}

// The copies' folder is reached without a link: whatever else another program put at its name is refused before
// anything is downloaded, and nothing is written through it.
TEST(ReadFileOneDrive, ACacheFolderThatIsNotOursIsRefused) {
    OneDriveReading f;
    f.sql("INSERT INTO onedrive_files (remote_id, name, remote_path, size_bytes, modified_at) VALUES "
          "('ITEM', 'notas.txt', '/Docs/notas.txt', 5, '2026-01-01T00:00:00Z')");
    f.peer.raw("/me/drive/items/ITEM/content", ScriptedResponse::text("hola\n"));
    // One service serves all the cases, so the folder has to be checked at each read and not just
    // at the first.
    auto files = f.service(f.signed_in());
    const testing_support::Outside outside(f.product() / "elsewhere");
    for (const auto& c : testing_support::planted_cases()) {
        if (c.kind == testing_support::Planted::Folder) continue;  // a folder there is the cache itself
        SCOPED_TRACE(c.label);
        // Resetting before planting lets untouched() judge this case alone.
        outside.reset();
        testing_support::plant(f.cache(), c.kind, outside);
        const auto answer = f.parse(files->read_file(ReadFileRequest{.path = "OneDrive:/Docs/notas.txt"}, f.token));
        EXPECT_TRUE(answer.value("message", std::string()).starts_with("Failed to create cache dir")) << answer.dump();
        EXPECT_TRUE(outside.untouched());
    }
    EXPECT_TRUE(f.peer.requests().empty());
    // With the planted entry gone the same service downloads normally, so an earlier refusal is
    // not remembered.
    fs::remove(f.cache());
    EXPECT_EQ(f.parse(files->read_file(ReadFileRequest{.path = "OneDrive:/Docs/notas.txt"}, f.token))["content"],
              "hola\n");
}

}  // namespace
