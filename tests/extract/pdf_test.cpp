#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "extract/extract_error.h"
#include "extract/extract_text.h"
#include "extract/extraction_pace.h"
#include "extract/isolated_extraction.h"
#include "extract/pdf_extractor.h"
#include "extract/pdf_objects.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

std::string contents_of(const ExtractedDocument& document) {
    auto at = document.content.find("## Contenido del Documento\n\n");
    return at == std::string::npos ? "" : document.content.substr(at + 28);
}

TEST(Pdf, PagesKeepTheirNumbersAcrossBlankPages) {
    TempDir dir;
    write_file(dir / "four.pdf", make_pdf({"Primera pagina", "", "Tercera pagina", ""}));
    auto document = extract_text(dir / "four.pdf", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::pdf);
    EXPECT_EQ(document->metadata.page_count, 4u);
    EXPECT_NE(document->content.find("# four.pdf\n\n**Type:** PDF Document\n**Pages:** 4 of 4\n\n---\n\n"),
              std::string::npos);
    EXPECT_EQ(contents_of(*document), "### Página 1\n\nPrimera pagina\n\n### Página 3\n\nTercera pagina\n\n");
    ASSERT_EQ(document->pages.size(), 2u);
    EXPECT_EQ(document->pages[1].page_number, 3u);
}

TEST(Pdf, TitlesInUtf16AreDecoded) {
    TempDir dir;
    // "Año" in UTF-16BE with its byte-order mark, as PDF writers store non-ASCII titles.
    write_file(dir / "titled.pdf", make_pdf({"Texto"}, std::string("/Title <FEFF0041006E006F00F1> /Author (Ana)") +
                                                           " /Subject (   )"));
    auto document = *extract_text(dir / "titled.pdf", 0);
    EXPECT_EQ(document.metadata.title, "Anoñ");
    EXPECT_EQ(document.metadata.author, "Ana");
    EXPECT_FALSE(document.metadata.subject);
    EXPECT_NE(document.content.find("**Título:** Anoñ\n**Autor:** Ana\n\n---\n\n"), std::string::npos);
}

TEST(Pdf, BudgetStopsReadingAndKeepsTheComment) {
    TempDir dir;
    std::vector<std::string> pages;
    for (int i = 1; i <= 6; ++i) pages.push_back(fmt::format("pagina {} con algunas palabras de texto", i));
    write_file(dir / "long.pdf", make_pdf(pages));
    auto document = *extract_text(dir / "long.pdf", 20);
    EXPECT_TRUE(document.metadata.truncated);
    EXPECT_TRUE(document.content.starts_with("<!-- Lumora-data: format=markdown-with-pages, method=pdfium-v2"));
    EXPECT_EQ(document.content.find("pagina 6"), std::string::npos);
    auto tiny = *extract_text(dir / "long.pdf", 1);
    EXPECT_TRUE(tiny.content.starts_with("<!-- Lumora-data:"));
}

TEST(Pdf, UnreadableFilesAreReportedAsSuch) {
    TempDir dir;
    auto whole = make_pdf({"Algo de texto"});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not-a.pdf", "this is not a PDF at all"},
        {"truncated.pdf", whole.substr(0, 40)},
        {"empty.pdf", ""},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->method, extraction_method::pdf_unreadable) << c.name;
        EXPECT_TRUE(document->content.starts_with(
            "<!-- Lumora-data: format=metadata-fallback, method=pdf-unreadable, date="))
            << c.name;
    }
    write_file(dir / "blank.pdf", make_pdf({"", ""}));
    auto blank = *extract_text(dir / "blank.pdf", 0);
    EXPECT_EQ(blank.method, extraction_method::pdf_image_only);
    EXPECT_NE(blank.content.find("**Páginas:** 2\n"), std::string::npos);
    EXPECT_NE(blank.content.find(", file=\"blank.pdf\", pages=2 -->\n\n# PDF Solo Imágenes\n"), std::string::npos);
}

// A file cut short mid-object: its trailer and cross-references are gone and poppler gives up on it; qpdf, given
// back a trailer that names the catalog, recovers the objects that survived.
TEST(Pdf, DamagedFilesAreRepairedAndReadAgain) {
    TempDir dir;
    const auto whole = make_pdf({"Primera parte intacta", "Segunda parte perdida"});
    const auto second_page = whole.find("6 0 obj");
    ASSERT_NE(second_page, std::string::npos);
    // The second page's object is cut after its first bytes (a download that stopped).
    write_file(dir / "cut.pdf", whole.substr(0, second_page + 30));
    // A page tree whose /Count says it holds no page: poppler then sees none.
    auto miscounted = whole;
    miscounted.replace(miscounted.find("/Count 2"), 8, "/Count 0");
    write_file(dir / "miscounted.pdf", miscounted);

    struct Case {
        const char* name;
        std::vector<std::string> sections;
    };
    const Case cases[] = {
        {"cut.pdf", {"### Página 1\n\nPrimera parte intacta\n\n"}},
        {"miscounted.pdf", {"### Página 1\n\nPrimera parte intacta\n\n", "### Página 2\n\nSegunda parte perdida"}},
    };
    for (const auto& c : cases) {
        for (auto containment : {Containment::HelperProcess, Containment::InProcess}) {
            ExtractionSettings settings;
            settings.containment = containment;
            auto document = extract_text(dir / c.name, 0, settings);
            ASSERT_TRUE(document) << c.name;
            EXPECT_EQ(document->method, extraction_method::pdf_fallback) << c.name;
            EXPECT_TRUE(document->content.starts_with(
                "<!-- Lumora-data: format=markdown-with-pages, method=pdf-fallback-v2, date="))
                << c.name;
            for (const auto& section : c.sections)
                EXPECT_NE(document->content.find(section), std::string::npos) << c.name << "\n" << document->content;
            EXPECT_EQ(document->metadata.document_type, "PDF Document");
        }
    }
}

// Qpdf measures a page's streams before poppler reads it: a page past the per-page bound is skipped, and reading
// stops once the document's streams together pass the total bound. Uncompressed streams count like inflated ones.
TEST(Pdf, PagesWhoseStreamsInflatePastTheBoundsAreNotRead) {
    TempDir dir;
    const std::string padding(300u << 10, ' ');
    write_file(dir / "heavy.pdf",
               make_pdf({"Pagina ligera", "Pagina pesada" + std::string(2u << 20, ' '), "Tercera ligera",
                         "Cuarta" + padding, "Quinta" + padding, "Sexta" + padding}));
    ExtractionSettings settings;
    settings.limits.max_pdf_page_stream_bytes = 1u << 20;
    settings.limits.max_total_uncompressed = 1792u << 10;
    auto document = extract_text(dir / "heavy.pdf", 0, settings);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::pdf);
    auto contents = contents_of(*document);
    EXPECT_NE(contents.find("### Página 1\n\nPagina ligera"), std::string::npos) << contents.substr(0, 500);
    EXPECT_EQ(contents.find("Pagina pesada"), std::string::npos);
    EXPECT_NE(contents.find("### Página 3\n\nTercera ligera"), std::string::npos);
    // What page 2 inflated before it was given up counts towards the total: pages 4 and 5 still fit, page 6 does not.
    EXPECT_NE(contents.find("Quinta"), std::string::npos);
    EXPECT_EQ(contents.find("Sexta"), std::string::npos);
    EXPECT_NE(document->content.find("**Pages:** 5 of 6"), std::string::npos);
}

// A PDF of the given objects (numbered from 1, the first the catalog) with its cross-reference table.
std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const auto xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

std::string stream_object(const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// A page's resources may sit on a node above it in the page tree: the streams they reach count for the page, unless
// the page has resources of its own. The inherited form is 5000 bytes; each page's contents are 10.
TEST(Pdf, APagesCostCountsTheResourcesItInherits) {
    TempDir dir;
    const std::string contents = "q /X1 Do Q";
    write_file(dir / "inherited.pdf",
               pdf_of_objects({
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /XObject << /X1 6 0 R >> >> >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 7 0 R >>",
                   stream_object("", contents),
                   stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", std::string(5000, ' ')),
                   stream_object("", contents),
               }));
    auto gauge = PdfStreamGauge::open(dir / "inherited.pdf");
    ASSERT_NE(gauge, nullptr);
    ASSERT_EQ(gauge->page_count(), 2u);
    struct Case {
        std::uint64_t page;
        std::uint64_t bytes;
    };
    for (const Case& c : {Case{0, 5010}, Case{1, 10}}) {
        auto cost = gauge->page_cost(c.page, 1u << 20);
        ASSERT_TRUE(cost) << "page " << c.page;
        EXPECT_EQ(cost->bytes, c.bytes) << "page " << c.page;
        EXPECT_FALSE(cost->exceeded);
    }
    // The bytes the pages are drawn from: the inherited form once, and both pages' contents.
    EXPECT_EQ(gauge->content_bytes(), 5020u);
}

// The time a read is given follows the bytes its pages are drawn from, not the file's size: bytes no page draws
// (8 MB of random padding in an unreferenced object, or named by every page as a picture and a form that its
// contents never draw) give no time, a stream shared by thousands of pages counts once, and a long document whose
// pages each have their own text keeps the time of its pages.
TEST(Pdf, TheTimeAReadIsGivenFollowsTheBytesItsPagesUseNotTheFilesSize) {
    TempDir dir;
    const auto stream = heavy_content_stream(200 << 10);
    write_file(dir / "shared.pdf", make_shared_stream_pdf(4000, stream));
    write_file(dir / "padded.pdf", make_shared_stream_pdf(4000, stream, 8 << 20));
    write_file(dir / "padded-resource.pdf", make_shared_stream_pdf(4000, stream, 8 << 20, true));
    std::vector<std::string> pages;
    for (std::size_t page = 1; page <= 600; ++page) {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += fmt::format("{}Pagina {} linea {}: argumentos, valores y ejemplos de la funcion", line ? "\n" : "",
                                page, line);
        pages.push_back(std::move(text));
    }
    write_file(dir / "manual.pdf", make_pdf(pages));

    ExtractionLimits limits;  // the program's bytes per paced page
    limits.time_budget = std::chrono::hours(1);
    limits.time_per_page = std::chrono::milliseconds(0);
    auto reported_work = [&](const char* name) {
        std::uint64_t work = 0;
        begin_paced_extraction(limits, 0, false, [&](std::uint64_t pages) { work = pages; });
        // Only the report matters: a budget of one token ends the read after its first page.
        auto document = extract_pdf_with(default_pdf_backend(), dir / name, 1, limits);
        end_paced_extraction();
        EXPECT_TRUE(document) << name;
        return work;
    };
    const auto shared = reported_work("shared.pdf");
    EXPECT_EQ(shared, paced_work_pages(4000, 0, stream.size(), limits));
    EXPECT_EQ(reported_work("padded.pdf"), shared);
    EXPECT_EQ(reported_work("padded-resource.pdf"), shared);
    EXPECT_LT(shared, paced_work_pages(4000, 0, std::filesystem::file_size(dir / "padded.pdf"), limits));
    // Every page of the manual is about 3 KB of its own text: it is given time for as many pages as its size was.
    const auto manual_bytes = std::filesystem::file_size(dir / "manual.pdf");
    const auto manual = reported_work("manual.pdf");
    EXPECT_GE(manual, paced_work_pages(600, 0, manual_bytes * 9 / 10, limits));
    EXPECT_LE(manual, paced_work_pages(600, 0, manual_bytes, limits));
    EXPECT_GT(manual, 150u);
}

// The pages a read is given time for: all it declares without a budget, what a budget can take with one, and
// never more than the file's bytes hold at one page per `bytes_per_paced_page`.
TEST(Pdf, TheTimeAReadIsGivenFollowsItsPagesBudgetAndSize) {
    struct Case {
        std::uint64_t pages, max_tokens, file_bytes, bytes_per_page, work;
    };
    constexpr std::uint64_t kib = 1024;
    for (const auto& c : {
             Case{2415, 0, 6'534'438, 8 * kib, 797},   // a long manual: 2.7 KB a page
             Case{2415, 0, 100'000'000, 8 * kib, 2415},  // pages of pictures: its pages
             Case{2415, 1000, 6'534'438, 8 * kib, 11},  // a budget takes fewer
             Case{3, 1000, 6'534'438, 8 * kib, 3},
             Case{4000, 0, 643 * kib, 8 * kib, 80},    // thousands of pages declared by a small file
             Case{4000, 30'000, 643 * kib, 8 * kib, 80},
             Case{5, 0, 1000, 8 * kib, 0},              // a small file has the base time only
             Case{4000, 0, 643 * kib, 0, 4000},         // no bound by size
         }) {
        ExtractionLimits limits;
        limits.bytes_per_paced_page = c.bytes_per_page;
        EXPECT_EQ(paced_work_pages(c.pages, c.max_tokens, c.file_bytes, limits), c.work)
            << c.pages << " pages, " << c.max_tokens << " tokens, " << c.file_bytes << " bytes";
    }
}

std::vector<std::string> numbered_pages(std::size_t count) {
    std::vector<std::string> pages;
    for (std::size_t i = 1; i <= count; ++i) pages.push_back("Pagina " + std::to_string(i));
    return pages;
}

// The time a paced read is given follows its pages (all of them without a budget, what the budget can take with
// one); once the time passes, the reader ends with the pages it has and says so.
TEST(Pdf, APacedReadStopsAtItsTimeWithThePagesReadSoFar) {
    TempDir dir;
    write_file(dir / "long.pdf", make_pdf(numbered_pages(40)));
    struct Case {
        std::chrono::milliseconds per_page;
        bool stops;
    };
    for (const auto& c : {Case{std::chrono::hours(1), false}, Case{std::chrono::milliseconds(0), true}}) {
        ExtractionLimits limits;
        limits.time_budget = std::chrono::milliseconds(0);
        limits.time_per_page = c.per_page;
        limits.bytes_per_paced_page = 1;  // the small file's pages all count
        begin_paced_extraction(limits, 0, false);
        auto document = extract_pdf_with(default_pdf_backend(), dir / "long.pdf", 0, limits);
        end_paced_extraction();
        ASSERT_TRUE(document) << document.error().message();
        EXPECT_EQ(document->method, extraction_method::pdf);
        EXPECT_EQ(document->metadata.truncated, c.stops);
        if (c.stops) {
            // The first page is always read, so a stopped read has text to show.
            EXPECT_NE(document->content.find("**Pages:** 1 of 40"), std::string::npos) << document->content;
            EXPECT_NE(document->content.find("### Página 1\n\nPagina 1\n\n*Lectura detenida tras la página 1 de 40"),
                      std::string::npos)
                << document->content;
        } else {
            EXPECT_NE(document->content.find("**Pages:** 40 of 40"), std::string::npos);
            EXPECT_NE(document->content.find("Pagina 40"), std::string::npos);
            EXPECT_EQ(document->content.find("Lectura detenida"), std::string::npos);
        }
    }
    // Outside a paced extraction nothing stops.
    EXPECT_FALSE(extraction_stop_requested());
}

// A thousand-page document through the helper: read whole when its pages are given time (the helper tells the
// program how many, so the program waits for them), and cut with its text so far when they are not.
TEST(Isolation, ALongPdfIsReadWholeOrKeepsWhatWasReadWhenItsTimeRunsOut) {
    TempDir dir;
    write_file(dir / "manual.pdf", make_pdf(numbered_pages(1000)));
    ExtractionLimits limits;
    limits.helper_cpu_seconds = 1;
    limits.helper_cpu_per_page = std::chrono::seconds(1);
    limits.time_budget = std::chrono::milliseconds(0);
    limits.stop_grace = std::chrono::seconds(30);  // only a ceiling for the answer
    limits.time_per_page = std::chrono::hours(1);
    auto whole = run_isolated(IsolatedFormat::Pdf, dir / "manual.pdf", 0, limits);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->method, extraction_method::pdf);
    EXPECT_NE(whole->content.find("**Pages:** 1000 of 1000"), std::string::npos) << whole->content.substr(0, 300);
    EXPECT_FALSE(whole->metadata.truncated);

    limits.time_per_page = std::chrono::milliseconds(0);
    auto cut = run_isolated(IsolatedFormat::Pdf, dir / "manual.pdf", 0, limits);
    ASSERT_TRUE(cut) << cut.error().message();
    EXPECT_EQ(cut->method, extraction_method::pdf) << cut->content.substr(0, 300);
    EXPECT_NE(cut->content.find("### Página 1\n\nPagina 1\n\n"), std::string::npos);
    EXPECT_NE(cut->content.find("*Lectura detenida tras la página 1 de 1000"), std::string::npos);
    EXPECT_TRUE(cut->metadata.truncated);
}

// Thousands of pages that all draw one heavy content stream: the file declares them, its bytes do not hold them,
// so the helper gives it the time of its bytes (here three pages on top of a few CPU seconds, room enough for a
// busy machine to open the file) and ends with what it read. Given time for every page it declares, it would read
// them all at hundreds of CPU seconds.
// Padded with unreferenced random bytes to a size that would pay for every page, the file is given the same time.
TEST(Isolation, APdfDeclaringMorePagesThanItsBytesHoldIsGivenTheTimeOfItsBytes) {
    TempDir dir;
    const auto stream = heavy_content_stream(200 << 10);
    const auto pdf = make_shared_stream_pdf(4000, stream);
    write_file(dir / "shared.pdf", pdf);
    ExtractionLimits limits;
    limits.helper_cpu_seconds = 5;
    limits.helper_cpu_per_page = std::chrono::seconds(1);
    limits.time_budget = std::chrono::milliseconds(0);
    limits.time_per_page = std::chrono::hours(1);
    limits.stop_grace = std::chrono::seconds(30);  // only a ceiling for the answer
    limits.bytes_per_paced_page = 64 << 10;  // the shared stream pays for three pages
    // By its size, the padded file would be given 400 CPU seconds, far more than reading every page takes.
    write_file(dir / "padded.pdf", make_shared_stream_pdf(4000, stream, 400 * limits.bytes_per_paced_page));
    for (const char* name : {"shared.pdf", "padded.pdf"}) {
        auto document = run_isolated(IsolatedFormat::Pdf, dir / name, 0, limits);
        ASSERT_TRUE(document) << name << ": " << document.error().message();
        EXPECT_EQ(document->method, extraction_method::pdf) << name << ": " << document->content.substr(0, 300);
        EXPECT_TRUE(document->metadata.truncated) << name;
        EXPECT_NE(document->content.find("### Página 1\n\nPagina compartida"), std::string::npos) << name;
        EXPECT_NE(document->content.find(" de 4000: el documento tardó demasiado en leerse."), std::string::npos)
            << name << ": " << document->content.substr(0, 300);
        EXPECT_EQ(document->content.find("**Pages:** 4000 of 4000"), std::string::npos) << name;
    }
}

// A long manual in the shape of a real one (2,415 pages of about 2.7 KB each, as Debian's R reference manual) is
// read whole with the limits the program uses: its bytes hold the time its pages need.
TEST(Isolation, ALongManualIsStillReadWholeWithTheProgramsLimits) {
    TempDir dir;
    std::vector<std::string> pages;
    for (std::size_t page = 1; page <= 2415; ++page) {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += fmt::format("{}Pagina {} linea {}: argumentos, valores y ejemplos de la funcion", line ? "\n" : "",
                                page, line);
        pages.push_back(std::move(text));
    }
    write_file(dir / "manual.pdf", make_pdf(pages));
    // The program's CPU bounds; its wall-clock ones are what a busy machine stretches, so they are not measured here.
    ExtractionLimits limits;
    limits.time_budget = std::chrono::hours(1);
    auto document = run_isolated(IsolatedFormat::Pdf, dir / "manual.pdf", 0, limits);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::pdf);
    EXPECT_FALSE(document->metadata.truncated);
    EXPECT_NE(document->content.find("**Pages:** 2415 of 2415"), std::string::npos) << document->content.substr(0, 300);
    EXPECT_NE(document->content.find("Pagina 2415 linea 39"), std::string::npos);
}

// The program bounds its own wait the same way: a helper that reports a million pages of work for a small file
// and never answers is given up on at the file's time, not a million pages' time.
TEST(Isolation, TheProgramsWaitForTheHelperIsBoundedByTheFilesSize) {
    TempDir dir;
    write_file(dir / "small.pdf", make_pdf({"x"}));
    write_file(dir / "claims.sh", "#!/bin/sh\nread line\necho '{\"progress\":{\"work_pages\":1000000}}'\n"
                                  "exec /bin/sleep 600\n");
    ::chmod((dir / "claims.sh").c_str(), 0755);
    ExtractionLimits limits;
    limits.time_budget = std::chrono::milliseconds(300);
    limits.stop_grace = std::chrono::milliseconds(0);
    limits.time_per_page = std::chrono::hours(1);
    auto document = run_isolated(IsolatedFormat::Pdf, dir / "small.pdf", 0, limits, dir / "claims.sh");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->method, extraction_method::pdf_crashed);
    EXPECT_NE(document->content.find("no terminó a tiempo"), std::string::npos) << document->content;
}

TEST(Isolation, HelperAndInProcessAgree) {
    TempDir dir;
    write_file(dir / "same.pdf", make_pdf({"Uno", "Dos"}, "/Title (T)"));
    auto isolated = run_isolated(IsolatedFormat::Pdf, dir / "same.pdf", 0, {});
    auto in_process = run_in_process(IsolatedFormat::Pdf, dir / "same.pdf", 0, {});
    ASSERT_TRUE(isolated);
    ASSERT_TRUE(in_process);
    EXPECT_EQ(contents_of(*isolated), contents_of(*in_process));
    EXPECT_EQ(isolated->metadata.title, "T");
    EXPECT_EQ(isolated->pages.size(), 2u);
    EXPECT_EQ(isolated->token_count, in_process->token_count);
    EXPECT_FALSE(run_isolated(IsolatedFormat::Docx, dir / "same.pdf", 0, {}));
}

TEST(Isolation, TheHelpersCpuLimitEndsAParserThatSpins) {
    TempDir dir;
    // The YAML parser loops on this text, which is then read as plain text. The wall-clock ceiling is far beyond
    // the test's own time-out, so only the helper's one CPU second can end it, however busy the machine.
    write_file(dir / "spin.yaml", ", a");
    ExtractionSettings settings;
    settings.limits.helper_cpu_seconds = 1;
    settings.limits.time_budget = std::chrono::minutes(30);
    auto document = extract_text(dir / "spin.yaml", 0, settings);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::plain_text);
    EXPECT_EQ(document->content, ", a");
    EXPECT_EQ(document->metadata.document_type, "YAML File");
}

TEST(Isolation, ACrashedOrHungReaderCostsOnlyItsFile) {
    TempDir dir;
    write_file(dir / "any.pdf", make_pdf({"x"}));
    auto script = [&](const char* name, const char* body) {
        write_file(dir / name, std::string("#!/bin/sh\n") + body + "\n");
        ::chmod((dir / name).c_str(), 0755);
        return dir / name;
    };
    auto crashing = script("crash.sh", "kill -SEGV $$");
    auto hanging = script("hang.sh", "exec sleep 30");
    auto garbage = script("garbage.sh", "echo '{not json'");
    ExtractionLimits quick;
    quick.time_budget = std::chrono::milliseconds(300);
    quick.stop_grace = std::chrono::milliseconds(0);

    auto crashed = run_isolated(IsolatedFormat::Pdf, dir / "any.pdf", 0, quick, crashing);
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->method, extraction_method::pdf_crashed);
    auto hung = run_isolated(IsolatedFormat::Pdf, dir / "any.pdf", 0, quick, hanging);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->method, extraction_method::pdf_crashed);
    EXPECT_EQ(run_isolated(IsolatedFormat::Pdf, dir / "any.pdf", 0, quick, garbage)->method,
              extraction_method::pdf_crashed);
    auto office = run_isolated(IsolatedFormat::Docx, dir / "any.docx", 0, quick, crashing);
    EXPECT_FALSE(office);
    // A helper whose parser ran out of memory says so by its status: the file is too large, not damaged.
    auto exhausted = script("exhausted.sh", "exit 3");
    auto page = run_isolated(IsolatedFormat::Html, dir / "any.html", 0, quick, exhausted);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code<ExtractError>(), ExtractError::TooLarge);
    EXPECT_EQ(page.error().message(), "El archivo es demasiado grande para leerlo");
    EXPECT_NE(run_isolated(IsolatedFormat::Pdf, dir / "any.pdf", 0, quick, exhausted)->content.find(
                  "**Error:** El PDF es demasiado grande para extraer su texto"),
              std::string::npos);
}

}  // namespace
}  // namespace lumora::extract
