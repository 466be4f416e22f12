// A mutation fuzzer for the extractors: extract_fuzz <target> <seconds> <seed folder> <crash folder>.
//
// Targets: pdf, docx, pptx, xlsx, xlsb, csv, html, xml (XML and YAML). Each execution mutates a seed of the target's
// format (bit flips, byte runs, inserts, deletes, splices, format tokens; for Office packages also the inner XML
// part re-zipped), writes it to a file in /dev/shm and extracts it in this process. A child process runs the
// loop; when it dies (a crash or a sanitizer report), the parent saves the input it was working on (kept in
// shared memory) to the crash folder and starts a new child. Prints executions and crashes at the end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extract/extract_text.h"
#include "extract/extraction_log.h"

namespace {

using namespace lumora::extract;
namespace fs = std::filesystem;

constexpr std::size_t max_input = 1 << 20;

struct Shared {
    std::uint64_t executions;
    std::uint64_t size;
    char input[max_input];
};

struct Target {
    std::string extension;
    std::vector<std::string> tokens;
    std::string inner_part;  // Office: the XML part mutated inside the package
};

const std::map<std::string, Target> targets = {
    {"pdf", {".pdf", {"obj", "endobj", "stream", "endstream", "xref", "trailer", "/Length", "<<", ">>", "[", "]", "(",
                      ")", "/Type /Page", "/Kids", "startxref", "/Filter /FlateDecode", "BT", "ET", "Tj", "\xFE\xFF"},
             ""}},
    {"docx", {".docx", {"<w:p>", "</w:p>", "<w:t>", "</w:t>", "<w:tbl>", "</w:tbl>", "<w:tc>", "</w:tc>",
                        "<w:br w:type=\"page\"/>", "<w:pageBreakBefore/>", "<w:lastRenderedPageBreak/>", "<w:drawing>",
                        "&amp;", "<![CDATA[", "<!DOCTYPE x [<!ENTITY a \"b\">]>"},
              "word/document.xml"}},
    {"pptx", {".pptx", {"<a:p>", "</a:p>", "<a:t>", "</a:t>", "<a:br/>", "<a:tbl>", "<a:tr>", "<a:tc>", "</a:tc>",
                        "<p:sldId r:id=\"rId1\"/>", "&lt;"},
              "ppt/slides/slide1.xml"}},
    {"xlsx", {".xlsx", {"<row r=\"1048576\">", "<c r=\"XFD1\" t=\"s\">", "<v>", "</v>", "t=\"b\"", "t=\"e\"", "s=\"1\"",
                        "<v>#DIV/0!</v>", "<v>9e999</v>", "<v>-1</v>"},
              "xl/worksheets/sheet1.xml"}},
    {"xlsb", {".xlsb", {"\x07\x08", "\x02\x04", "\x91\x01\x00", "\x9C\x01", "\xFF\xFF\xFF\xFF", "\x13", "\xFF\xFF\xFF\x7F"},
              "xl/worksheets/sheet1.bin"}},
    {"csv", {".csv", {"\"", ",", "\n", "\r\n", "\"\"", "|", "\xC3\xB1", "\xFF"}, ""}},
    {"html", {".html", {"<table>", "<tr>", "<td>", "<ol>", "<li>", "<a href=\"", "<pre>", "<script>", "<b>", "<p>",
                        "</div>", "<!--", "&nbsp;", "<h1>"},
              ""}},
    {"xml", {".xml", {"<a>", "</a>", "<b x=\"1\"/>", "<![CDATA[", "]]>", "&amp;", "&#x1F600;", "<!DOCTYPE",
                      "<!ENTITY e \"&e;&e;\">", ": ", "- ", "&a", "*a", "---\n", "[", "{"},
             ""}},
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The part of a package, or empty.
std::string zip_part(const std::string& package, const std::string& part) {
    zip_error_t error;
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        return {};
    }
    std::string out;
    if (zip_file_t* file = zip_fopen(archive, part.c_str(), 0)) {
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0 && out.size() < max_input) out.append(buffer, n);
        zip_fclose(file);
    }
    zip_discard(archive);
    return out;
}

// `package` with `part` replaced by `content` (stored, so writing is cheap), into `path`.
void write_with_part(const fs::path& path, const std::string& package, const std::string& part,
                     const std::string& content) {
    write_file(path, package);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    if (!archive) return;
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    auto index = zip_file_add(archive, part.c_str(), source, ZIP_FL_OVERWRITE);
    if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_close(archive);
}

class Mutator {
public:
    Mutator(const Target& target, std::uint64_t seed) : target_(target), rng_(seed) {}

    std::string mutate(std::string data, const std::vector<std::string>& seeds) {
        int rounds = 1 + static_cast<int>(rng_() % 4);
        for (int i = 0; i < rounds; ++i) once(data, seeds);
        if (data.size() > max_input) data.resize(max_input);
        return data;
    }

private:
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

    void once(std::string& data, const std::vector<std::string>& seeds) {
        switch (rng_() % 8) {
            case 0:
                if (!data.empty()) data[pick(data.size())] ^= static_cast<char>(1u << (rng_() % 8));
                break;
            case 1:
                if (!data.empty()) data[pick(data.size())] = static_cast<char>(rng_());
                break;
            case 2: {
                std::string bytes(1 + pick(8), '\0');
                for (auto& b : bytes) b = static_cast<char>(rng_());
                data.insert(pick(data.size() + 1), bytes);
                break;
            }
            case 3:
                if (!data.empty()) {
                    auto at = pick(data.size());
                    data.erase(at, 1 + pick(std::min<std::size_t>(64, data.size() - at)));
                }
                break;
            case 4:
                if (!data.empty()) {
                    auto at = pick(data.size());
                    auto length = 1 + pick(std::min<std::size_t>(256, data.size() - at));
                    data.insert(pick(data.size() + 1), data.substr(at, length));
                }
                break;
            case 5:
            case 6:
                data.insert(pick(data.size() + 1), target_.tokens[pick(target_.tokens.size())]);
                break;
            case 7: {
                const auto& other = seeds[pick(seeds.size())];
                if (!other.empty() && !data.empty()) {
                    auto cut = pick(data.size());
                    data = data.substr(0, cut) + other.substr(pick(other.size()));
                }
                break;
            }
        }
    }

    const Target& target_;
    std::mt19937_64 rng_;
};

// The child's loop until `deadline`: the shared region holds the input being extracted.
struct Seeds {
    std::vector<std::string> bytes;
    std::vector<std::string> extensions;  // the file extension each seed is extracted under
};

void fuzz_loop(const Target& target, const Seeds& all, std::chrono::steady_clock::time_point deadline, Shared* shared,
               std::uint64_t seed) {
    const auto& seeds = all.bytes;
    Mutator mutator(target, seed);
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ull);
    const fs::path stem = fs::path("/dev/shm") / ("lumora-fuzz-" + std::to_string(::getpid()));
    // In process, as the helper itself runs them; YAML goes through the helper as in the program, since its
    // parser is known to hang on some inputs and only the helper's time budget bounds that.
    ExtractionSettings settings;
    settings.containment = Containment::InProcess;
    settings.limits.max_text_bytes = max_input * 2;
    ExtractionSettings contained = settings;
    contained.containment = Containment::HelperProcess;
    contained.limits.time_budget = std::chrono::seconds(2);
    // Log lines are kept in memory and dropped: the session log is no place for a fuzzer's millions of lines.
    std::vector<LogLine> log_lines;
    capture_extraction_log(&log_lines);
    std::uint64_t n = 0;
    while ((n & 15) != 0 || std::chrono::steady_clock::now() < deadline) {
        const auto which = rng() % seeds.size();
        const auto& base = seeds[which];
        const fs::path file = stem.string() + all.extensions[which];
        std::string input;
        if (!target.inner_part.empty() && rng() % 2 == 0) {
            auto part = zip_part(base, target.inner_part);
            auto mutated = mutator.mutate(part, {part});
            std::memcpy(shared->input, mutated.data(), mutated.size());
            shared->size = mutated.size();
            write_with_part(file, base, target.inner_part, mutated);
        } else {
            input = mutator.mutate(base, seeds);
            std::memcpy(shared->input, input.data(), input.size());
            shared->size = input.size();
            write_file(file, input);
        }
        // The tokens of every text are counted too, so the encoder is exercised on every output.
        const bool yaml = all.extensions[which] == ".yaml";
        (void)extract_text(file, (rng() % 4 == 0) ? 50 : 0, yaml ? contained : settings);
        shared->executions = ++n;
        fs::remove(file);
        log_lines.clear();
    }
}

// A binary workbook record: one or two 7-bit type bytes, a 7-bit varint size, the body.
std::string xlsb_record(std::uint32_t type, const std::string& body) {
    std::string out;
    if (type < 0x80) out += static_cast<char>(type);
    else out += {static_cast<char>((type & 0x7F) | 0x80), static_cast<char>(type >> 7)};
    for (auto size = body.size();;) {
        const auto byte = static_cast<char>(size & 0x7F);
        size >>= 7;
        out += size ? static_cast<char>(byte | 0x80) : byte;
        if (!size) break;
    }
    return out + body;
}

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string wide(std::string_view ascii) {
    std::string out = le32(static_cast<std::uint32_t>(ascii.size()));
    for (char c : ascii) out += {c, '\0'};
    return out;
}

// A small binary workbook: two sheets, shared strings and every cell kind.
std::string xlsb_seed() {
    const std::string workbook = xlsb_record(0x9C, le32(0) + le32(1) + wide("rId1") + wide("Datos")) +
                                 xlsb_record(0x9C, le32(0) + le32(2) + wide("rId2") + wide("Otra"));
    const std::string strings = xlsb_record(0x9F, le32(2) + le32(2)) + xlsb_record(0x13, std::string(1, '\0') + wide("a|b")) +
                                xlsb_record(0x13, std::string(1, '\0') + wide("x"));
    auto cell = [](std::uint32_t col) { return le32(col) + le32(0); };
    const std::string sheet =
        xlsb_record(0x91, "") + xlsb_record(0x00, le32(0) + std::string(13, '\0')) + xlsb_record(0x07, cell(0) + le32(1)) +
        xlsb_record(0x06, cell(1) + wide("inline")) + xlsb_record(0x02, cell(2) + le32(3u << 2 | 2)) +
        xlsb_record(0x00, le32(1) + std::string(13, '\0')) + xlsb_record(0x05, cell(0) + std::string("\0\0\0\0\0\0\x04\x40")) +
        xlsb_record(0x04, cell(1) + "\x01") + xlsb_record(0x03, cell(2) + "\x07") +
        xlsb_record(0x08, cell(3) + wide("calc") + std::string(10, '\0')) + xlsb_record(0x92, "");
    const std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.bin\"/></Relationships>";
    const fs::path file = fs::path("/dev/shm") / fmt::format("xlsb-seed-{}.xlsb", ::getpid());
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return {};
    const std::pair<const char*, const std::string*> parts[] = {{"xl/workbook.bin", &workbook},
                                                                {"xl/sharedStrings.bin", &strings},
                                                                {"xl/_rels/workbook.bin.rels", &rels},
                                                                {"xl/worksheets/sheet1.bin", &sheet},
                                                                {"xl/worksheets/sheet2.bin", &sheet}};
    for (const auto& [name, bytes] : parts)
        zip_file_add(archive, name, zip_source_buffer(archive, bytes->data(), bytes->size(), 0), ZIP_FL_OVERWRITE);
    zip_close(archive);
    auto bytes = read_file(file);
    fs::remove(file);
    return bytes;
}

void add_builtin_seeds(const std::string& name, Seeds& seeds) {
    auto add = [&](std::string bytes, std::string extension) {
        seeds.bytes.push_back(std::move(bytes));
        seeds.extensions.push_back(std::move(extension));
    };
    if (name == "xlsb") {
        add(xlsb_seed(), ".xlsb");
    } else if (name == "csv") {
        add("a,b,c\n1,\"x,y\",3\n\"multi\nline\",\"q\"\"q\",\n", ".csv");
        add("\"unterminated,\n1,2", ".csv");
    } else if (name == "html") {
        add("<html><head><title>t</title></head><body><h1>x</h1><p>a <b>b</b></p><ol><li>1</li></ol>"
            "<table><tr><td>1</td></tr></table><a href=\"/x\">l</a><pre>p\nq</pre></body></html>",
            ".html");
    } else if (name == "xml") {
        add("<?xml version=\"1.0\"?><r xmlns:x=\"u\"><x:a k=\"v\">t &amp; u</x:a><b c=\"1\"/><![CDATA[d]]></r>", ".xml");
        add("a: 1\nb: [1, 2, {c: d}]\nanchor: &a {x: 1}\nref: *a\n", ".yaml");
        add("{\"a\": [1, 2.5, {\"b\": null}], \"c\": \"d\"}", ".json");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || !targets.count(argv[1])) {
        std::fprintf(stderr, "usage: extract_fuzz <pdf|docx|pptx|xlsx|xlsb|csv|html|xml> <seconds> <seeds> <crashes>\n");
        return 2;
    }
    const std::string name = argv[1];
    const auto& target = targets.at(name);
    const auto seconds = std::stoi(argv[2]);
    const fs::path seeds_dir = argv[3], crashes_dir = argv[4];
    fs::create_directories(crashes_dir);

    Seeds seeds;
    add_builtin_seeds(name, seeds);
    std::vector<std::string> extensions = {target.extension};
    if (name == "xml") extensions = {".xml", ".yaml", ".json"};
    for (const auto& entry : fs::directory_iterator(seeds_dir))
        for (const auto& extension : extensions)
            if (entry.path().extension() == extension && fs::file_size(entry.path()) <= (64u << 10) &&
                entry.path().filename().string().find("bomb") == std::string::npos) {
                seeds.bytes.push_back(read_file(entry.path()));
                seeds.extensions.push_back(extension);
            }
    if (seeds.bytes.empty()) {
        std::fprintf(stderr, "no seeds for %s in %s\n", name.c_str(), seeds_dir.c_str());
        return 2;
    }
    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t executions = 0, crashes = 0, round = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        shared->executions = 0;
        pid_t child = ::fork();
        if (child == 0) {
            fuzz_loop(target, seeds, deadline, shared, 0x5eed0000 + round * 7919 + ::getpid());
            std::_Exit(0);
        }
        // A child whose count stands still for long is stuck in one input: a hang, recorded like a crash.
        int status = 0;
        std::uint64_t last_count = 0;
        auto last_progress = std::chrono::steady_clock::now();
        bool hung = false;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (shared->executions != last_count) {
                last_count = shared->executions;
                last_progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(30)) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                hung = true;
                break;
            }
        }
        executions += shared->executions;
        ++round;
        if (hung || !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ++crashes;
            ++executions;
            auto path = crashes_dir / fmt::format("{}-crash-{}{}", name, crashes, target.extension);
            write_file(path, std::string_view(shared->input, shared->size));
            std::fprintf(stderr, "%s: %s (status %d), input saved to %s\n", name.c_str(), hung ? "hang" : "crash", status,
                         path.c_str());
        }
    }
    std::printf("%-5s executions=%llu crashes=%llu\n", name.c_str(), static_cast<unsigned long long>(executions),
                static_cast<unsigned long long>(crashes));
    return crashes == 0 ? 0 : 1;
}
