// The XLM-R tokenizer next to the reference library (Hugging Face `tokenizers`, native, under Node:
// bench/xlmr_reference.mjs) on the generated 250,000-piece vocabulary, the real one's size:
//  - the ids of 12,000 generated texts of several kinds (lower-case Latin words, Spanish with precomposed and
//    decomposed accents, CJK, Arabic and other scripts, emoji and other supplementary-plane characters, marks after
//    spaces and compatibility characters, white-space runs and controls, long words, texts past 512 tokens): the
//    number of texts whose ids differ, per kind (goal 0);
//  - tokens/s on one core over the same texts, from the CPU time each side spent, the two sides alternating (goal:
//    ours at least 1 M tokens/s); and by the wall clock.
// The reference comes from .deps/xlmr-reference (scripts/bootstrap); without it the bench says so and fails.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/text/utf8.h"
#include "embeddings/xlmr_tokenizer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts from the running program, not the working directory: the two parent_path steps drop its
// name and its folder, so /b/bench/prog reads /b/test-data/xlmr-250k-vocab. A binary placed deeper
// or higher would look elsewhere.
fs::path tokenizer_file() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "xlmr-250k-vocab" /
           "tokenizer.json";
}

// --- the texts ----------------------------------------------------------------------------------------------

class TextMaker {
public:
    // One engine feeds every draw, so a text depends on all the draws before it: adding, dropping
    // or reordering one changes that text and those after it. The same seed repeats the texts on
    // the same build; uniform_real_distribution may give other values under another standard
    // library.
    explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so 1 + below(30) is 1 to 30. n must not be 0, as the remainder would
    // divide by zero; pick therefore needs a non-empty list.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    std::string pick(const std::vector<std::string>& from) { return from[below(from.size())]; }
    // Both ends can be drawn: 0x1F3FB to 0x1F3FF calls below(5), an offset of 0 to 4. The range
    // must not take in surrogates, which UTF-8 cannot hold.
    std::string code_point(char32_t low, char32_t high) {
        return core::encode_utf8(static_cast<char32_t>(low + below(std::size_t(high - low) + 1)));
    }

    // Words of lower-case letters: pieces of the generated vocabulary are such letters, so near ties abound; some
    // words use only a few letters ("uuuuuuuuu").
    std::string lower_case() {
        std::string text;
        // Three times in ten the alphabet is one to three copies of a drawn letter plus "eu".
        // Three copies of u make "uuueu", where four draws in five give u.
        const std::string letters = chance(0.3) ? std::string(1 + below(3), char('a' + below(26))) + "eu"
                                                : "abcdefghijklmnopqrstuvwxyz";
        // The count is drawn once, when the loop starts, and then counted down. At most this makes
        // 30 words of 12 letters with 29 spaces, 389 bytes.
        for (std::size_t w = 1 + below(30); w > 0; --w) {
            if (!text.empty()) text += ' ';
            for (std::size_t c = 1 + below(12); c > 0; --c) text += letters[below(letters.size())];
        }
        return text;
    }

    // Spanish-looking prose; accents precomposed or (with `decomposed`) as a letter and a combining mark.
    std::string spanish(bool decomposed) {
        static const std::vector<std::string> syllables = {"ra", "mo", "ven", "tas", "in", "for", "me", "pre", "su",
                                                           "pues", "to", "cla", "se", "re", "u", "nion", "pa",
                                                           "dres", "cur", "so", "plan", "es", "co", "lar", "ño", "ción"};
        static const std::vector<std::pair<std::string, std::string>> accents = {
            {"á", "a\u0301"}, {"é", "e\u0301"}, {"í", "i\u0301"}, {"ó", "o\u0301"}, {"ú", "u\u0301"},
            {"ñ", "n\u0303"}, {"ü", "u\u0308"}, {"Á", "A\u0301"}, {"É", "E\u0301"}, {"Ñ", "N\u0303"}};
        std::string text = chance(0.2) ? (chance(0.5) ? "¿" : "¡") : "";
        for (std::size_t w = 1 + below(40); w > 0; --w) {
            // An opening "¿" or "¡" is two bytes in UTF-8, so a text of that size gets no space
            // and the mark stands right against the first word.
            if (text.size() > 2) text += ' ';
            std::vector<std::string> parts;
            for (std::size_t s = 1 + below(3); s > 0; --s) parts.push_back(pick(syllables));
            if (chance(0.3)) {
                const auto& [precomposed, decomposed_form] = accents[below(accents.size())];
                // The accent is a part of its own and may also go last: with two syllables
                // below(3) gives position 0, 1 or 2, and 2 is the end.
                parts.insert(parts.begin() + std::ptrdiff_t(below(parts.size() + 1)),
                             decomposed ? decomposed_form : precomposed);
            }
            std::string word;
            for (const auto& part : parts) word += part;
            // Changes the first byte alone. In the "C" locale, which main does not change, toupper
            // leaves the bytes of a letter such as "ñ" as they are, so the text stays valid UTF-8.
            // The cast is needed because toupper is undefined for most negative values.
            if (chance(0.1)) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            text += word;
            if (chance(0.1)) text += pick({",", ".", ";", ":", "?", "!"});
        }
        if (decomposed) {
            // Decomposed forms of the precomposed syllables too.
            std::string out;
            // "ñ" and "ó" are two bytes each, so a match is stepped over whole and other bytes are
            // copied singly; no match can begin inside a character. These two suffice: `syllables`
            // has no other accented letters, and the inserted accents were already decomposed.
            for (std::size_t at = 0; at < text.size();) {
                if (text.compare(at, 2, "ñ") == 0) out += "n\u0303", at += 2;
                else if (text.compare(at, 2, "ó") == 0) out += "o\u0301", at += 2;
                else out += text[at++];
            }
            text = std::move(out);
        }
        return text;
    }

    std::string scripts() {
        std::string text;
        for (std::size_t w = 1 + below(25); w > 0; --w) {
            // About three words in ten follow without a space, so different scripts can meet
            // inside one run of text.
            if (!text.empty() && chance(0.7)) text += ' ';
            std::string word;
            const std::size_t length = 1 + below(8);
            switch (below(9)) {
                case 0: for (std::size_t c = 0; c < length; ++c) word += code_point(0x4E00, 0x9FFF); break;
                case 1: for (std::size_t c = 0; c < length; ++c) word += code_point(0x3041, 0x30FF); break;
                // Complete Hangul syllables, the composed counterpart of the next case: 19 leading
                // consonants, 21 vowels and 28 endings (27 or none) make the 11,172 code points of
                // this range.
                case 2: for (std::size_t c = 0; c < length; ++c) word += code_point(0xAC00, 0xD7A3); break;
                case 3:  // Hangul as conjoining jamo
                    for (std::size_t c = 0; c < length; ++c) {
                        // Leading consonant, vowel, then perhaps a final consonant: normalization
                        // composes a syllable only from this order, and these ranges hold just the
                        // jamo that compose.
                        word += code_point(0x1100, 0x1112) + code_point(0x1161, 0x1175);
                        if (chance(0.5)) word += code_point(0x11A8, 0x11C2);
                    }
                    break;
                case 4:  // Arabic, sometimes with vowel marks
                    for (std::size_t c = 0; c < length; ++c) {
                        word += code_point(0x0627, 0x064A);
                        if (chance(0.3)) word += code_point(0x064B, 0x0652);
                    }
                    break;
                case 5: for (std::size_t c = 0; c < length; ++c) word += code_point(0x0410, 0x044F); break;
                case 6:  // Devanagari with signs and viramas
                    for (std::size_t c = 0; c < length; ++c) {
                        word += code_point(0x0915, 0x0939);
                        if (chance(0.4)) word += pick({"\u094D", "\u093E", "\u093F", "\u0947", "\u0902"});
                    }
                    break;
                case 7:
                    for (std::size_t c = 0; c < length; ++c) {
                        word += code_point(0x0E01, 0x0E2E);
                        if (chance(0.3)) word += pick({"\u0E31", "\u0E34", "\u0E35", "\u0E48", "\u0E49"});
                    }
                    break;
                default: word += pick({"，", "。", "、", "：", "！", "？", "«", "»", "—"}); break;
            }
            text += word;
        }
        return text;
    }

    std::string supplementary() {
        std::string text;
        for (std::size_t w = 1 + below(20); w > 0; --w) {
            if (!text.empty() && chance(0.6)) text += ' ';
            switch (below(7)) {
                case 0: text += code_point(0x1F300, 0x1F64F); break;
                // Two people around a zero-width joiner: one emoji on screen, three code points to
                // the tokenizer.
                case 1: text += code_point(0x1F466, 0x1F469) + "\u200D" + code_point(0x1F466, 0x1F469); break;
                case 2: text += code_point(0x1F44A, 0x1F450) + code_point(0x1F3FB, 0x1F3FF); break;
                // Two regional indicators, which make a flag as a pair; a random pair need not
                // stand for a country.
                case 3: text += code_point(0x1F1E6, 0x1F1FF) + code_point(0x1F1E6, 0x1F1FF); break;
                // Mathematical letters, which compatibility normalization turns into plain Latin
                // ones.
                case 4: for (std::size_t c = 1 + below(6); c > 0; --c) text += code_point(0x1D400, 0x1D6A3); break;
                case 5: for (std::size_t c = 1 + below(4); c > 0; --c) text += code_point(0x20000, 0x2A6DF); break;
                default: text += pick({"1\uFE0F\u20E3", "\u2764\uFE0F", "hola", "para", "\U0001F642\u0301"}); break;
            }
        }
        return text;
    }

    // Marks after no-break spaces, compatibility characters and letters; stacked marks.
    std::string marks() {
        static const std::vector<std::string> bases = {"\u00A0", "ﬁ", "ﬂ", "Ａ", "Ｂ", "ｚ", "a", "n", "e", " ", "²",
                                                       "½", "Ⅳ", "ｶ", "\u3000", "①"};
        std::string text;
        for (std::size_t w = 1 + below(20); w > 0; --w) {
            if (chance(0.5)) text += pick({"Hola", "mundo", "para", "fin", "niño", "el"});
            text += pick(bases);
            // None to three combining marks in the order drawn, so normalization may have to sort
            // them by combining class as well as compose the first with its base.
            for (std::size_t m = below(4); m > 0; --m) text += code_point(0x0300, 0x036F);
            if (chance(0.2)) text += pick({"\u20DD", "\uFE0F", "\u0E31", "\u093E"});
            if (chance(0.5)) text += ' ';
        }
        return text;
    }

    std::string white_space_and_controls() {
        static const std::vector<std::string> gaps = {" ", "  ", "    ", "\t", "\n", "\r\n", "\r", "\u3000",
                                                      "\u2003", "\u00A0", "\u200B", "\uFEFF", "\u00AD", "\x01",
                                                      "\x1e", "\x7f", "\u2028", "\u0085", "\u200D", "\u061C"};
        // A gap may open the text, and the loop puts one or two after each word, so white space at
        // both ends is covered as well as the runs between words.
        std::string text = chance(0.3) ? pick(gaps) : "";
        for (std::size_t w = 1 + below(20); w > 0; --w) {
            text += pick({"Hola", "mundo", "para", "ra", "El", "niño", "你好", "мир", "fin", "x"});
            for (std::size_t g = 1 + below(2); g > 0; --g) text += pick(gaps);
        }
        return text;
    }

    std::string long_words() {
        std::string text;
        for (std::size_t w = 1 + below(4); w > 0; --w) {
            if (!text.empty()) text += ' ';
            const std::string unit = pick({"para", "ra", "abc", "x", "qu", "ción", "世界", "\U0001F642", "uu"});
            for (std::size_t r = 20 + below(100); r > 0; --r) text += unit;
        }
        return text;
    }

    // Past 512 tokens: many sentences of the other kinds.
    std::string past_the_maximum() {
        std::string text;
        // Counts bytes, not tokens: 6,000 bytes are more than 512 tokens as long as a token
        // averages under about 11.7 bytes. The last sentence added may carry the text well past
        // the limit.
        while (text.size() < 6000) {
            switch (below(4)) {
                case 0: text += lower_case(); break;
                case 1: text += spanish(chance(0.5)); break;
                case 2: text += scripts(); break;
                default: text += marks(); break;
            }
            text += ". ";
        }
        return text;
    }

private:
    std::mt19937_64 rng_;
};

struct Kind {
    const char* name;
    std::function<std::string(TextMaker&)> make;
    std::size_t count;
};

// --- the reference, in a Node child -------------------------------------------------------------------------

class Reference {
public:
    // Starts the child and waits for its "ready"; from then on one command line gets one answer
    // line. With a wrong or missing greeting, the local `reference` is destroyed on return, which
    // closes the pipes and waits for the child.
    static std::optional<Reference> start(const fs::path& addon, const fs::path& texts, const fs::path& ids) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0) return std::nullopt;
        if (pipe(from_child) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These steps run in the child: its standard input becomes the read end of one pipe, its
        // standard output the write end of the other. Closing to_child[1] there is essential: a
        // child holding the write end of its own input would never see that input end, and the
        // destructor would wait for good.
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const std::string script = std::string(LUMORA_SOURCE_DIR) + "/bench/xlmr_reference.mjs";
        std::vector<std::string> args = {"node", script, addon.string(), tokenizer_file().string(), texts.string(),
                                         ids.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // One core for the reference too.
        std::vector<std::string> env_strings = {"RAYON_NUM_THREADS=1"};
        for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
        std::vector<char*> env;
        // Pointers are taken only after the last emplace_back: growth moves the strings, and the
        // characters of short ones move with them.
        for (auto& e : env_strings) env.push_back(e.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. With from_child[1] still open here, line() would not
        // see end of input after the child's death and would hang.
        close(to_child[0]);
        close(from_child[1]);
        if (spawned != 0) {
            close(to_child[1]);
            close(from_child[0]);
            return std::nullopt;
        }
        Reference reference(pid, fdopen(to_child[1], "w"), fdopen(from_child[0], "r"));
        if (reference.line() != "ready") return std::nullopt;
        return reference;
    }

    // Empties the source, so destroying a moved-from object, such as the local in start(), neither
    // closes the streams nor waits for the child.
    Reference(Reference&& other) noexcept
        : pid_(std::exchange(other.pid_, 0)), in_(std::exchange(other.in_, nullptr)),
          out_(std::exchange(other.out_, nullptr)) {}
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    Reference& operator=(Reference&&) = delete;
    // waitpid comes last, since a child still waiting for commands would not exit. Closing its
    // output too gives a child blocked on a full pipe a write error to wake it.
    ~Reference() {
        if (in_ != nullptr) std::fclose(in_);  // end of input ends the child
        if (out_ != nullptr) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // Ids, wall seconds and CPU seconds of one pass over every text ("ids": and the ids written to the ids file).
    struct Pass {
        std::uint64_t ids = 0;
        double wall = 0;
        double cpu = 0;
    };
    // Blocks until the answer, three numbers such as "300000 0.5 0.48": ids, wall seconds, CPU
    // seconds. If the child has ended, the line is empty, sscanf does not return 3, and the result
    // is nullopt.
    std::optional<Pass> run(const char* command) {
        std::fprintf(in_, "%s\n", command);
        // A stream on a pipe is fully buffered: without the flush the command could stay here
        // while each side waits for the other.
        std::fflush(in_);
        unsigned long long count = 0;
        double seconds = 0;
        double cpu = 0;
        if (std::sscanf(line().c_str(), "%llu %lf %lf", &count, &seconds, &cpu) != 3) return std::nullopt;
        return Pass{static_cast<std::uint64_t>(count), seconds, cpu};
    }

private:
    Reference(pid_t pid, std::FILE* in, std::FILE* out) : pid_(pid), in_(in), out_(out) {}

    // Drops the newline. End of input ends the line too, so an empty result can mean that the
    // child is gone; both callers treat it as a failure. c is an int to keep EOF apart from the
    // byte 0xFF.
    std::string line() {
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
        return text;
    }

    pid_t pid_;
    std::FILE* in_;
    std::FILE* out_;
};

// JSON quoting shows tabs and line breaks as escapes and keeps the text on one line; the cut
// counts bytes of the quoted form.
std::string shown(const std::string& text) {
    const auto quoted = nlohmann::json(text).dump();
    return quoted.size() > 160 ? quoted.substr(0, 160) + "…" : quoted;
}

std::string shown(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size() && i < 24; ++i) out += (i == 0 ? "" : ",") + std::to_string(ids[i]);
    return out + (ids.size() > 24 ? ",…]" : "]");
}

}  // namespace

// Compares the ids first and measures the speed after. The exit code follows the ids: 0 when no
// text differs, 1 when one does or a step fails. A speed under the goal is printed but does not
// fail the bench.
int main() {
    const fs::path addon = fs::path(LUMORA_SOURCE_DIR) / ".deps" / "xlmr-reference" / "tokenizers.linux-x64-gnu.node";
    if (!fs::exists(addon)) {
        std::fprintf(stderr, "the reference tokenizer is missing (%s): run scripts/bootstrap\n", addon.c_str());
        return 1;
    }
    auto loaded = lumora::embeddings::XlmrTokenizer::load(tokenizer_file());
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().chain().c_str());
        return 1;
    }
    const auto& tokenizer = **loaded;

    const std::vector<Kind> kinds = {
        {"lower-case Latin words", [](TextMaker& m) { return m.lower_case(); }, 5000},
        {"Spanish, precomposed accents", [](TextMaker& m) { return m.spanish(false); }, 1000},
        {"Spanish, decomposed accents", [](TextMaker& m) { return m.spanish(true); }, 1000},
        {"CJK, Arabic, Cyrillic, Indic, Thai", [](TextMaker& m) { return m.scripts(); }, 1500},
        {"emoji and supplementary planes", [](TextMaker& m) { return m.supplementary(); }, 1000},
        {"marks after spaces and compatibility characters", [](TextMaker& m) { return m.marks(); }, 1000},
        {"white-space runs and controls", [](TextMaker& m) { return m.white_space_and_controls(); }, 1000},
        {"long words", [](TextMaker& m) { return m.long_words(); }, 300},
        {"past 512 tokens", [](TextMaker& m) { return m.past_the_maximum(); }, 200},
    };
    // One maker serves the kinds in table order, so changing a count or inserting a row also
    // changes the texts of the rows after it. texts[i] and kind_of[i] belong together.
    TextMaker maker(20240611);
    std::vector<std::string> texts;
    std::vector<std::size_t> kind_of;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        for (std::size_t i = 0; i < kinds[k].count; ++i) {
            texts.push_back(kinds[k].make(maker));
            kind_of.push_back(k);
        }
    }

    const fs::path folder = fs::temp_directory_path() / "lumora-xlmr-bench";
    fs::create_directories(folder);
    const fs::path texts_file = folder / "texts.jsonl";
    const fs::path ids_file = folder / "reference-ids.jsonl";
    {
        // One JSON string a line: dump() escapes line breaks inside a text, so line i is text i,
        // and the comparison below pairs them by position. The end of the block flushes and closes
        // the file before the child that reads it starts.
        std::ofstream out(texts_file, std::ios::binary);
        for (const auto& text : texts) out << nlohmann::json(text).dump() << '\n';
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", texts_file.c_str());
            return 1;
        }
    }
    auto reference = Reference::start(addon, texts_file, ids_file);
    if (!reference) {
        std::fprintf(stderr, "the reference tokenizer did not start under Node (node on PATH?)\n");
        return 1;
    }

    // The ids.
    if (!reference->run("ids")) {
        std::fprintf(stderr, "the reference tokenizer stopped answering\n");
        return 1;
    }
    std::ifstream ids_in(ids_file);
    std::vector<std::size_t> differing(kinds.size(), 0);
    std::size_t total = 0;
    int shown_count = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string line;
        if (!std::getline(ids_in, line)) {
            std::fprintf(stderr, "the reference wrote fewer ids than texts\n");
            return 1;
        }
        const auto theirs = nlohmann::json::parse(line).get<std::vector<std::int64_t>>();
        const auto ours = tokenizer.encode(texts[i]);
        // Equal means the same ids in the same order and number; a text counts once however many
        // ids differ.
        if (ours == theirs) continue;
        ++differing[kind_of[i]];
        ++total;
        if (shown_count++ < 5) {
            fmt::print("  differs ({}): {}\n    ours {}\n    reference {}\n", kinds[kind_of[i]].name, shown(texts[i]),
                       shown(ours), shown(theirs));
        }
    }
    fmt::print("ids, {} generated texts on the 250,000-piece vocabulary: {} differ from the reference library "
               "(goal 0)\n", texts.size(), total);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        fmt::print("  {:<50} {:>5} texts, {} differ\n", kinds[k].name, kinds[k].count, differing[k]);
    }

    // The speed, alternating with the reference: one core's speed from the CPU time spent (this thread's; the
    // reference process's, every thread), so that other programs on the machine do not slow it; the wall-clock
    // speed beside it.
    constexpr int rounds = 5;
    std::vector<double> ours_cpu, ours_wall, theirs_cpu, theirs_wall;
    std::uint64_t our_ids = 0;
    std::uint64_t their_ids = 0;
    // Counts this thread alone, so work that encode handed to other threads would be missing from
    // the figure.
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    // Six passes give five samples, as round 0 is dropped. The reference has answered before our
    // pass starts, so the two do not compete for the processor, and a slow spell of the machine
    // tends to touch both.
    for (int round = 0; round < rounds + 1; ++round) {
        const auto theirs = reference->run("time");
        if (!theirs) {
            std::fprintf(stderr, "the reference tokenizer stopped answering\n");
            return 1;
        }
        const auto start = Clock::now();
        const double cpu_start = thread_seconds();
        std::uint64_t count = 0;
        for (const auto& text : texts) count += tokenizer.encode(text).size();
        const double cpu = thread_seconds() - cpu_start;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (round == 0) continue;  // warms up both sides
        our_ids = count;
        their_ids = theirs->ids;
        // Millions of tokens a second: 3,000,000 ids in 1.5 s of CPU time give 2.00. Each side's
        // speed uses its own id count, which may differ from the other's.
        ours_cpu.push_back(double(count) / cpu / 1e6);
        ours_wall.push_back(double(count) / seconds / 1e6);
        theirs_cpu.push_back(double(theirs->ids) / theirs->cpu / 1e6);
        theirs_wall.push_back(double(theirs->ids) / theirs->wall / 1e6);
    }
    // Sorts its own copy, leaving the caller's rounds in order. Five samples give index 2, the
    // middle one; the vector must not be empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    fmt::print("speed, one core (CPU time), {} alternating rounds over the same texts: ours {:.2f} M tokens/s ({} "
               "ids), reference {:.2f} M tokens/s ({} ids, Node binding, one text a call); goal: ours >= 1 M "
               "tokens/s\n",
               rounds, median(ours_cpu), our_ids, median(theirs_cpu), their_ids);
    fmt::print("speed by the wall clock, same rounds: ours {:.2f} M tokens/s, reference {:.2f} M tokens/s\n",
               median(ours_wall), median(theirs_wall));
    fs::remove_all(folder);
    return total == 0 ? 0 : 1;
}
