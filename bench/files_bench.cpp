// Benchmarks of the file commands' heavy paths: a page of 100 visible files and the filtered count over 100k
// indexed files (unfiltered and under one folder), and thumbnails of a 4000×3000 JPEG photograph and of a PDF's
// first page, both fitted into 800 × 800 as the file browser asks.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "files/file_listings.h"
#include "files/thumbnail.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store/view_manager.h"
#include "support/temp_dir.h"

namespace {

// Spread over 500 folders this gives 200 files in each, so a folder filter still has enough rows
// for a page of 100.
constexpr int kFiles = 100'000;

// Fixture shared by the four benchmarks: the filled database plus one JPEG and one PDF. dir is
// declared first because the constructor places the rest inside it, and it is destroyed after the
// pool.
struct Corpus {
    testing_support::TempDir dir{"lumora-files-bench"};
    std::shared_ptr<lumora::store::DbPool> pool;
    std::filesystem::path jpeg;
    std::filesystem::path pdf;

    Corpus() {
        pool = lumora::store::DbPool::open({.database_file = dir / "lumora.db"}).value();
        (void)lumora::store::initialize_schema(*pool).value();
        (void)lumora::store::ensure_pipeline_schema(*pool).value();
        lumora::store::ViewManager view(pool);
        (void)view.create_default_view().value();
        {
            // The block limits how long the connection is held. The inserts share one transaction,
            // since a commit for each of 100,000 rows would make the preparation far slower.
            // ANALYZE comes after the commit so that SQLite's planner has statistics on the full
            // table.
            auto c = pool->acquire().value();
            auto t = c->begin_immediate().value();
            // The fixed seed gives the same sizes and modification times on every run, which keeps
            // results comparable.
            std::mt19937 rng(7);
            const char* exts[] = {"pdf", "docx", "txt", "xlsx", "png"};
            for (int i = 0; i < kFiles; ++i) {
                // Number 1042 becomes carpeta042/archivo_1042.txt. As 500 is a multiple of 5, the
                // files of one folder share one extension; carpeta042 holds only txt.
                // has_embeddings is set on each third number, 33,334 rows in total and 67 of the
                // 200 in carpeta042.
                const std::string folder = fmt::format("/home/u/Documentos/carpeta{:03}", i % 500);
                const std::string path = fmt::format("{}/archivo_{}.{}", folder, i, exts[i % 5]);
                (void)c->execute(
                    "INSERT INTO files (path, name, ext, folder, size_bytes, modified_at, text_excerpt, has_embeddings) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {path, fmt::format("archivo_{}", i), exts[i % 5], folder, static_cast<long long>(rng() % 1000000),
                     static_cast<long long>(1'600'000'000 + rng() % 100'000'000),
                     std::string(300, 'x'), static_cast<long long>(i % 3 == 0)})
                    .value();
            }
            (void)t.commit().value();
            (void)c->execute("ANALYZE").value();
        }
        jpeg = dir / "foto.jpg";
        write_jpeg(jpeg, 4000, 3000);
        pdf = dir / "documento.pdf";
        // Binary mode keeps the bytes as built; a translated newline would shift the offsets in
        // the cross-reference table.
        std::ofstream(pdf, std::ios::binary) << one_page_pdf();
    }

    // Writes an RGB test picture row by row with libjpeg, whose calls depend on their order: the
    // error manager is set before the compressor is created, and the size and colour space before
    // the defaults.
    static void write_jpeg(const std::filesystem::path& path, int w, int h) {
        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        jpeg_stdio_dest(&info, out);
        info.image_width = w;
        info.image_height = h;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        // Has to follow jpeg_set_defaults, which would otherwise reset the quality tables.
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
        // next_scanline is advanced by jpeg_write_scanlines, so the write at the end of the body
        // is what moves this loop on.
        while (info.next_scanline < info.image_height) {
            for (int x = 0; x < w; ++x) {
                // Red grows from left to right and green from top to bottom: x = 2000 of 4000
                // gives 127, and the last column gives 254.
                row[x * 3] = static_cast<unsigned char>(x * 255 / w);
                row[x * 3 + 1] = static_cast<unsigned char>(info.next_scanline * 255 / h);
                // The exclusive or changes from pixel to pixel, which adds fine detail that two
                // smooth gradients would lack.
                row[x * 3 + 2] = static_cast<unsigned char>((x ^ info.next_scanline) & 0xff);
            }
            // libjpeg takes an array of row pointers; this is an array of one.
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&info, &r, 1);
        }
        // Finishing writes out the remaining buffered data, so the file may be closed only after
        // it.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(out);
    }

    // An A4 page with a few lines of text and a filled rectangle.
    static std::string one_page_pdf() {
        std::string stream = "0.2 0.4 0.8 rg 72 600 450 120 re f\nBT /F1 24 Tf 72 760 Td (Informe trimestral) Tj ET\n";
        // Each line has its own BT and ET, so Td counts from the page origin every time. The
        // baselines run from 560 down to 96, below the rectangle and above the page edge.
        for (int i = 0; i < 30; ++i) stream += fmt::format("BT /F1 11 Tf 72 {} Td (Linea {} del documento de prueba) Tj ET\n", 560 - i * 16, i);
        // Position plus one is the object number, and the references inside the strings rely on
        // this order. The stream already ends in a newline, which Length counts, so endstream
        // follows it directly.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
            fmt::format("<< /Length {} >>\nstream\n{}endstream", stream.size(), stream),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
        }
        const std::size_t xref = pdf.size();
        pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
        for (auto o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
        pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
        return pdf;
    }
};

// The first benchmark that runs pays for building the corpus, but outside its timed loop, as the
// callers fetch it beforehand.
Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_GetAllFilesPage100(benchmark::State& state) {
    auto& c = corpus();
    lumora::files::FileListFilter filter;
    filter.view_unfiltered = true;  // the view's filter is empty, as at start-up
    // Argument 1 narrows the list from 100,000 rows to the 200 of this folder; both cases ask for
    // the first 100.
    if (state.range(0) == 1) filter.folder = "/home/u/Documentos/carpeta042";
    for (auto _ : state) {
        auto page = lumora::files::list_visible_files(*c.pool, filter, 100, 0);
        if (!page) state.SkipWithError(page.error().message().c_str());
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(state.range(0) == 1 ? "folder filter" : "no filter");
}
BENCHMARK(BM_GetAllFilesPage100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetFilesCountFiltered(benchmark::State& state) {
    auto& c = corpus();
    lumora::files::FileListFilter filter;
    filter.view_unfiltered = true;
    // The cases exclude each other: 0 counts everything, 1 one folder, 2 one embedding status
    // across all folders.
    if (state.range(0) == 1) filter.folder = "/home/u/Documentos/carpeta042";
    if (state.range(0) == 2) filter.embedding_status = "indexed";
    for (auto _ : state) {
        auto n = lumora::files::count_visible_files(*c.pool, filter);
        if (!n) state.SkipWithError(n.error().message().c_str());
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(state.range(0) == 0 ? "no filter" : state.range(0) == 1 ? "folder filter" : "indexed");
}
BENCHMARK(BM_GetFilesCountFiltered)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ThumbnailJpeg4000x3000(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state) {
        // The picture has a ratio of 4 to 3, so a fit that keeps the proportions is 800 × 600, a
        // reduction by 5.
        auto url = lumora::files::generate_preview_thumbnail(c.jpeg, 800);
        if (!url) state.SkipWithError(url.error().message().c_str());
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ThumbnailJpeg4000x3000)->Unit(benchmark::kMillisecond);

void BM_ThumbnailPdfFirstPage(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state) {
        // The page is taller than wide, 595 by 842, so here the height is the side that limits the
        // fit.
        auto url = lumora::files::generate_preview_thumbnail(c.pdf, 800);
        if (!url) state.SkipWithError(url.error().message().c_str());
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ThumbnailPdfFirstPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Stays alive until the benchmarks have returned, and is in place before corpus() first runs.
    BenchDataDir data("lumora-files-bench-data");
    return run_registered_benchmarks(argc, argv);
}
