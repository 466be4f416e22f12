/*
 * Runs GoogleTest cases that write small or deliberately huge files into a temporary directory,
 * pass them to extract_text and compare the returned text, method, token count and truncation
 * flag. The second argument of extract_text is a token budget, and 0 asks for the whole document.
 * Results are mostly checked with ASSERT_TRUE before they are dereferenced, so a failed extraction
 * ends that test with a message. A few cases skip the file system and call the CSV reader, the CSV
 * splitters or apply_line_budget directly. Expected strings are exact, down to blank lines, so a
 * change in rendering shows up here.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <random>

#include "config/extraction_methods.h"
#include "extract/csv.h"
#include "extract/extract_error.h"
#include "extract/extract_text.h"
#include "extract/extractors.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

// Drops the metadata header by cutting after the first "---\n\n", which is 5 characters long.
// Searching from the front keeps a later separator inside the body. Content without a separator
// comes back whole.
std::string body_of(const ExtractedDocument& document) {
    auto at = document.content.find("---\n\n");
    return at == std::string::npos ? document.content : document.content.substr(at + 5);
}

TEST(PlainText, ReadsTheEncodingsWindowsToolsWrite) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The UTF-16 strings pass an explicit length of 8, a 2-byte mark plus three 2-byte units,
    // because construction from a plain literal would stop at the first NUL. The UTF-8 mark is a
    // separate literal since the "a" after it is a hex digit and would be swallowed by the \xBF
    // escape.
    const Case cases[] = {
        {"utf8.txt", "año", "año"},
        {"bom.txt", "\xEF\xBB\xBF" "año", "año"},
        {"utf16le.txt", std::string("\xFF\xFE" "a\0\xF1\0o\0", 8), "año"},
        {"utf16be.txt", std::string("\xFE\xFF\0a\0\xF1\0o", 8), "año"},
        {"cp1252.txt", "Se\xF1or \x93hola\x94 \x80", "Señor “hola” €"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        // Full equality also proves that the byte order mark is gone from the text.
        EXPECT_EQ(document->content, c.text) << c.name;
    }
}

// `utf8` in the legacy encoding `encoding` (glibc's iconv), as an old program would have saved it.
std::string encoded(const std::string& utf8, const char* encoding) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open(encoding, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    // Four output bytes per input byte plus 16 leaves ample room, so one iconv call converts
    // everything.
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv wants a non-const char** for its input although it only reads the bytes, hence the
    // cast.
    char* in = const_cast<char*>(utf8.data());
    char* at = out.data();
    std::size_t in_left = utf8.size(), out_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &at, &out_left), static_cast<std::size_t>(-1)) << encoding;
    iconv_close(cd);
    // iconv lowers out_left as it writes, so the difference is the number of bytes produced. For
    // "Мир" to CP1251, 6 input bytes give a 40-byte buffer; 3 are written, 37 remain, and the
    // string shrinks to 3.
    out.resize(out.size() - out_left);
    return out;
}

TEST(PlainText, LegacyCodePagesAreDetectedNotReadAsWindows1252) {
    TempDir dir;
    const std::string russian = "Съешь же ещё этих мягких французских булок, да выпей чаю. Привет, мир.";
    struct Case {
        const char* name;
        std::string text;
        const char* encoding;
    };
    // None of these files carries a mark or a declaration, so the bytes alone must reveal the
    // encoding. The sentences are long enough to give a detector evidence, and the Spanish one
    // checks that real Windows-1252 text is still recognised.
    const Case cases[] = {
        {"ru1251.txt", russian, "CP1251"},
        {"koi8.txt", russian, "KOI8-R"},
        {"sjis.txt", "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。", "SHIFT_JIS"},
        {"big5.txt", "這是一個測試文件，用於檢查繁體中文的編碼偵測是否正確。", "BIG5"},
        {"greek.txt", "Η γρήγορη καφέ αλεπού πηδάει πάνω από το τεμπέλικο σκυλί. Καλημέρα κόσμε.", "ISO-8859-7"},
        {"spanish.txt", "Notas de la reunión: el señor Núñez pagó 20 €.", "CP1252"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, encoded(c.text, c.encoding));
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->content, c.text) << c.name;
    }
}

TEST(PlainText, MarkupDeclarationsNameTheirEncoding) {
    TempDir dir;
    // Too short for a detector to be sure: the declaration decides.
    write_file(dir / "page.html", encoded("<html><head><meta charset=\"windows-1251\"><title>Мир</title></head>"
                                          "<body><p>Привет</p></body></html>",
                                          "CP1251"));
    auto page = extract_text(dir / "page.html", 0);
    ASSERT_TRUE(page);
    EXPECT_NE(page->content.find("Привет"), std::string::npos) << page->content;
    write_file(dir / "data.xml", encoded("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a><b>Мир</b></a>", "KOI8-R"));
    auto xml = extract_text(dir / "data.xml", 0);
    ASSERT_TRUE(xml);
    // Finding the key path as well as the word shows that the XML was decoded and then parsed, not
    // returned as plain text.
    EXPECT_NE(xml->content.find("a > b: Мир"), std::string::npos) << xml->content;
    // A page that claims Latin-1 but holds UTF-8 keeps its UTF-8.
    write_file(dir / "claims.html", "<html><head><meta charset=\"iso-8859-1\"></head><body><p>año</p></body></html>");
    auto claims = extract_text(dir / "claims.html", 0);
    ASSERT_TRUE(claims);
    // Had the declared Latin-1 been obeyed, the two UTF-8 bytes of "ñ" would have become two
    // characters and this search would fail.
    EXPECT_NE(claims->content.find("año"), std::string::npos) << claims->content;
}

TEST(PlainText, BytesThatFitNoEncodingAreAnErrorNotGarbage) {
    TempDir dir;
    // The fixed seed makes the noise identical on every run, as the standard defines the output of
    // mt19937.
    std::mt19937 random(7);
    std::string bytes;
    while (bytes.size() < 3000) {
        auto byte = static_cast<char>(random() % 255 + 1);  // no NUL: not obviously binary
        bytes += byte;
    }
    write_file(dir / "noise.txt", bytes);
    auto document = extract_text(dir / "noise.txt", 0);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().has_domain<ExtractError>());
    EXPECT_EQ(document.error().code<ExtractError>(), ExtractError::InvalidText);
}

TEST(Bounds, HugeLinesAreCutAndOnlyTheBudgetIsRead) {
    TempDir dir;
    ExtractionSettings settings;
    settings.limits.max_line_bytes = 1024;
    // One CSV line of 4 MB: its cell is cut so the row stays within the line cap.
    write_file(dir / "wide.csv", "h1,h2\n" + std::string(4u << 20, 'x') + ",tail\nend,2\n");
    auto csv = extract_text(dir / "wide.csv", 0, settings);
    ASSERT_TRUE(csv) << csv.error().message();
    // The count covers data rows only: the oversized row and "end", without the header.
    EXPECT_NE(csv->content.find("**Filas:** 2"), std::string::npos);
    EXPECT_NE(csv->content.find("| end | 2 |"), std::string::npos);
    std::size_t longest = 0;
    // Measures the longest output line by hopping from newline to newline; a last line without one
    // ends at the end of the content.
    for (std::size_t start = 0, end; start < csv->content.size(); start = end + 1) {
        end = csv->content.find('\n', start);
        if (end == std::string::npos) end = csv->content.size();
        longest = std::max(longest, end - start);
    }
    // The 8 extra bytes allow a little slack over the configured cap of 1024.
    EXPECT_LE(longest, 1024u + 8);
    // With a budget the rows stop where the line budget would cut them: the same text either way.
    std::string rows = "a,b\n";
    for (int i = 0; i < 300; ++i) rows += "palabra " + std::to_string(i) + ",otra palabra\n";
    write_file(dir / "rows.csv", rows);
    auto budgeted = *extract_text(dir / "rows.csv", 200, settings);
    auto whole = *extract_text(dir / "rows.csv", 0, settings);
    EXPECT_TRUE(budgeted.metadata.truncated);
    // (Each after its own first line: the comment there holds the extraction's time, whose digits vary.)
    const auto after_comment = [](const std::string& text) { return text.substr(text.find('\n')); };
    // Stopping early while reading must give the same result as extracting everything and cutting
    // afterwards, so both sides use a budget of 200.
    EXPECT_EQ(after_comment(budgeted.content), after_comment(apply_line_budget(whole.content, 200).text));
    // A plain text of one 8 MB word: the budget's tokens come back without tokenising all of it.
    write_file(dir / "word.txt", std::string(8u << 20, 'a'));
    auto word = extract_text(dir / "word.txt", 50, settings);
    ASSERT_TRUE(word);
    EXPECT_TRUE(word->metadata.truncated);
    EXPECT_EQ(word->token_count, 50u);
    // Fifty tokens of at most 128 bytes each give 6400 bytes, a tiny part of the 8 MB word.
    EXPECT_LE(word->content.size(), 50u * 128);
    // The line budget meets the same word as one line of a Markdown document.
    auto line = apply_line_budget("# t\n" + std::string(8u << 20, 'b') + "\n", 50);
    EXPECT_TRUE(line.truncated);
    // The line budget keeps or drops whole lines: the heading fits, and the giant line is left out
    // instead of being split.
    EXPECT_EQ(line.text, "# t\n");
}

TEST(Bounds, ARecordOfMillionsOfFieldsKeepsOnlyTheFieldsTheTableShows) {
    constexpr std::size_t kCommas = 3'000'000;
    const std::string commas(kCommas, ',');
    {
        const std::string text = "a,b" + commas + "\nc,d\n";
        // The last argument limits how many fields are stored per record; the rest are still
        // parsed and counted.
        CsvReader reader(text, 0, 2);
        CsvRecord record;
        ASSERT_TRUE(reader.next(record));
        EXPECT_EQ(record, (CsvRecord{"a", "b"}));
        // "a,b" has one comma and 3,000,000 follow, so 3,000,001 separators make 3,000,002 fields.
        EXPECT_EQ(reader.last_field_count(), kCommas + 2);
        ASSERT_TRUE(reader.next(record));
        // The same record object is reused, so this also checks that nothing from the huge first
        // record lingers.
        EXPECT_EQ(record, (CsvRecord{"c", "d"}));
        EXPECT_EQ(reader.last_field_count(), 2u);
    }
    TempDir dir;
    ExtractionSettings settings;
    settings.limits.max_line_bytes = 1024;
    // A data row wider than the header: its extra fields are dropped, as for any row, and nothing is cut.
    write_file(dir / "row.csv", "h1,h2\nx,y" + commas + "\nend,2\n");
    auto row = extract_text(dir / "row.csv", 0, settings);
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_NE(row->content.find("| x | y |\n| end | 2 |"), std::string::npos) << row->content.substr(0, 400);
    EXPECT_FALSE(row->metadata.truncated);
    // A header of millions of columns: the table keeps those that fit in one line and says it was cut.
    write_file(dir / "header.csv", "h1,h2" + commas + "\nx,y,z\n");
    auto header = extract_text(dir / "header.csv", 0, settings);
    ASSERT_TRUE(header) << header.error().message();
    EXPECT_NE(header->content.find("| h1 | h2 |"), std::string::npos);
    EXPECT_NE(header->content.find("| x | y | z |"), std::string::npos);
    // The header, its separator row and the data row are each bound by the 1024-byte line cap, so
    // 8 KB leaves room for them and the metadata.
    EXPECT_LT(header->content.size(), 8u * 1024);
    EXPECT_TRUE(header->metadata.truncated);
}

TEST(PlainText, TruncatedOnlyWhenTokensWereCut) {
    TempDir dir;
    write_file(dir / "six.txt", "tiktoken is great!");  // 6 tokens
    // A budget equal to the token count cuts nothing, so the flag stays false; one token less
    // drops the "!" and sets it.
    EXPECT_FALSE(extract_text(dir / "six.txt", 6)->metadata.truncated);
    EXPECT_EQ(extract_text(dir / "six.txt", 6)->content, "tiktoken is great!");
    auto cut = *extract_text(dir / "six.txt", 5);
    EXPECT_TRUE(cut.metadata.truncated);
    EXPECT_EQ(cut.content, "tiktoken is great");
    write_file(dir / "crlf.md", "# T\r\n\r\nbody\r\n");
    auto whole = *extract_text(dir / "crlf.md", 0);
    // Without a budget the CRLF line ends survive unchanged.
    EXPECT_EQ(whole.content, "# T\r\n\r\nbody\r\n");
    EXPECT_FALSE(whole.metadata.truncated);
    write_file(dir / "empty.txt", "");
    auto empty = *extract_text(dir / "empty.txt", 10);
    EXPECT_EQ(empty.content, "");
    // An empty file still yields one page, of length 0. The assertion guards the index on the next
    // line.
    ASSERT_EQ(empty.pages.size(), 1u);
    EXPECT_EQ(empty.pages[0].length, 0u);
    EXPECT_EQ(empty.token_count, 0u);
}

TEST(Structured, JsonRendersKeyPathsAndRecordTables) {
    TempDir dir;
    write_file(dir / "a.json", R"({"b":{"c":true},"a":1,"items":[{"x":1,"y":"p|q"},{"x":2,"z":null}]})");
    auto document = *extract_text(dir / "a.json", 0);
    EXPECT_EQ(document.method, extraction_method::json);
    EXPECT_NE(document.content.find("# a.json\n\n**Tipo:** JSON\n\n---\n\n"), std::string::npos);
    // Keys come out sorted, "a" before "b" despite the file's order, and nested keys are joined
    // with dots. An array of objects becomes a table whose columns are the union of their keys. A
    // missing key and a null both give an empty cell, and a pipe inside a value is escaped so it
    // doesn't split the cell.
    EXPECT_EQ(body_of(document),
              "a: 1\nb.c: true\n\n### items\n\n| x | y | z |\n| --- | --- | --- |\n| 1 | p\\|q |  |\n| 2 |  |  |\n");
}

TEST(Structured, UnparsableOrHostileFilesBecomePlainText) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* document_type;
    };
    std::string deep_json = std::string(5000, '[') + std::string(5000, ']');
    std::string yaml_bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level lists the previous one ten times: "a" holds 10 scalars, "b" 100, and "k" would
    // expand to 10^11, so the file must be rejected without expanding its aliases.
    for (char level = 'b'; level <= 'k'; ++level)
        yaml_bomb += fmt::format("{}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", level, level,
                                 char(level - 1), char(level - 1), char(level - 1), char(level - 1), char(level - 1),
                                 char(level - 1), char(level - 1), char(level - 1), char(level - 1), char(level - 1));
    const Case cases[] = {
        {"bad.json", "{\"a\": 1,}", "JSON File"},
        {"trailing.json", "{} x", "JSON File"},
        {"deep.json", deep_json, "JSON File"},
        {"deep.yaml", std::string(100000, '['), "YAML File"},
        {"deep-map.yaml", [] {
             std::string text;
             // Each key is indented one space more than the last, which nests 600 maps inside each
             // other.
             for (int i = 0; i < 600; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
             return text;
         }(), "YAML File"},
        {"two.yaml", "a: 1\n---\nb: 2\n", "YAML File"},
        {"empty.yml", "", "YAML File"},
        {"bomb.yaml", yaml_bomb, "YAML File"},
        {"mismatch.xml", "<a><b>hi</c></a>", "XML File"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.content);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        // The fallback changes the method but keeps the document type of the extension, and the
        // content is the raw file with no metadata header. Well-formed input can end here too,
        // such as the 5000 nested arrays or the YAML stream of two documents.
        EXPECT_EQ(document->method, extraction_method::plain_text) << c.name;
        EXPECT_EQ(document->metadata.document_type, c.document_type) << c.name;
        EXPECT_EQ(document->content, c.content) << c.name;
    }
}

TEST(Structured, YamlTypesPlainScalars) {
    TempDir dir;
    write_file(dir / "c.yaml", "n: 3\nf: 2.5\nb: yes\nt: true\nq: \"3\"\nz: ~\nlist: [1, two]\n");
    auto document = *extract_text(dir / "c.yaml", 0);
    EXPECT_EQ(document.method, extraction_method::yaml);
    // "yes" stays as written instead of turning into true, "~" prints as null, and the quoted "3"
    // loses its quotes. A list of scalars gets one indexed line per item, not a table.
    EXPECT_EQ(body_of(document), "b: yes\nf: 2.5\nlist[0]: 1\nlist[1]: two\nn: 3\nq: 3\nt: true\nz: null\n");
}

TEST(Structured, XmlFlattensTextAndEmptyElementAttributes) {
    TempDir dir;
    write_file(dir / "d.xml",
               "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]><x:a xmlns:x=\"u\" skip=\"1\">"
               "<x:b>hi &amp; bye</x:b>\n  <c x=\"1\" ns:y=\"a&amp;b\"/><![CDATA[ raw <text> ]]><d/></x:a>");
    auto document = *extract_text(dir / "d.xml", 0);
    EXPECT_EQ(document.method, extraction_method::xml);
    // Namespace prefixes are dropped from paths. Attributes appear only for the empty element "c",
    // so "skip" on the root is absent, and "d", with neither text nor attributes, gives no line.
    // Entities are decoded in element text but left as written in attribute values. CDATA is
    // trimmed and filed under its parent.
    EXPECT_EQ(body_of(document), "a > b: hi & bye\na > c.x: 1\na > c.y: a&amp;b\na: raw <text>\n");

    // Entity definitions are never expanded, however many times they refer to each other.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Every level refers ten times to the one before, so full expansion of lol9 would be 10^9
    // copies of "lol", about 3 GB, against the 10,000 bytes allowed below.
    for (int i = 1; i <= 9; ++i) {
        const std::string previous = i == 1 ? "lol" : fmt::format("lol{}", i - 1);
        std::string references;
        for (int k = 0; k < 10; ++k) references += "&" + previous + ";";
        laughs += fmt::format("<!ENTITY lol{} \"{}\">", i, references);
    }
    laughs += "]><lolz>&lol9;</lolz>";
    write_file(dir / "laughs.xml", laughs);
    auto bomb = extract_text(dir / "laughs.xml", 0);
    ASSERT_TRUE(bomb);
    EXPECT_LT(bomb->content.size(), 10'000u);
}

TEST(Csv, FollowsRfc4180Quoting) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    // Quotes may open in the middle of a field and still protect commas, a doubled quote stands
    // for one, outer spaces are trimmed, and an empty line is one empty field.
    const Case cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d"}},
        {"\"x\"\"y\"\"z\"", {"x\"y\"z"}},
        {"ab\"c,d\"e", {"abc,de"}},
        {" a , b ", {"a", "b"}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
    auto records = parse_csv_records("h1,h2\r\n\"line one\r\nline two\",x\r\n");
    // The CRLF inside quotes belongs to the field and becomes a single line feed, while the final
    // CRLF adds no third, empty record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (CsvRecord{"line one\nline two", "x"}));
}

TEST(Csv, WritesBlocksOfTwentyRowsAndCapsAtFiveHundred) {
    TempDir dir;
    std::string forty_five = "n,v\n";
    // The quoted line feed makes each record span two physical lines, so the count of 44 proves
    // that records are counted, not lines.
    for (int i = 1; i <= 44; ++i) forty_five += fmt::format("{},\"q{}\nr\"\n", i, i);
    write_file(dir / "45.csv", forty_five);
    auto document = *extract_text(dir / "45.csv", 0);
    EXPECT_NE(document.content.find("**Tipo:** CSV | **Filas:** 44\n"), std::string::npos);
    // After 20 rows a blank line closes the table and the header is repeated. The line feed within
    // a cell turns into a space, since a Markdown row must stay on one line.
    EXPECT_NE(document.content.find("| 20 | q20 r |\n\n| n | v |\n| --- | --- |\n| 21 | q21 r |\n"), std::string::npos);
    EXPECT_NE(document.content.find("| 44 | q44 r |\n"), std::string::npos);

    std::string six_hundred = "n\n";
    for (int i = 1; i <= 599; ++i) six_hundred += std::to_string(i) + "\n";
    write_file(dir / "600.csv", six_hundred);
    auto capped = *extract_text(dir / "600.csv", 0);
    // Of 599 data rows 500 are shown, so the notice reports the other 99.
    EXPECT_NE(capped.content.find("| 500 |\n\n*... 99 filas adicionales omitidas ...*\n"), std::string::npos);
    EXPECT_EQ(capped.content.find("| 501 |"), std::string::npos);

    write_file(dir / "wide.csv", "a,b\n1\n1,2,3\n");
    auto wide = *extract_text(dir / "wide.csv", 0);
    // The header fixes the width: a short row is padded with empty cells and a long one loses its
    // extra fields.
    EXPECT_NE(wide.content.find("| 1 |  |\n| 1 | 2 |\n"), std::string::npos);

    write_file(dir / "empty.csv", "");
    // A file of zero bytes has its own method, whereas a lone newline counts as a header with one
    // empty column and no rows.
    EXPECT_EQ(extract_text(dir / "empty.csv", 0)->method, extraction_method::csv_empty);
    write_file(dir / "blank.csv", "\n");
    auto blank = *extract_text(dir / "blank.csv", 0);
    EXPECT_NE(blank.content.find("**Filas:** 0\n\n---\n\n|  |\n| --- |\n"), std::string::npos);
}

}  // namespace
}  // namespace lumora::extract
