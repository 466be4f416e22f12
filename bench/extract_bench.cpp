// Text extraction figures on a generated corpus of 1,000 mixed files (PDF, Word, PowerPoint, workbooks, text
// formats): files per second on every core through the helper process, as the program runs it; the same PDFs
// through poppler's own `pdftotext` side by side; and token counting in tokens per second per core next to a
// byte-pair reference (same rank table and pre-tokeniser, the published encoder's merge loop over a standard
// hash map) and next to an established encoder, js-tiktoken under Node with its own ranks (bench/bpe_reference.mjs).
// Also the helper's CPU time on a PDF of 4,000 pages that all draw one heavy 200 KB content stream, next to the same
// file padded with 33 MB of random bytes that no page refers to: its reading time follows the bytes its pages use,
// so the padded file costs the same.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "extract/extract_text.h"
#include "extract/isolated_extraction.h"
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

// One generated PDF of `pages` pages of prose (a few MB), made once beside the corpus with the same generator.
fs::path large_pdf(int pages) {
    auto bin = fs::read_symlink("/proc/self/exe").parent_path();
    auto file = bin.parent_path() / "extract-large" / fmt::format("large-{}.pdf", pages);
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        const auto partial = file.string() + ".partial";
        auto command = fmt::format(
            "/usr/bin/python3 -c 'import random, sys; import reportlab.rl_config as c; c.invariant = 1; "
            "sys.path.insert(0, sys.argv[1]); import generate; generate.write_pdf(sys.argv[2], random.Random(5), "
            "pages=int(sys.argv[3]))' '{}' '{}' {}",
            (bin.parent_path() / "test-data" / "extract").string(), partial, pages);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "large PDF generation failed: %s\n", command.c_str());
            std::exit(1);
        }
        fs::rename(partial, file);
    }
    return file;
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

// js-tiktoken in a Node child that stays up for the whole comparison (bench/bpe_reference.mjs): it loads its ranks
// and the text once, then encodes the text each time it is asked and reports its own time, so only the encoding is
// compared.
class NodeEncoder {
public:
    static std::optional<NodeEncoder> start(const fs::path& text_file) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0) return std::nullopt;
        if (pipe(from_child) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const std::string script = std::string(LUMORA_SOURCE_DIR) + "/bench/bpe_reference.mjs";
        const std::string ui = std::string(LUMORA_SOURCE_DIR) + "/ui";
        const std::string text = text_file.string();
        char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(ui.c_str()),
                        const_cast<char*>(text.c_str()), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        if (spawned != 0) {
            close(to_child[1]);
            close(from_child[0]);
            return std::nullopt;
        }
        NodeEncoder encoder(pid, fdopen(to_child[1], "w"), fdopen(from_child[0], "r"));
        if (encoder.line() != "ready") return std::nullopt;
        return encoder;
    }

    NodeEncoder(NodeEncoder&& other) noexcept
        : pid_(std::exchange(other.pid_, 0)), in_(std::exchange(other.in_, nullptr)),
          out_(std::exchange(other.out_, nullptr)) {}
    NodeEncoder(const NodeEncoder&) = delete;
    NodeEncoder& operator=(const NodeEncoder&) = delete;
    NodeEncoder& operator=(NodeEncoder&&) = delete;
    ~NodeEncoder() {
        if (in_ != nullptr) std::fclose(in_);  // end of input ends the child
        if (out_ != nullptr) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // Tokens and seconds of one encoding of the whole text; nullopt when the child failed.
    std::optional<std::pair<std::uint64_t, double>> encode() {
        std::fputs("go\n", in_);
        std::fflush(in_);
        unsigned long long tokens = 0;
        double seconds = 0;
        if (std::sscanf(line().c_str(), "%llu %lf", &tokens, &seconds) != 2) return std::nullopt;
        return std::pair{static_cast<std::uint64_t>(tokens), seconds};
    }

private:
    NodeEncoder(pid_t pid, std::FILE* in, std::FILE* out) : pid_(pid), in_(in), out_(out) {}

    std::string line() {
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
        return text;
    }

    pid_t pid_;
    std::FILE* in_;
    std::FILE* out_;
};

// The reference byte-pair encoding, as the published encoder's own loop does it: a whole piece that is a token is
// one lookup; otherwise every boundary keeps the rank of the pair starting there, and each step joins the lowest
// pair and looks up only its two neighbours again. A standard hash map holds the ranks.
struct ReferenceBpe {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ranks;

    std::uint32_t rank_of(std::string_view bytes) const {
        auto it = ranks.find(bytes);
        return it == ranks.end() ? UINT32_MAX : it->second;
    }

    std::uint64_t count_piece(std::string_view piece) const {
        if (piece.size() == 1 || rank_of(piece) != UINT32_MAX) return 1;
        struct Part {
            std::size_t start;
            std::uint32_t rank;
        };
        std::vector<Part> parts;
        parts.reserve(piece.size() + 1);
        for (std::size_t i = 0; i <= piece.size(); ++i) parts.push_back({i, UINT32_MAX});
        auto pair_rank = [&](std::size_t i) {
            if (i + 2 >= parts.size()) return UINT32_MAX;
            return rank_of(piece.substr(parts[i].start, parts[i + 2].start - parts[i].start));
        };
        for (std::size_t i = 0; i + 2 < parts.size(); ++i) parts[i].rank = pair_rank(i);
        for (;;) {
            std::uint32_t best = UINT32_MAX;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                if (parts[i].rank < best) {
                    best = parts[i].rank;
                    at = i;
                }
            }
            if (best == UINT32_MAX) break;
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            parts[at].rank = pair_rank(at);
            if (at > 0) parts[at - 1].rank = pair_rank(at - 1);
        }
        return parts.size() - 1;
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

// A PDF of `pages` pages that all draw one content stream of about `stream_bytes` bytes of short line segments, and,
// with `padding`, an object of that many random bytes that nothing refers to.
std::string shared_stream_pdf(std::size_t pages, std::size_t stream_bytes, std::size_t padding) {
    std::string stream = "BT /F1 12 Tf 72 720 Td (Pagina compartida) Tj ET\n";
    for (std::size_t i = 0; stream.size() < stream_bytes; ++i)
        stream += fmt::format("{} {} m {} {} l S\n", i % 600, i * 7 % 800, i * 3 % 600, i * 11 % 800);
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + i);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream)};
    for (std::size_t i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents 4 0 R >>");
    if (padding > 0) {
        std::mt19937_64 rng(9);
        std::string bytes(padding, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(rng());
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", bytes.size(), bytes));
    }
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

struct HelperRun {
    double cpu_s = 0;
    bool stopped = false;  // the read ended at its time limit with the pages read so far
};

// One extraction of `pdf` by a fresh helper process with the program's limits and no token budget.
std::optional<HelperRun> helper_cpu(const fs::path& pdf, const fs::path& work) {
    const auto request = work / "request.txt";
    const auto answer = work / "answer.txt";
    {
        FILE* file = std::fopen(request.c_str(), "w");
        if (!file) return std::nullopt;
        std::fputs((helper_request(IsolatedFormat::Pdf, pdf, 0, ExtractionLimits{}) + "\n").c_str(), file);
        std::fclose(file);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, request.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto helper = fs::read_symlink("/proc/self/exe").parent_path() / "lumora-extract-helper";
    std::string serve = "--serve";
    char* argv[] = {const_cast<char*>(helper.c_str()), serve.data(), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return std::nullopt;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    HelperRun run;
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    FILE* file = std::fopen(answer.c_str(), "r");
    if (!file) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    run.stopped = text.find("Lectura detenida") != std::string::npos;
    return run;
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

    // One large PDF, where the start of a process no longer dominates: ours and pdftotext alternate in pairs.
    {
        const auto pdf = large_pdf(3000);
        constexpr int kPairs = 7;
        std::vector<double> ratios, ours_s, theirs_s;
        for (int pair = 0; pair < kPairs; ++pair) {
            auto start = Clock::now();
            const bool ours_ok = static_cast<bool>(extract_text(pdf, 0, isolated));
            const double ours = seconds_since(start);
            start = Clock::now();
            const bool theirs_ok = run_pdftotext(pdf);
            const double theirs = seconds_since(start);
            if (!ours_ok || !theirs_ok) {
                std::fprintf(stderr, "large PDF: extraction failed (ours %d, pdftotext %d)\n", ours_ok, theirs_ok);
                return 1;
            }
            ratios.push_back(ours / theirs);
            ours_s.push_back(ours);
            theirs_s.push_back(theirs);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        fmt::print("PDF, one file of {:.1f} MB, {} alternating pairs: ours {:.2f} s, pdftotext {:.2f} s: {:.2f}x its "
                   "time (median; {:.2f}–{:.2f})\n",
                   static_cast<double>(fs::file_size(pdf)) / 1e6, kPairs, median(ours_s), median(theirs_s),
                   median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                   *std::max_element(ratios.begin(), ratios.end()));
    }

    // The same 4,000-page PDF without and with 33 MB of unreferenced padding, alternating in pairs.
    {
        const auto work = corpus_dir().parent_path() / "extract-padded";
        fs::create_directories(work);
        const auto plain = work / "shared.pdf";
        const auto padded = work / "shared-padded.pdf";
        for (const auto& [file, padding] : {std::pair{plain, std::size_t{0}}, std::pair{padded, std::size_t{33} << 20}}) {
            if (fs::exists(file)) continue;
            const auto pdf = shared_stream_pdf(4000, 200 << 10, padding);
            FILE* out = std::fopen(file.c_str(), "wb");
            if (!out || std::fwrite(pdf.data(), 1, pdf.size(), out) != pdf.size()) return 1;
            std::fclose(out);
        }
        constexpr int kPairs = 3;
        std::vector<double> plain_s, padded_s;
        bool plain_stopped = true, padded_stopped = true;
        for (int pair = 0; pair < kPairs; ++pair) {
            for (int side = 0; side < 2; ++side) {
                const bool padded_side = (side == 0) == (pair % 2 == 0);
                auto run = helper_cpu(padded_side ? padded : plain, work);
                if (!run) {
                    std::fprintf(stderr, "padded PDF: the helper failed\n");
                    return 1;
                }
                (padded_side ? padded_s : plain_s).push_back(run->cpu_s);
                (padded_side ? padded_stopped : plain_stopped) &= run->stopped;
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        fmt::print("PDF of 4000 pages drawing one 200 KB stream, helper CPU (median of {}): {:.1f} MB file {:.2f} s{}, "
                   "padded to {:.1f} MB {:.2f} s{}\n",
                   kPairs, static_cast<double>(fs::file_size(plain)) / 1e6, median(plain_s),
                   plain_stopped ? " (stopped at its time)" : "", static_cast<double>(fs::file_size(padded)) / 1e6,
                   median(padded_s), padded_stopped ? " (stopped at its time)" : "");
    }

    // Token counting on one core.
    auto encoder = *shared_encoder();
    auto text = sample_text(4 << 20);
    auto start = Clock::now();
    auto tokens = encoder->count(text);
    auto count_time = seconds_since(start);
    fmt::print("tokens: {} tokens in {:.2f} s = {:.2f} M tokens/s/core ({:.1f} MB/s)\n", tokens, count_time,
               static_cast<double>(tokens) / count_time / 1e6, static_cast<double>(text.size()) / count_time / 1e6);

    // The reference on a slice: same pieces, same ranks, its own merging.
    ReferenceBpe reference;
    {
        // The reference's rank table: every ordinary token's bytes, decoded back from its rank.
        for (std::uint32_t rank = 0; rank < 100256; ++rank) {
            auto bytes = encoder->decode({rank});
            if (!bytes.empty()) reference.ranks.emplace(bytes, rank);
        }
    }
    // Both sides pre-tokenise the same way; they alternate in pairs so that load drift moves both alike.
    auto slice = text.substr(0, 1 << 20);
    constexpr int kPairs = 7;
    std::vector<double> ratios, reference_rates, our_rates;
    std::uint64_t reference_tokens = 0, our_tokens = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        start = Clock::now();
        reference_tokens = 0;
        for (auto piece : encoder->pre_tokenize(slice)) reference_tokens += reference.count_piece(piece);
        const double reference_time = seconds_since(start);
        start = Clock::now();
        our_tokens = encoder->count(slice);
        const double our_time = seconds_since(start);
        ratios.push_back(reference_time / our_time);
        reference_rates.push_back(static_cast<double>(reference_tokens) / reference_time / 1e6);
        our_rates.push_back(static_cast<double>(our_tokens) / our_time / 1e6);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    fmt::print("tokens, byte-pair reference on 1 MiB, {} alternating pairs: reference {} tokens at {:.2f} M tokens/s, "
               "ours {} tokens at {:.2f} M tokens/s; ours {:.2f}x faster (median; {:.2f}–{:.2f})\n",
               kPairs, reference_tokens, median(reference_rates), our_tokens, median(our_rates), median(ratios),
               *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

    // The established encoder on the same slice, alternating with ours.
    const auto slice_file = corpus_dir().parent_path() / "token-slice.txt";
    {
        std::FILE* out = std::fopen(slice_file.c_str(), "wb");
        if (out == nullptr || std::fwrite(slice.data(), 1, slice.size(), out) != slice.size()) {
            std::fprintf(stderr, "could not write %s\n", slice_file.c_str());
            return 1;
        }
        std::fclose(out);
    }
    auto node = NodeEncoder::start(slice_file);
    if (!node) {
        std::fprintf(stderr, "js-tiktoken did not start under Node (node on PATH, ui/node_modules installed?)\n");
        return 1;
    }
    std::vector<double> node_ratios, node_rates;
    our_rates.clear();
    std::uint64_t node_tokens = 0;
    for (int pair = 0; pair < kPairs + 2; ++pair) {
        const auto theirs = node->encode();
        if (!theirs) {
            std::fprintf(stderr, "js-tiktoken stopped answering\n");
            return 1;
        }
        start = Clock::now();
        our_tokens = encoder->count(slice);
        const double our_time = seconds_since(start);
        // The first two rounds warm up Node's compiler; they are not counted.
        if (pair < 2) continue;
        node_tokens = theirs->first;
        node_ratios.push_back(theirs->second / our_time);
        node_rates.push_back(static_cast<double>(node_tokens) / theirs->second / 1e6);
        our_rates.push_back(static_cast<double>(our_tokens) / our_time / 1e6);
    }
    fmt::print("tokens, js-tiktoken {} (Node) on 1 MiB, {} alternating pairs: js-tiktoken {} tokens at {:.2f} M tokens/s, "
               "ours {} tokens at {:.2f} M tokens/s; ours {:.2f}x faster (median; {:.2f}–{:.2f}){}\n",
               "cl100k_base", kPairs, node_tokens, median(node_rates), our_tokens, median(our_rates),
               median(node_ratios), *std::min_element(node_ratios.begin(), node_ratios.end()),
               *std::max_element(node_ratios.begin(), node_ratios.end()),
               node_tokens == our_tokens ? "" : " (the counts differ)");
    return failures.load() == 0 ? 0 : 1;
}
