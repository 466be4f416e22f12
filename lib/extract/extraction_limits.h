// Bounds on what one extraction may read and build, so that a huge or hostile file costs a bounded amount of
// memory and time. Every limit has a generous default; tests pass small ones.
//
// Thread-safety: plain values.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumora::extract {

struct ExtractionLimits {
    std::uint64_t max_text_bytes = 64ull << 20;         // plain text, CSV, JSON, XML, YAML, HTML files
    std::uint64_t max_package_bytes = 256ull << 20;     // .docx, .pptx, .xlsx, .xls files
    std::uint64_t max_pdf_bytes = 512ull << 20;         // .pdf files
    std::uint64_t max_pdf_page_stream_bytes = 64ull << 20;  // what one PDF page's streams inflate to
    std::uint64_t max_zip_entries = 20'000;             // entries of one Office package
    std::uint64_t max_entry_bytes = 256ull << 20;       // uncompressed size of one package entry
    std::uint64_t max_total_uncompressed = 1ull << 30;  // all entries of one package (streams of one PDF) together
    std::uint64_t max_compression_ratio = 200;          // uncompressed / compressed of an entry above 1 MiB
    std::uint32_t max_nesting_depth = 256;              // JSON, YAML and XML nesting
    std::uint64_t max_spreadsheet_cells = 5'000'000;    // cells read from one workbook
    std::uint64_t max_line_bytes = 64ull << 10;         // one written table row (CSV); longer cells are cut
    // The helper process that runs the parsers: a desktop-sized address space, CPU seconds per file, and a
    // wall-clock ceiling per file (a busy machine stretches wall time, not CPU time).
    std::uint64_t helper_address_space = 512ull << 20;
    std::uint64_t helper_cpu_seconds = 10;
    std::chrono::milliseconds time_budget{60'000};
    // What a reader that reports its pages (PDF) is given on top, per page it will read: CPU time and wall time.
    std::chrono::milliseconds helper_cpu_per_page{25};
    std::chrono::milliseconds time_per_page{50};
    // Pages are given that time only as far as the bytes they are drawn from go (the stored streams of their
    // contents and resources, each counted once), one page per this many bytes: the page count is the file's own
    // claim, thousands of pages drawn from one shared content stream cost a small file seconds of work each, and
    // the file's size is whatever padding makes it. A real long manual is given enough (2,415 pages in 6.5 MB:
    // time for 797, and it needs about half of that).
    std::uint64_t bytes_per_paced_page = 8ull << 10;
    // How long the program still waits, past the budget, for a helper that stops and answers with its text so far.
    std::chrono::milliseconds stop_grace{10'000};
};

}  // namespace lumora::extract
