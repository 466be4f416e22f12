#include <gtest/gtest.h>

#include "config/extraction_methods.h"
#include "core/concurrency/blocking_pool.h"
#include "extract/extract_text.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

TEST(Dispatch, ChoosesTheExtractorByLowerCasedExtension) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* content;
        std::string_view method;
        const char* document_type;
    };
    const Case cases[] = {
        {"notes.TXT", "hola", extraction_method::plain_text, "Plain Text"},
        {"a.jsx", "x", extraction_method::plain_text, "Plain Text"},
        {"a.cpp", "x", extraction_method::plain_text, "Source Code"},
        {"a.sh", "x", extraction_method::plain_text, "Shell Script"},
        {"a.scss", "x", extraction_method::plain_text, "Stylesheet"},
        {"data.JSON", "{\"a\":1}", extraction_method::json, "JSON File"},
        {"table.Csv", "a,b\n1,2\n", extraction_method::csv, "CSV File"},
        {"legacy.doc", "x", extraction_method::doc_binary_unsupported, "error"},
        {"legacy.ppt", "x", extraction_method::ppt_binary_unsupported, "error"},
        {"book.ods", "x", extraction_method::unsupported_format, "error"},
        {"book.xlsm", "x", extraction_method::unsupported_format, "error"},
        {"t.tsv", "x", extraction_method::unsupported_format, "error"},
        {"Makefile", "x", extraction_method::unsupported_format, "error"},
        {".bashrc", "x", extraction_method::unsupported_format, "error"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.content);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name << ": " << document.error().message();
        EXPECT_EQ(document->method, c.method) << c.name;
        EXPECT_EQ(document->metadata.document_type, c.document_type) << c.name;
    }
}

TEST(Dispatch, FallbackDocumentNamesTheFileAndTheReason) {
    TempDir dir;
    write_file(dir / "Makefile", "all:");
    auto document = *extract_text(dir / "Makefile", 0);
    EXPECT_TRUE(document.content.starts_with(
        "<!-- Lumora-data: format=metadata-fallback, method=unsupported-format, date="));
    EXPECT_NE(document.content.find(", file=\"Makefile\", error=\"Unsupported file type: \" -->\n"), std::string::npos);
    EXPECT_NE(document.content.find("\n# Error de Extracción\n\nNo se pudo extraer contenido válido del archivo.\n\n"
                                    "**Archivo:** Makefile\n**Error:** Unsupported file type: \n"),
              std::string::npos);
    EXPECT_TRUE(document.pages.empty());
    EXPECT_EQ(document.token_count, 0u);
    EXPECT_FALSE(document.metadata.page_count);
    EXPECT_EQ(document.metadata.file_size, 4u);

    auto quoted = fallback_document(dir / "x.bin", "unsupported-format", "a \"quoted\" reason");
    EXPECT_NE(quoted.content.find("error=\"a 'quoted' reason\" -->"), std::string::npos);
    EXPECT_NE(quoted.content.find("**Error:** a \"quoted\" reason\n"), std::string::npos);
    EXPECT_FALSE(quoted.metadata.file_size);
}

TEST(Dispatch, MissingOrUnreadableFilesAreErrors) {
    TempDir dir;
    for (const char* name : {"missing.csv", "missing.txt", "missing.pdf", "missing.docx", "missing.html"})
        EXPECT_FALSE(extract_text(dir / name, 0)) << name;
    write_file(dir / "binary.txt", std::string("\x00\x01\x02\xff\xfe", 5) + "abc");
    EXPECT_FALSE(extract_text(dir / "binary.txt", 0));
}

TEST(Dispatch, DateStampHasTheShortestExactFraction) {
    using namespace std::chrono;
    sys_time<nanoseconds> base = sys_days{year{2025} / 3 / 4} + hours{10} + minutes{15} + seconds{30};
    EXPECT_EQ(extraction_date(time_point_cast<system_clock::duration>(base)), "2025-03-04T10:15:30+00:00");
    EXPECT_EQ(extraction_date(time_point_cast<system_clock::duration>(base + milliseconds{250})),
              "2025-03-04T10:15:30.250+00:00");
    EXPECT_EQ(extraction_date(time_point_cast<system_clock::duration>(base + microseconds{1})),
              "2025-03-04T10:15:30.000001+00:00");
}

TEST(LineBudget, KeepsWholeLinesWithinTheBudget) {
    const std::string comment = "<!-- Lumora-data: format=markdown-with-pages, method=x, date=y -->";
    EXPECT_EQ(apply_line_budget("a\r\nb", 0).text, "a\r\nb");
    struct Case {
        std::string text;
        std::uint64_t budget;
        std::string expected;
        bool truncated;
    };
    const Case cases[] = {
        // "hello world" is 2 tokens; the comment line is never counted.
        {comment + "\r\nhello world\r\nhello world", 4, comment + "\nhello world\nhello world\n", false},
        {comment + "\nhello world\nhello world", 3, comment + "\nhello world\n", true},
        {comment + "\nhello world", 1, comment + "\n", true},
        {"hello world\nhello", 2, "hello world\n", true},
        {"", 5, "", false},
    };
    for (const auto& c : cases) {
        auto result = apply_line_budget(c.text, c.budget);
        EXPECT_EQ(result.text, c.expected) << c.text;
        EXPECT_EQ(result.truncated, c.truncated) << c.text;
    }
}

TEST(Dispatch, AsyncEntryRunsOnTheGivenPool) {
    TempDir dir;
    write_file(dir / "a.md", "# Título\n\ntexto");
    core::BlockingPool pool(2);
    auto document = extract_text_v2(pool, dir / "a.md", ExtractionOptions::standard());
    ASSERT_TRUE(document);
    EXPECT_EQ(document->metadata.document_type, "Markdown Document");
    EXPECT_EQ(document->content, "# Título\n\ntexto");
}

}  // namespace
}  // namespace lumora::extract
