// Text extraction figures on a generated corpus of 1,000 mixed files (PDF, Word, PowerPoint, workbooks, text
// formats): files per second on every core through the helper process, as the program runs it; the same PDFs
// through poppler's own `pdftotext` side by side; and token counting in tokens per second per core next to a
// plain byte-pair reference (same rank table and pre-tokeniser, textbook merge loop).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "extract/extract_text.h"
#include "extract/token_counter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumora::extract;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path corpus_dir() {
    auto bin = fs::read_symlink("/proc/self/exe").parent_path();
    auto dir = bin.parent_path() / "extract-corpus";
    if (!fs::exists(dir / "f0999.txt")) {
        fs::remove_all(dir);
        auto command = fmt::format("/usr/bin/python3 '{}' '{}' --corpus 1000",
                                   (bin.parent_path() / "test-data" / "extract" / "generate.py").string(), dir.string());
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "corpus generation failed: %s\n", command.c_str());
            std::exit(1);
        }
    }
    return dir;
}

// Runs `work(i)` for i in [0, n) on `threads` threads; returns the wall time in seconds.
template <class Work>
double run_parallel(std::size_t n, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
        });
    for (auto& thread : pool) thread.join();
    return seconds_since(start);
}

bool run_pdftotext(const fs::path& pdf) {
    const std::string path = pdf.string();
    char* argv[] = {const_cast<char*>("pdftotext"), const_cast<char*>("-q"), const_cast<char*>(path.c_str()),
                    const_cast<char*>("/dev/null"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/pdftotext", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The textbook byte-pair encoding: the same pieces, then repeated scans for the lowest-ranked adjacent pair.
struct ReferenceBpe {
    std::map<std::string, std::uint32_t> ranks;

    std::uint64_t count_piece(const std::string& piece) const {
        std::vector<std::string> parts;
        for (char c : piece) parts.emplace_back(1, c);
        for (;;) {
            std::uint32_t best = UINT32_MAX;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                auto it = ranks.find(parts[i] + parts[i + 1]);
                if (it != ranks.end() && it->second < best) {
                    best = it->second;
                    at = i;
                }
            }
            if (best == UINT32_MAX) break;
            parts[at] += parts[at + 1];
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        return parts.size();
    }
};

std::string sample_text(std::size_t bytes) {
    static const char* words[] = {"el",      "informe", "anual",    "de",      "ventas",  "muestra", "un",
                                  "aumento", "del",     "12,5 %",   "respecto", "al",      "año",     "anterior.",
                                  "The",     "quarterly", "report", "shows",   "growth;", "see",     "table 3",
                                  "código:", "x = f(y) + 2;", "\n", "Señor", "Núñez", "—", "“citas”", "2024-03-05"};
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < bytes) {
        text += words[rng() % (sizeof words / sizeof *words)];
        text += ' ';
    }
    return text;
}

}  // namespace

int main() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto dir = corpus_dir();
    std::vector<fs::path> files, pdfs;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        if (file.extension() == ".pdf") pdfs.push_back(file);
    (void)shared_encoder();  // loaded once, before timing

    std::atomic<std::size_t> failures{0};
    ExtractionSettings isolated;
    auto all_time = run_parallel(files.size(), cores, [&](std::size_t i) {
        if (!extract_text(files[i], 30000, isolated)) ++failures;
    });
    fmt::print("extraction, helper process per file: {} files on {} threads in {:.2f} s = {:.0f} files/s ({} failed)\n",
               files.size(), cores, all_time, static_cast<double>(files.size()) / all_time, failures.load());

    ExtractionSettings in_process;
    in_process.containment = Containment::InProcess;
    auto in_process_time = run_parallel(files.size(), cores, [&](std::size_t i) {
        (void)extract_text(files[i], 30000, in_process);
    });
    fmt::print("extraction, in process:              {} files on {} threads in {:.2f} s = {:.0f} files/s\n",
               files.size(), cores, in_process_time, static_cast<double>(files.size()) / in_process_time);

    auto ours_pdf = run_parallel(pdfs.size(), cores, [&](std::size_t i) { (void)extract_text(pdfs[i], 0, isolated); });
    auto reference_pdf = run_parallel(pdfs.size(), cores, [&](std::size_t i) { (void)run_pdftotext(pdfs[i]); });
    fmt::print("PDF: {} files, ours (helper process, Markdown, tokens) {:.2f} s, pdftotext {:.2f} s: {:.2f}x its time\n",
               pdfs.size(), ours_pdf, reference_pdf, ours_pdf / reference_pdf);

    // Token counting on one core.
    auto encoder = *shared_encoder();
    auto text = sample_text(4 << 20);
    auto start = Clock::now();
    auto tokens = encoder->count(text);
    auto count_time = seconds_since(start);
    fmt::print("tokens: {} tokens in {:.2f} s = {:.2f} M tokens/s/core ({:.1f} MB/s)\n", tokens, count_time,
               static_cast<double>(tokens) / count_time / 1e6, static_cast<double>(text.size()) / count_time / 1e6);

    // The reference on a slice (it is slow): same pieces, same ranks, naive merging.
    ReferenceBpe reference;
    {
        // The reference's rank table: every ordinary token's bytes, decoded back from its rank.
        for (std::uint32_t rank = 0; rank < 100256; ++rank) {
            auto bytes = encoder->decode({rank});
            if (!bytes.empty()) reference.ranks.emplace(bytes, rank);
        }
    }
    auto slice = text.substr(0, 256 << 10);
    auto pieces = encoder->pre_tokenize(slice);
    start = Clock::now();
    std::uint64_t reference_tokens = 0;
    for (auto piece : pieces) reference_tokens += reference.count_piece(std::string(piece));
    auto reference_time = seconds_since(start);
    start = Clock::now();
    auto ours_slice = encoder->count(slice);
    auto ours_slice_time = seconds_since(start);
    fmt::print("tokens, plain byte-pair reference on 256 KiB: {} tokens in {:.3f} s = {:.2f} M tokens/s; ours {} tokens "
               "in {:.3f} s ({:.1f}x faster)\n",
               reference_tokens, reference_time, static_cast<double>(reference_tokens) / reference_time / 1e6,
               ours_slice, ours_slice_time, reference_time / ours_slice_time);
    return failures.load() == 0 ? 0 : 1;
}
