// read_file, search_files and the listing tools on a real index and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

// Requests are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "file_tools_fixture.h"
#include "tools/files/files_helpers.h"

namespace file_tools_test {
namespace {

namespace fs = std::filesystem;
using lumora::tools::ListFolderContentsRequest;
using lumora::tools::ListRecentFilesRequest;
using lumora::tools::ReadFileRequest;
using lumora::tools::SearchFilesRequest;
using testing_support::write_file;

std::string repeat_char(char c, std::size_t n) { return std::string(n, c); }

// Reads one file in two steps, the second starting at the offset the first answer offers, as a
// caller following next_read would.
TEST(ReadFile, AnIndexedFileLongerThanTheCapIsReportedAsTruncatedWithTheWayToContinue) {
    FileToolsFixture f;
    const fs::path file = f.docs() / "largo.txt";
    // One-byte characters keep the arithmetic plain: 100,000 in the file less the 80,000 returned
    // leaves 20,000 remaining.
    write_file(file, repeat_char('a', 100'000));
    f.index_file(file, "a");
    auto first = f.parse(f.files->read_file(ReadFileRequest{.path = file.string()}, f.token));
    EXPECT_EQ(first["content"].get<std::string>().size(), 80'000u);
    EXPECT_EQ(first["truncated"], true);
    EXPECT_EQ(first["segment_info"]["total_chars"], 100'000);
    EXPECT_EQ(first["next_read"]["offset"], 80'000);
    EXPECT_EQ(first["next_read"]["remaining_chars"], 20'000);
    // The limit of 80,000 asks for more than is left, so the answer holds the last 20,000
    // characters and is no longer marked as truncated.
    auto rest = f.parse(f.files->read_file(ReadFileRequest{.path = file.string(), .offset = 80'000, .limit = 80'000},
                                           f.token));
    EXPECT_EQ(rest["content"].get<std::string>().size(), 20'000u);
    EXPECT_EQ(rest["truncated"], false);
}

TEST(ReadFile, DiskRouteCasesAndRefusals) {
    FileToolsFixture f;
    write_file(f.docs() / "ten.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    // The two files bracket the share of control bytes at which text becomes binary: 204 of 4096
    // is 4.98 percent, 205 is 5.005 percent.
    std::string control(4096, 'x');
    for (int i = 0; i < 204; ++i) control[static_cast<std::size_t>(i)] = '\x01';
    write_file(f.docs() / "c204.txt", control);
    // Indexes 0 to 203 are already set, so this one write makes the 205th control byte.
    control[204] = '\x01';
    write_file(f.docs() / "c205.txt", control);
    // The upper-case extension shows that the redirection to the PDF tool does not depend on
    // letter case.
    write_file(f.docs() / "Report.PDF", "%PDF-1.4");
    write_file(f.outside() / "secret.txt", "secreto");
    write_file(f.product() / "config.json", "{\"api_key\":\"k\"}");
    {
        std::ofstream big(f.docs() / "big.txt");
        // 10 shifted left by 20 is 10,485,760, and the extra byte makes the 10,485,761 quoted in
        // the refusal. The enclosing block closes the stream, so all bytes are on disk before the
        // file is read.
        big << std::string((10u << 20) + 1, 'b');
    }

    struct Case {
        std::string name;
        ReadFileRequest request;
        std::string expect;  // a piece of the answer
    };
    const std::vector<Case> cases = {
        {"reversed line range is empty",
         {.path = (f.docs() / "ten.txt").string(), .line_start = 8, .line_end = 3},
         "\"content\": \"\""},
        {"204 control bytes are text", {.path = (f.docs() / "c204.txt").string()}, "\"truncated\": false"},
        {"205 control bytes are binary", {.path = (f.docs() / "c205.txt").string()}, "appears to be binary"},
        {"pdf is redirected", {.path = (f.docs() / "Report.PDF").string()}, "usa pdf_read"},
        {"missing file", {.path = (f.docs() / "nada.txt").string()}, "File not found: "},
        {"over the size cap", {.path = (f.docs() / "big.txt").string()}, "is 10.0 MB (10485761 bytes)"},
        {"outside the allowed folders", {.path = (f.outside() / "secret.txt").string()}, "fuera de las carpetas"},
        {"the program's data", {.path = (f.product() / "config.json").string()}, "datos internos de Lumora"},
        {"negative offset reads from the start",
         {.path = (f.docs() / "ten.txt").string(), .offset = -5, .limit = 2},
         "\"content\": \"1\\n\""},
    };
    for (const auto& c : cases) {
        const std::string answer = f.files->read_file(c.request, f.token);
        EXPECT_NE(answer.find(c.expect), std::string::npos) << c.name << "\n" << answer;
    }
}

// Documents reach the extraction only as the file read_file opened and checked: a second name of the program's key
// or database is refused whatever its extension, and a FIFO named like a document is refused without blocking.
TEST(ReadFile, DocumentsAreExtractedFromTheCheckedFileOnly) {
    FileToolsFixture f;
    write_file(f.product() / "protection.key", "0123456789abcdef0123456789abcdef");
    write_file(f.product() / "lumora.db", "SQLite format 3");
    // A hard link is a second name for the same inode, so neither the folder nor the extension of
    // the new path shows what it really is. ASSERT is used because without the links the cases
    // below would merely test missing files.
    ASSERT_EQ(::link((f.product() / "protection.key").c_str(), (f.docs() / "notas.odt").c_str()), 0);
    ASSERT_EQ(::link((f.product() / "lumora.db").c_str(), (f.docs() / "datos.xlsx").c_str()), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo((f.docs() / "tubo.docx").c_str(), 0600), 0);
    // Gives this link a row in the index, so the refusal has to hold for an indexed path as well
    // as for one known only from disk.
    f.index_file(f.docs() / "datos.xlsx", "datos");
    struct Case {
        fs::path path;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {f.docs() / "notas.odt", "datos internos de Lumora"},
        {f.docs() / "datos.xlsx", "datos internos de Lumora"},
        {f.docs() / "tubo.docx", "no es un archivo"},
    };
    for (const auto& c : cases) {
        const std::string answer = f.files->read_file(ReadFileRequest{.path = c.path.string()}, f.token);
        EXPECT_NE(answer.find(c.expect), std::string::npos) << c.path << "\n" << answer;
        // Checks that the key's content is absent from the answer, whatever message goes with the
        // refusal.
        EXPECT_EQ(answer.find("0123456789abcdef"), std::string::npos);
    }
}

// In SQLite a negative LIMIT means no limit at all, so passing -1 through unchanged would return
// the three files instead of none.
TEST(SearchFiles, ANegativeLimitIsClampedNotUnbounded) {
    FileToolsFixture f;
    for (int i = 0; i < 3; ++i) {
        write_file(f.docs() / ("f" + std::to_string(i) + ".txt"), "x");
        f.index_file(f.docs() / ("f" + std::to_string(i) + ".txt"), "informe trimestral");
    }
    auto search = f.parse(f.files->search_files(SearchFilesRequest{.query = "informe", .limit = -1}, f.token));
    EXPECT_EQ(search["count"], 0);
    auto recent = f.parse(f.files->list_recent_files(ListRecentFilesRequest{.limit = -1}, f.token));
    EXPECT_EQ(recent["count"], 0);
    auto folder =
        f.parse(f.files->list_folder_contents(ListFolderContentsRequest{.folder_path = f.docs().string(), .limit = -1},
                                              f.token));
    EXPECT_EQ(folder["returned_files"], 0);
    // The total is counted apart from the limited list, so it still reports all three files when
    // none is returned.
    EXPECT_EQ(folder["total_files"], 3);
}

TEST(SearchFiles, TheSourceFilterRunsBeforeTheCutAndExtensionsAreLiteralInLike) {
    FileToolsFixture f;
    for (int i = 0; i < 3; ++i) {
        write_file(f.docs() / ("local" + std::to_string(i) + ".pdf"), "x");
        // Three local files match both the query and the extension. With a limit of 2 they could
        // take up all the places if the cut came before the source filter, leaving no OneDrive
        // result.
        f.index_file(f.docs() / ("local" + std::to_string(i) + ".pdf"), "contrato");
    }
    f.sql("INSERT INTO onedrive_files (remote_id, name, remote_path, size_bytes, text_excerpt, modified_at) VALUES "
          "('r1', 'remoto.pdf', '/Docs/remoto.pdf', 10, 'contrato firmado', '2024-01-01'), "
          "('r2', 'otro.pxf', '/Docs/otro.pxf', 10, 'contrato', '2024-01-01')");
    auto onedrive = f.parse(f.files->search_files(
        SearchFilesRequest{.query = "contrato", .extension = "pdf", .limit = 2, .source = "onedrive"}, f.token));
    ASSERT_EQ(onedrive["count"], 1) << onedrive.dump(2);
    // A remote file is reported by its remote path behind an "OneDrive:" prefix, which tells it
    // from a local path.
    EXPECT_EQ(onedrive["files"][0]["file_path"], "OneDrive:/Docs/remoto.pdf");
    // "_" in the extension is a literal character, not a wildcard matching "pxf".
    auto literal = f.parse(
        f.files->search_files(SearchFilesRequest{.query = "contrato", .extension = "p_f", .source = "onedrive"}, f.token));
    // As a wildcard, "p_f" would match "pdf" too, and both excerpts contain the query word, so the
    // count would be 2 instead of 0.
    EXPECT_EQ(literal["count"], 0) << literal.dump(2);
}

// A OneDrive file found by the filtered listing: the preview (a citation's excerpt) is cut from the document's words, past
// the lines naming it and the extractor's frame under its copy's name, so a long frame never fills it; a document
// whose own first lines look like a frame keeps them.
TEST(SearchFiles, AOneDrivePreviewIsCutFromTheDocumentsWords) {
    FileToolsFixture f;
    // The title carries the name of the extractor's copy, with a prefix before "Informe.docx", so
    // it is not equal to the name stored in the row. The author line alone is 600 characters long,
    // and the wanted sentence comes after all of it.
    const std::string framed =
        "Archivo: Informe.docx\nUbicacion: OneDrive/Docs/Informe.docx\n\n<!-- Lumora-data: format=normal -->\n"
        "# ctx_01ABCDEFGH_Informe.docx\n\n**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n"
        "## Metadata del Documento\n\n**Autor:** " + std::string(600, 'x') + "\n\n---\n\n"
        "## Contenido del Documento\n\nLas ventas del trimestre crecieron.";
    // Has the title, bold line and rule of a frame, but no Lumora-data comment, and its title is
    // not the file's name.
    const std::string own = "# Guía\n\n**Tipo:** optativa\n\n---\n\nTexto de la guía.";
    // A Markdown file titled with its own name: only the extractor's block goes, not the text up to the file's "---".
    const std::string readme =
        "<!-- Lumora-data: format=markdown-with-pages, method=plain-text-v2 -->\n# README.md\n\n**Tipo:** Markdown\n\n"
        "---\n\n# README.md\n\nUso de la herramienta.\n\n---\n\nFin.";
    // The excerpts are pasted straight into SQL literals, which works because none of them
    // contains a single quote. A text added here with an apostrophe would end its literal early.
    f.sql("INSERT INTO onedrive_files (remote_id, name, remote_path, size_bytes, text_excerpt, modified_at) VALUES "
          "('r1', 'Informe.docx', '/Docs/Informe.docx', 10, '" + framed + "', '2024-01-01'), "
          "('r2', 'guia.md', '/Docs/guia.md', 10, '" + own + "', '2024-01-01'), "
          "('r3', 'README.md', '/Docs/README.md', 10, '" + readme + "', '2024-01-01')");
    auto found = f.parse(f.files->search_files(SearchFilesRequest{.query = "ventas", .extension = "docx", .source = "onedrive"}, f.token));
    ASSERT_EQ(found["count"], 1) << found.dump(2);
    EXPECT_EQ(found["files"][0]["preview"], "Las ventas del trimestre crecieron.");
    auto guide = f.parse(f.files->search_files(SearchFilesRequest{.query = "optativa", .extension = "md", .source = "onedrive"}, f.token));
    ASSERT_EQ(guide["count"], 1) << guide.dump(2);
    // The query word stands in the frame-like line itself, and the preview must equal the whole
    // excerpt with nothing removed.
    EXPECT_EQ(guide["files"][0]["preview"], own);
    auto readme_found = f.parse(f.files->search_files(SearchFilesRequest{.query = "herramienta", .extension = "md", .source = "onedrive"}, f.token));
    ASSERT_EQ(readme_found["count"], 1) << readme_found.dump(2);
    // The second title and the later rule belong to the document, so both stay; the cut ends at
    // the first rule, which closes the extractor's block.
    EXPECT_EQ(readme_found["files"][0]["preview"], "# README.md\n\nUso de la herramienta.\n\n---\n\nFin.");
}

TEST(ListFolderContents, SubfoldersAndRecursionTakeWholePathSegmentsWithLiteralWildcards) {
    FileToolsFixture f;
    // Each neighbour catches a different mistake: "A_10" begins with the same characters as "A_1",
    // and "AB1" matches it if the underscore acts as a LIKE wildcard.
    const fs::path base = f.docs() / "A_1";
    for (const fs::path& p : {base / "x.txt", base / "sub" / "y.txt", f.docs() / "A_10" / "z.txt",
                              f.docs() / "AB1" / "w.txt"}) {
        write_file(p, "t");
        f.index_file(p, "informe");
    }
    auto recursive = f.parse(f.files->list_folder_contents(
        ListFolderContentsRequest{.folder_path = base.string(), .recursive = true}, f.token));
    // The two are x.txt and sub/y.txt; a plain prefix match would add A_10/z.txt, and a wildcard
    // match AB1/w.txt.
    EXPECT_EQ(recursive["total_files"], 2) << recursive.dump(2);
    auto direct = f.parse(f.files->list_folder_contents(ListFolderContentsRequest{.folder_path = base.string()}, f.token));
    EXPECT_EQ(direct["total_files"], 1) << direct.dump(2);
    EXPECT_EQ(direct["files"][0]["file_name"], "x.txt");
    // Subfolders come back as full paths, and "sub" is listed even though the file in it is left
    // out of the direct listing.
    EXPECT_EQ(direct["subfolders"], core::Json::array({(base / "sub").string()})) << direct.dump(2);
    auto search = f.parse(f.files->search_files(SearchFilesRequest{.query = "informe", .folder = base.string()}, f.token));
    // The folder filter of a search takes in nested folders without being asked: all four files
    // contain the word, and the two under the base are found.
    EXPECT_EQ(search["count"], 2) << search.dump(2);
}

TEST(FilesHelpers, SizesCapabilitiesAndCuts) {
    using namespace lumora::tools::files;
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(1536), "1.5 KB");
    // One byte short of a megabyte: the unit is chosen before rounding, so 1023.999 KB prints as
    // 1024.0 KB and not as 1.0 MB.
    EXPECT_EQ(format_size(1048575), "1024.0 KB");
    // Gigabytes are the largest unit, so 5 times 2^40 bytes prints as 5120.0 GB. The ll suffix is
    // needed because the shift would not fit in an int.
    EXPECT_EQ(format_size(5ll << 40), "5120.0 GB");
    EXPECT_EQ(format_local_timestamp(0), std::optional<std::string>("1970-01-01T00:00:00+00:00"));
    // The accented letter occupies bytes 1 and 2. A cut at 2 would split it, so the whole letter
    // is dropped; a cut at 3 keeps it.
    EXPECT_EQ(truncate_at_char_boundary("h\xC3\xA9llo", 2), "h");
    EXPECT_EQ(truncate_at_char_boundary("h\xC3\xA9llo", 3), "h\xC3\xA9");
    EXPECT_EQ(file_capabilities(std::string("PDF"), false)["supported_segments"],
              core::Json::array({"auto", "full", "start", "end", "page"}));
    const std::string error = lumora::tools::tool_error_json("a \"b\"\nc");
    // The three newlines belong to the layout of the JSON. The one inside the message must be
    // escaped, or the count would be four.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 3);
}

}  // namespace
}  // namespace file_tools_test
