// Round trips of the file tools through the tool hub, on real files: read_file of a 1 MB text file (whole file
// answered in 80,000-character pages: first page, and a page from the middle), read_file of a 50-page PDF (the
// local route answers with the pdf_read redirect) and the full-text extraction of that PDF that read_file's
// extracting routes run, and the overhead of shell_exec for `true` (process group, clean environment, readers).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "core/concurrency/blocking_pool.h"
#include "core/json/json_value.h"
#include "extract/extract_text.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "support/temp_dir.h"
#include "tools/files/files_service.h"
#include "tools/filesystem/filesystem_service.h"
#include "tools/internal_servers.h"
#include "tools/shell/shell_service.h"

namespace bench_file_tools {

namespace fs = std::filesystem;

// A PDF of `pages` pages, each with a few lines of Helvetica text, with a correct cross-reference table.
std::string make_pdf(int pages) {
    // A PDF object's number is its position in this vector plus one, and the references below are
    // written by hand to match: 1 is the catalog, 2 the page tree, 3 the font. Page p then takes
    // number 4 + 2p and its content stream 5 + 2p, so 50 pages end at object 103. Inserting or
    // reordering a push_back shifts the numbers and breaks those references.
    std::vector<std::string> objects;  // object n at index n - 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 4 + 2 * p);
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                      "3 0 R >> >> /Contents {} 0 R >>",
                                      5 + 2 * p));
        // TL sets a leading of 14 and each ' operator moves down by it before showing its string.
        // The first line therefore sits at 706 and the fortieth at 160, still inside the 792-point
        // page.
        std::string content = "BT /F1 11 Tf 72 720 Td 14 TL\n";
        for (int line = 0; line < 40; ++line)
            content += fmt::format("(Pagina {} linea {}: texto de prueba para medir la lectura de documentos.) '\n",
                                   p + 1, line + 1);
        content += "ET";
        // Length counts only the content bytes; the newline before endstream is left out of it.
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte. Object 1
        // gets offset 9, the length of the header line.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    // The count is one more than the number of objects because entry 0, the head of the free list,
    // comes first.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // Cross-reference entries have a fixed width of 20 bytes, hence the ten padded digits and the
    // space before the newline.
    for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

// Fixture shared by the benchmarks of this program. Member order matters: dir comes first because
// the three paths are initialised from it, and so it is also destroyed last, after the hub that
// works on those files.
struct Setup {
    testing_support::TempDir dir{"file-tools-bench"};
    fs::path docs = dir.path() / "docs";
    fs::path text_file = docs / "grande.txt";
    fs::path pdf_file = docs / "informe.pdf";
    std::shared_ptr<const lumora::tools::InternalServers> hub;
    core::BlockingPool blocking;

    Setup() {
        fs::create_directories(docs);
        {
            // The inner block closes the stream before anything reads the file. The line is 77
            // ASCII bytes and the loop stops once 1,048,576 is reached, so it writes 13,618 lines,
            // 1,048,586 bytes, with byte and character positions equal.
            std::ofstream text(text_file);
            std::string line = "Una linea de texto de ejemplo para la prueba de lectura de archivos grandes.\n";
            for (std::size_t written = 0; written < (1u << 20); written += line.size()) text << line;
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the PDF.
        std::ofstream(pdf_file) << make_pdf(50);
        const fs::path product = dir.path() / "product";
        fs::create_directories(product);
        // The callback hands the policy the docs directory, where both sample files lie; it is a
        // sibling of product, not inside it. The path is captured by copy, so the callback does
        // not depend on this object.
        auto policy = lumora::paths::PathPolicy::for_product(product, dir.path(), [d = docs] {
            return std::vector<fs::path>{d};
        });
        lumora::store::DbPoolOptions options;
        options.database_file = product / "lumora.db";
        auto pool = lumora::store::init_database(options).value();
        (void)lumora::store::ensure_pipeline_schema(*pool);
        lumora::tools::files::FilesServiceOptions files;
        files.pool = pool;
        files.paths = policy;
        lumora::tools::shell::ShellServiceOptions shell;
        shell.paths = policy;
        lumora::tools::InternalServerHandles handles;
        handles.files = std::make_shared<lumora::tools::files::FilesService>(files);
        handles.filesystem = std::make_shared<lumora::tools::filesystem::FilesystemService>(policy);
        handles.shellexec = std::make_shared<lumora::tools::shell::ShellService>(shell);
        // The address of a member is handed over, so a Setup must not be copied or moved; setup()
        // keeps the one instance in place.
        handles.blocking_pool = &blocking;
        hub = lumora::tools::build_internal_servers(
            handles, std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
    }
};

// Built on the first call and reused afterwards, so the files and the database are prepared once
// per run.
Setup& setup() {
    static Setup s;
    return s;
}

// Common loop of the tool benchmarks. The fixture is fetched before timing starts, and args is
// passed without being moved from, so each iteration sends the same request. answer_bytes reports
// the size of the last answer, which helps to tell a full page from a short message.
void call(benchmark::State& state, const char* name, core::Json args) {
    auto& s = setup();
    const auto never = core::CancellationToken::never();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = lumora::tools::route_tool_call(*s.hub, name, args, never);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ReadFile1MbTextFirstPage(benchmark::State& state) {
    call(state, "read_file", core::Json{{"path", setup().text_file.string()}});
}
void BM_ReadFile1MbTextPageFromTheMiddle(benchmark::State& state) {
    // 500,000 + 80,000 ends at 580,000, well before the end of the file, so the page is a full
    // one.
    call(state, "read_file", core::Json{{"path", setup().text_file.string()}, {"offset", 500000}, {"limit", 80000}});
}
void BM_ReadFile50PagePdf(benchmark::State& state) {
    call(state, "read_file", core::Json{{"path", setup().pdf_file.string()}});
}
void BM_Extract50PagePdfAsReadFileDoes(benchmark::State& state) {
    lumora::extract::ExtractionSettings settings;
    // Argument 0 extracts inside this process, any other value in a helper process.
    settings.containment = state.range(0) ? lumora::extract::Containment::HelperProcess
                                          : lumora::extract::Containment::InProcess;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto doc = lumora::extract::extract_text(setup().pdf_file, 0, settings);
        if (!doc) {
            // The return is needed: a failed result has no content to read below.
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        bytes = doc->content.size();
        benchmark::DoNotOptimize(doc->content.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
void BM_ShellExecTrue(benchmark::State& state) { call(state, "shell_exec", core::Json{{"command", "true"}}); }

BENCHMARK(BM_ReadFile1MbTextFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile1MbTextPageFromTheMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile50PagePdf)->Unit(benchmark::kMillisecond);
// The same document is run in both containment modes, so the gap between the two rows is the cost
// of the helper process.
BENCHMARK(BM_Extract50PagePdfAsReadFileDoes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellExecTrue)->Unit(benchmark::kMillisecond);

}  // namespace bench_file_tools

int main(int argc, char** argv) {
    // Not used again by name; it is held for the whole run and exists before the first benchmark
    // builds the fixture.
    BenchDataDir data("file-tools-bench-data");
    return run_registered_benchmarks(argc, argv);
}
