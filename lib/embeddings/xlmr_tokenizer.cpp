#include "embeddings/xlmr_tokenizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/codec/base64.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "core/fs/own_file.h"
#include "embeddings/model_files.h"

namespace lumora::embeddings {

// Named rather than anonymous: the tokenizer's Impl holds these types.
namespace xlmr_detail {

using Doc = nlohmann::json;

std::size_t char_length(std::string_view text) {
    auto decoded = core::decode_utf8(text);
    return decoded.length == 0 ? 1 : decoded.length;
}

// The vocabulary as a byte trie: every piece that starts at a position of a word is found in one walk down from
// the root, instead of one hash look-up per candidate length. Nodes are stored breadth first; a node's children
// are contiguous and sorted by their byte, so finding one is a short binary search (the root's are indexed
// directly). A piece listed twice keeps its last id and score, as the reference library's look-up table does.
class PieceTrie {
public:
    void build(const std::vector<std::string>& pieces) {
        std::vector<std::int32_t> order(pieces.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
        std::ranges::sort(order, [&](std::int32_t a, std::int32_t b) {
            return pieces[std::size_t(a)] != pieces[std::size_t(b)] ? pieces[std::size_t(a)] < pieces[std::size_t(b)]
                                                                    : a < b;
        });
        nodes_.assign(1, Node{});
        struct Pending {
            std::uint32_t node;
            std::size_t low, high, depth;  // the pieces order[low, high) share their first `depth` bytes
        };
        std::vector<Pending> queue{{0, 0, order.size(), 0}};
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const Pending at = queue[q];
            std::size_t low = at.low;
            while (low < at.high && pieces[std::size_t(order[low])].size() == at.depth) {
                nodes_[at.node].id = order[low];  // equal pieces are in id order: the last one stays
                ++low;
            }
            nodes_[at.node].first_child = static_cast<std::uint32_t>(nodes_.size());
            for (std::size_t from = low; from < at.high;) {
                const auto byte = static_cast<std::uint8_t>(pieces[std::size_t(order[from])][at.depth]);
                std::size_t to = from;
                while (to < at.high && static_cast<std::uint8_t>(pieces[std::size_t(order[to])][at.depth]) == byte) ++to;
                const auto child = static_cast<std::uint32_t>(nodes_.size());
                nodes_.push_back(Node{});
                nodes_.back().byte = byte;
                ++nodes_[at.node].child_count;
                queue.push_back({child, from, to, at.depth + 1});
                from = to;
            }
        }
        root_children_.fill(0);
        const Node& root = nodes_[0];
        for (std::uint32_t c = 0; c < root.child_count; ++c) {
            root_children_[nodes_[root.first_child + c].byte] = root.first_child + c;
        }
    }

    // The node reached from `node` by `byte`, or 0 (the root is never a child).
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const {
        if (node == 0) return root_children_[byte];
        const Node& parent = nodes_[node];
        std::uint32_t low = parent.first_child;
        std::uint32_t high = parent.first_child + parent.child_count;
        while (low < high) {
            const std::uint32_t mid = (low + high) / 2;
            if (nodes_[mid].byte < byte) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low < parent.first_child + parent.child_count && nodes_[low].byte == byte ? low : 0;
    }
    std::int32_t id(std::uint32_t node) const { return nodes_[node].id; }

    // The id of exactly `text`, or −1.
    std::int32_t find(std::string_view text) const {
        std::uint32_t node = 0;
        for (char c : text) {
            node = child(node, static_cast<std::uint8_t>(c));
            if (node == 0) return -1;
        }
        return nodes_[node].id;
    }

private:
    struct Node {
        std::uint32_t first_child = 0;
        std::int32_t id = -1;
        std::uint16_t child_count = 0;
        std::uint8_t byte = 0;
    };
    std::vector<Node> nodes_;
    std::array<std::uint32_t, 256> root_children_{};
};

// The SentencePiece precompiled character map: a darts-clone double-array trie over UTF-8 byte strings whose
// values are offsets of the replacement texts in a pool of NUL-terminated strings.
class CharsMap {
public:
    static core::Result<CharsMap> parse(std::span<const std::uint8_t> blob) {
        if (blob.size() < 4) return core::fail("precompiled_charsmap too short");
        const std::uint32_t trie_bytes = blob[0] | (blob[1] << 8) | (blob[2] << 16) | (std::uint32_t(blob[3]) << 24);
        if (trie_bytes % 4 != 0 || trie_bytes == 0 || 4 + std::size_t(trie_bytes) > blob.size()) {
            return core::fail("precompiled_charsmap has a bad trie size");
        }
        CharsMap map;
        map.units_.resize(trie_bytes / 4);
        for (std::size_t i = 0; i < map.units_.size(); ++i) {
            const auto* p = blob.data() + 4 + i * 4;
            map.units_[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        }
        map.pool_.assign(reinterpret_cast<const char*>(blob.data()) + 4 + trie_bytes, blob.size() - 4 - trie_bytes);
        for (std::size_t b = 1; b < map.ascii_.size(); ++b) {
            const char c = static_cast<char>(b);
            if (auto value = map.shortest_prefix(std::string_view(&c, 1))) map.ascii_[b] = std::string(*value);
        }
        return map;
    }

    // The replacement of the shortest key that starts `text`, or nothing.
    std::optional<std::string_view> shortest_prefix(std::string_view text) const {
        std::size_t node = offset(units_[0]);
        for (const char c : text) {
            const auto byte = static_cast<std::uint8_t>(c);
            if (byte == 0) break;
            node ^= byte;
            if (node >= units_.size()) break;
            const std::uint32_t unit = units_[node];
            if (label(unit) != byte) break;
            node ^= offset(unit);
            if (node >= units_.size()) break;
            if (has_leaf(unit)) {
                const std::uint32_t value = units_[node] & 0x7FFFFFFFU;
                if (value >= pool_.size()) break;
                const auto end = pool_.find('\0', value);
                const std::size_t length = end == std::string::npos ? std::string::npos : end - value;
                return std::string_view(pool_).substr(value, length);
            }
        }
        return std::nullopt;
    }

    // The replacement of one ASCII character.
    const std::optional<std::string>& ascii(char c) const { return ascii_[static_cast<std::uint8_t>(c)]; }

private:
    static std::size_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1U << 9)) >> 6); }
    static std::uint32_t label(std::uint32_t unit) { return unit & ((1U << 31) | 0xFFU); }
    static bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1U) != 0; }

    std::vector<std::uint32_t> units_;
    std::string pool_;
    std::array<std::optional<std::string>, 128> ascii_;  // each ASCII character's replacement, looked up once
};

// How a character takes part in grapheme cluster breaking, as far as finding the breaks that need no context goes.
enum class BreakClass : std::uint8_t { other, control, cr, lf, complex };

BreakClass break_class(char32_t c) {
    if (c < 0x80) {
        if (c == '\r') return BreakClass::cr;
        if (c == '\n') return BreakClass::lf;
        return c < 0x20 || c == 0x7F ? BreakClass::control : BreakClass::other;
    }
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER: return BreakClass::other;
        case U_GCB_CONTROL: return BreakClass::control;
        default: return BreakClass::complex;
    }
}

// Whether a cluster boundary lies between two characters whatever surrounds them: around controls (except inside
// CR LF), and between two characters that no rule joins to anything (letters, digits, CJK, most symbols). The
// rules that join the others (marks, joiners, Hangul, regional indicators, prepended characters) are left to ICU.
bool certain_break(BreakClass before, BreakClass after) {
    if (before == BreakClass::cr) return after != BreakClass::lf;
    if (before == BreakClass::control || before == BreakClass::lf) return true;
    if (after == BreakClass::control || after == BreakClass::cr || after == BreakClass::lf) return true;
    return before == BreakClass::other && after == BreakClass::other;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

BreakIterator open_grapheme_iterator() {
    UErrorCode status = U_ZERO_ERROR;
    BreakIterator iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) iterator.reset();
    return iterator;
}

// ICU's iterators are not shareable between threads; each thread that meets a mark keeps one.
UBreakIterator* grapheme_iterator() {
    thread_local BreakIterator iterator = open_grapheme_iterator();
    return iterator.get();
}

// The map applied per extended grapheme cluster, as the reference library does: a cluster of fewer than 6 bytes
// that has a mapped prefix becomes the replacement of its shortest one (the rest of the cluster is dropped, so a mark
// after a mapped character goes with it); any other cluster is mapped one character at a time. `text` is valid
// UTF-8.
class ClusterMapper {
public:
    ClusterMapper(const CharsMap& map, std::string& out) : map_(map), out_(out) {}

    void run(std::string_view text) {
        text_ = text;
        copied_ = 0;
        std::size_t region = 0;  // where the current run of joined-or-unknown boundaries starts
        bool joined = false;
        BreakClass before = BreakClass::control;
        for (std::size_t at = 0; at < text.size();) {
            const auto first = static_cast<std::uint8_t>(text[at]);
            char32_t c = first;
            std::size_t length = 1;
            if (first >= 0x80) {
                const auto decoded = core::decode_utf8(text.substr(at));
                c = decoded.code_point;
                length = decoded.length;
            }
            const BreakClass here = break_class(c);
            if (at > 0 && certain_break(before, here)) {
                flush(region, at, joined);
                region = at;
                joined = false;
            } else if (at > 0) {
                joined = true;
            }
            before = here;
            at += length;
        }
        if (!text.empty()) flush(region, text.size(), joined);
        out_.append(text_.substr(copied_));
    }

private:
    // [from, to) is one character when not `joined`, else a stretch whose inner breaks ICU decides.
    void flush(std::size_t from, std::size_t to, bool joined) {
        if (!joined) {
            map_character(from, to);
            return;
        }
        UBreakIterator* iterator = grapheme_iterator();
        UErrorCode status = U_ZERO_ERROR;
        UText utext = UTEXT_INITIALIZER;
        if (iterator != nullptr) {
            utext_openUTF8(&utext, text_.data() + from, static_cast<std::int64_t>(to - from), &status);
            ubrk_setUText(iterator, &utext, &status);
        }
        if (iterator == nullptr || U_FAILURE(status)) {
            // Without break data each character is a cluster of its own: the path long clusters take anyway.
            utext_close(&utext);
            for (std::size_t at = from; at < to;) {
                const std::size_t end = at + core::decode_utf8(text_.substr(at, to - at)).length;
                map_character(at, end);
                at = end;
            }
            return;
        }
        std::size_t start = from;
        for (std::int32_t next = ubrk_next(iterator); next != UBRK_DONE; next = ubrk_next(iterator)) {
            const std::size_t end = from + static_cast<std::size_t>(next);
            map_cluster(start, end);
            start = end;
        }
        utext_close(&utext);
    }

    void map_cluster(std::size_t from, std::size_t to) {
        if (to - from < 6) {
            if (const auto value = map_.shortest_prefix(text_.substr(from, to - from))) {
                replace(from, to, *value);
                return;
            }
        }
        for (std::size_t at = from; at < to;) {
            const std::size_t end = at + core::decode_utf8(text_.substr(at, to - at)).length;
            map_character(at, end);
            at = end;
        }
    }

    void map_character(std::size_t from, std::size_t to) {
        if (to - from == 1 && static_cast<std::uint8_t>(text_[from]) < 0x80) {
            if (const auto& value = map_.ascii(text_[from])) replace(from, to, *value);
            return;
        }
        if (const auto value = map_.shortest_prefix(text_.substr(from, to - from))) replace(from, to, *value);
    }

    // Unmapped text is copied in runs, up to the next replacement.
    void replace(std::size_t from, std::size_t to, std::string_view value) {
        out_.append(text_.substr(copied_, from - copied_)).append(value);
        copied_ = to;
    }

    const CharsMap& map_;
    std::string& out_;
    std::string_view text_;
    std::size_t copied_ = 0;
};

struct Pcre2Replace {
    pcre2_code* code = nullptr;
    std::string content;
    ~Pcre2Replace() {
        if (code != nullptr) pcre2_code_free(code);
    }
};

struct Normalizer {
    std::optional<CharsMap> charsmap;
    struct Replace {
        std::string pattern;                    // a plain text pattern
        std::shared_ptr<Pcre2Replace> regex;    // or a regular expression
        std::string content;
    };
    std::vector<std::variant<CharsMap, Replace>> steps;
};

struct Metaspace {
    std::string replacement = "\xE2\x96\x81";
    enum class Prepend { Always, First, Never } prepend = Prepend::Always;
    bool split = true;
};
struct WhitespaceSplit {};
using PreStep = std::variant<Metaspace, WhitespaceSplit>;

struct TemplateItem {
    bool is_sequence = false;
    std::vector<std::int64_t> ids;  // special token ids
};

core::Result<void> parse_normalizer(const Doc& node, Normalizer& out) {
    if (node.is_null()) return {};
    const auto type = node.value("type", std::string());
    if (type == "Sequence") {
        for (const auto& step : node.at("normalizers")) TRY(parse_normalizer(step, out));
        return {};
    }
    if (type == "Precompiled") {
        const auto& text = node.at("precompiled_charsmap");
        if (text.is_null()) return {};
        auto blob = core::base64_decode(text.get<std::string>());
        if (!blob) return core::fail("precompiled_charsmap is not base64: " + blob.error().message());
        if (blob->empty()) return {};
        if (grapheme_iterator() == nullptr) return core::fail("grapheme cluster rules missing from ICU");
        out.steps.emplace_back(TRY(CharsMap::parse(*blob)));
        return {};
    }
    if (type == "Replace") {
        Normalizer::Replace replace;
        replace.content = node.at("content").get<std::string>();
        const auto& pattern = node.at("pattern");
        if (pattern.contains("String")) {
            replace.pattern = pattern.at("String").get<std::string>();
            if (replace.pattern.empty()) return core::fail("empty Replace pattern");
        } else if (pattern.contains("Regex")) {
            const auto text = pattern.at("Regex").get<std::string>();
            int code = 0;
            PCRE2_SIZE at = 0;
            auto holder = std::make_shared<Pcre2Replace>();
            holder->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF, &code,
                                         &at, nullptr);
            if (holder->code == nullptr) return core::fail("bad Replace regex in tokenizer.json");
            pcre2_jit_compile(holder->code, PCRE2_JIT_COMPLETE);
            replace.regex = std::move(holder);
        } else {
            return core::fail("unsupported Replace pattern in tokenizer.json");
        }
        out.steps.emplace_back(std::move(replace));
        return {};
    }
    return core::fail("unsupported normalizer in tokenizer.json: " + type);
}

core::Result<void> parse_pre_tokenizer(const Doc& node, std::vector<PreStep>& out) {
    if (node.is_null()) return {};
    const auto type = node.value("type", std::string());
    if (type == "Sequence") {
        for (const auto& step : node.at("pretokenizers")) TRY(parse_pre_tokenizer(step, out));
        return {};
    }
    if (type == "WhitespaceSplit") {
        out.emplace_back(WhitespaceSplit{});
        return {};
    }
    if (type == "Metaspace") {
        Metaspace meta;
        if (node.contains("replacement")) meta.replacement = node.at("replacement").get<std::string>();
        if (node.contains("prepend_scheme")) {
            const auto scheme = node.at("prepend_scheme").get<std::string>();
            meta.prepend = scheme == "first"   ? Metaspace::Prepend::First
                           : scheme == "never" ? Metaspace::Prepend::Never
                                               : Metaspace::Prepend::Always;
        } else if (node.contains("add_prefix_space")) {
            meta.prepend = node.at("add_prefix_space").get<bool>() ? Metaspace::Prepend::Always
                                                                    : Metaspace::Prepend::Never;
        }
        if (node.contains("split")) meta.split = node.at("split").get<bool>();
        out.emplace_back(std::move(meta));
        return {};
    }
    return core::fail("unsupported pre_tokenizer in tokenizer.json: " + type);
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view content) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto next = text.find(pattern, at);
        if (next == std::string_view::npos) break;
        out.append(text.substr(at, next - at)).append(content);
        at = next + pattern.size();
    }
    out.append(text.substr(at));
    return out;
}

// A fractional number of the file as the reference library's JSON reader (serde_json's default, not correctly
// rounded) reads it: the decimal digits that fit a 64-bit significand, that significand rounded to a double, then
// one multiplication or division by a power of ten. A seventeen-digit score can come out one unit in the last place
// away from the nearest double, and near ties between segmentations turn on that unit.
double reference_double(std::string_view text) {
    static const std::array<double, 309> powers = [] {
        std::array<double, 309> table{};
        for (std::size_t k = 0; k < table.size(); ++k) {
            // Each power correctly rounded, as the reader's own table holds them (and whatever the locale).
            const std::string power = "1e" + std::to_string(k);
            std::from_chars(power.data(), power.data() + power.size(), table[k]);
        }
        return table;
    }();
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const auto overflows = [&](std::uint64_t value, std::uint64_t digit) {
        return value >= max / 10 && (value > max / 10 || digit > max % 10);
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    std::uint64_t significand = 0;
    std::int64_t exponent = 0;
    bool integer_full = false;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        if (integer_full || overflows(significand, digit)) {
            integer_full = true;  // further integer digits only scale the number
            ++exponent;
            continue;
        }
        significand = significand * 10 + digit;
    }
    if (at < text.size() && text[at] == '.') {
        bool fraction_full = false;
        for (++at; at < text.size() && is_digit(text[at]); ++at) {
            const auto digit = static_cast<std::uint64_t>(text[at] - '0');
            if (fraction_full || overflows(significand, digit)) {
                fraction_full = true;  // further fraction digits are dropped
                continue;
            }
            significand = significand * 10 + digit;
            --exponent;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative_exponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative_exponent = text[at++] == '-';
        std::int64_t written = 0;
        for (; at < text.size() && is_digit(text[at]); ++at) {
            written = written * 10 + (text[at] - '0');
            if (written > std::numeric_limits<std::int32_t>::max()) {
                const double limit =
                    negative_exponent || significand == 0 ? 0.0 : std::numeric_limits<double>::infinity();
                return negative ? -limit : limit;
            }
        }
        exponent += negative_exponent ? -written : written;
    }
    double value = static_cast<double>(significand);
    while (true) {
        const std::uint64_t magnitude = exponent < 0 ? std::uint64_t(-exponent) : std::uint64_t(exponent);
        if (magnitude < powers.size()) {
            if (exponent >= 0) value *= powers[magnitude];
            else value /= powers[magnitude];
            break;
        }
        if (value == 0 || exponent >= 0) {
            if (exponent >= 0 && value != 0) value = std::numeric_limits<double>::infinity();
            break;
        }
        value /= 1e308;
        exponent += 308;
    }
    return negative ? -value : value;
}

// The document as nlohmann's reader builds it, with the fractional numbers read as above.
class ReferenceNumberReader : public nlohmann::detail::json_sax_dom_parser<Doc> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;
    bool number_float(double, const std::string& text) {
        return json_sax_dom_parser::number_float(reference_double(text), text);
    }
};

Doc parse_document(std::string_view text) {
    Doc doc;
    ReferenceNumberReader reader(doc, true);
    Doc::sax_parse(text, &reader);
    return doc;
}

std::string regex_replace(const Pcre2Replace& regex, std::string_view text, std::string_view content) {
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(
            regex.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                PCRE2_NO_UTF_CHECK,
            nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(content.data()), content.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) break;
        out.assign(length, '\0');
    }
    return std::string(text);
}

}  // namespace xlmr_detail

using namespace xlmr_detail;

struct XlmrTokenizer::Impl {
    Normalizer normalizer;
    std::vector<PreStep> pre_steps;
    std::vector<std::string> pieces;
    // Scores are summed in double precision: near ties between segmentations are decided as the reference does.
    std::vector<double> scores;
    PieceTrie piece_ids;
    std::int32_t unk_id = 0;
    double unk_score = 0;
    bool byte_fallback = false;
    std::array<std::int32_t, 256> byte_ids{};
    std::vector<std::pair<std::string, std::int64_t>> added;  // longest first
    std::vector<TemplateItem> single;
    std::int64_t pad = 1;

    std::string normalize(std::string_view text) const;
    void segment(std::string_view word, std::vector<std::int64_t>& out) const;
    void encode_plain(std::string_view text, std::vector<std::int64_t>& out) const;
};

std::string XlmrTokenizer::Impl::normalize(std::string_view text) const {
    std::string current(text);
    for (const auto& step : normalizer.steps) {
        if (const auto* map = std::get_if<CharsMap>(&step)) {
            // Invalid bytes read as U+FFFD, as they do once the text is a string of characters.
            if (!core::is_valid_utf8(current)) current = core::repair_utf8(current);
            std::string out;
            out.reserve(current.size());
            ClusterMapper(*map, out).run(current);
            current = std::move(out);
        } else {
            const auto& replace = std::get<Normalizer::Replace>(step);
            current = replace.regex ? regex_replace(*replace.regex, current, replace.content)
                                    : replace_all(current, replace.pattern, replace.content);
        }
    }
    return current;
}

void XlmrTokenizer::Impl::segment(std::string_view word, std::vector<std::int64_t>& out) const {
    const std::size_t n = word.size();
    constexpr double unreachable = -std::numeric_limits<double>::infinity();
    struct Cell {
        double score;
        std::int32_t id;
        std::uint32_t start;
    };
    std::vector<Cell> best(n + 1, Cell{unreachable, -1, 0});
    // Pieces end only where a character ends, counted from the word's start as the search steps through it.
    std::vector<std::uint8_t> boundary(n + 1, 0);
    for (std::size_t at = 0; at < n; at += char_length(word.substr(at))) boundary[at] = 1;
    boundary[n] = 1;
    best[0].score = 0;
    for (std::size_t start = 0; start < n;) {
        const std::size_t first = char_length(word.substr(start));
        if (best[start].score != unreachable) {
            bool single = false;
            std::uint32_t node = 0;
            for (std::size_t at = start; at < n; ++at) {
                node = piece_ids.child(node, static_cast<std::uint8_t>(word[at]));
                if (node == 0) break;
                const std::size_t end = at + 1;
                const std::int32_t id = piece_ids.id(node);
                if (id < 0 || !boundary[end] || end < start + first) continue;
                if (end == start + first) single = true;
                const double score = best[start].score + scores[std::size_t(id)];
                if (score > best[end].score) best[end] = Cell{score, id, std::uint32_t(start)};
            }
            if (!single) {
                const double score = best[start].score + unk_score;
                if (score > best[start + first].score) best[start + first] = Cell{score, unk_id, std::uint32_t(start)};
            }
        }
        start += first;
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> path;  // (id, start), back to front
    for (std::size_t at = n; at > 0; at = best[at].start) path.emplace_back(best[at].id, best[at].start);
    std::size_t end = n;
    std::vector<std::pair<std::int32_t, std::pair<std::size_t, std::size_t>>> forward;
    for (const auto& [id, start] : path) {
        forward.push_back({id, {start, end}});
        end = start;
    }
    bool previous_unknown = false;
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
        const auto id = it->first;
        if (id == unk_id && byte_fallback) {
            for (std::size_t b = it->second.first; b < it->second.second; ++b) {
                const auto byte_id = byte_ids[static_cast<std::uint8_t>(word[b])];
                out.push_back(byte_id >= 0 ? byte_id : unk_id);
            }
            continue;
        }
        // Consecutive unknown stretches read as one unknown token.
        if (id == unk_id && previous_unknown) continue;
        previous_unknown = id == unk_id;
        out.push_back(id);
    }
}

void XlmrTokenizer::Impl::encode_plain(std::string_view text, std::vector<std::int64_t>& out) const {
    const std::string normalized = normalize(text);
    std::vector<std::string> words{normalized};
    for (const auto& step : pre_steps) {
        std::vector<std::string> next;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const auto& word = words[w];
            if (std::holds_alternative<WhitespaceSplit>(step)) {
                for (auto part : core::split_white_space(word)) next.emplace_back(part);
                continue;
            }
            const auto& meta = std::get<Metaspace>(step);
            std::string replaced = replace_all(word, " ", meta.replacement);
            const bool prepend = meta.prepend == Metaspace::Prepend::Always ||
                                 (meta.prepend == Metaspace::Prepend::First && w == 0);
            // Nothing is put before an empty piece (a text the character map removed whole stays empty).
            if (prepend && !replaced.empty() && !replaced.starts_with(meta.replacement)) {
                replaced.insert(0, meta.replacement);
            }
            if (!meta.split) {
                next.push_back(std::move(replaced));
                continue;
            }
            // Each piece starts at a replacement character.
            std::size_t from = 0;
            while (from < replaced.size()) {
                std::size_t to = replaced.find(meta.replacement, from + 1);
                if (to == std::string::npos) to = replaced.size();
                next.push_back(replaced.substr(from, to - from));
                from = to;
            }
        }
        words = std::move(next);
    }
    for (const auto& word : words) {
        if (!word.empty()) segment(word, out);
    }
}

XlmrTokenizer::XlmrTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XlmrTokenizer::~XlmrTokenizer() = default;

std::int64_t XlmrTokenizer::pad_id() const { return impl_->pad; }

core::Result<std::unique_ptr<XlmrTokenizer>> XlmrTokenizer::load(const std::filesystem::path& tokenizer_json) {
    auto read = [&]() -> core::Result<std::string> {
        const auto fd = TRY(open_embedding_model_file(tokenizer_json.parent_path(), tokenizer_json.filename().string()));
        return core::read_own_file(fd, embedding_tokenizer_max_bytes);
    };
    auto text = read();
    if (!text) return core::fail(core::Error("cannot read " + tokenizer_json.string()).with_cause(text.error()));
    return parse(*text);
}

core::Result<std::unique_ptr<XlmrTokenizer>> XlmrTokenizer::parse(std::string_view tokenizer_json) {
    auto impl = std::make_unique<Impl>();
    try {
        const Doc doc = parse_document(tokenizer_json);
        const auto& model = doc.at("model");
        if (model.value("type", std::string()) != "Unigram") return core::fail("tokenizer.json model is not Unigram");
        double min_score = std::numeric_limits<double>::max();
        for (const auto& entry : model.at("vocab")) {
            impl->pieces.push_back(entry.at(0).get<std::string>());
            impl->scores.push_back(entry.at(1).get<double>());
            min_score = std::min(min_score, impl->scores.back());
        }
        if (impl->pieces.empty()) return core::fail("tokenizer.json has an empty vocabulary");
        impl->piece_ids.build(impl->pieces);
        impl->unk_id = model.contains("unk_id") && !model.at("unk_id").is_null() ? model.at("unk_id").get<int>() : 0;
        if (impl->unk_id < 0 || std::size_t(impl->unk_id) >= impl->pieces.size()) return core::fail("bad unk_id");
        impl->unk_score = min_score - 10.0;
        impl->byte_fallback = model.value("byte_fallback", false);
        impl->byte_ids.fill(-1);
        if (impl->byte_fallback) {
            static constexpr char hex[] = "0123456789ABCDEF";
            for (int b = 0; b < 256; ++b) {
                const std::string name = std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">";
                if (const auto id = impl->piece_ids.find(name); id >= 0) impl->byte_ids[b] = id;
            }
        }
        if (const auto pad = impl->piece_ids.find("<pad>"); pad >= 0) impl->pad = pad;

        if (doc.contains("added_tokens")) {
            for (const auto& token : doc.at("added_tokens")) {
                auto content = token.at("content").get<std::string>();
                if (!content.empty()) impl->added.emplace_back(std::move(content), token.at("id").get<std::int64_t>());
            }
            std::stable_sort(impl->added.begin(), impl->added.end(),
                             [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        }
        TRY(parse_normalizer(doc.value("normalizer", Doc()), impl->normalizer));
        TRY(parse_pre_tokenizer(doc.value("pre_tokenizer", Doc()), impl->pre_steps));

        const auto processor = doc.value("post_processor", Doc());
        const auto id_of = [&](const std::string& token) -> core::Result<std::int64_t> {
            for (const auto& [content, id] : impl->added) {
                if (content == token) return id;
            }
            const auto found = impl->piece_ids.find(token);
            if (found < 0) return core::fail("unknown special token " + token);
            return std::int64_t{found};
        };
        if (!processor.is_null()) {
            const auto type = processor.value("type", std::string());
            if (type == "TemplateProcessing") {
                const auto& specials = processor.value("special_tokens", Doc::object());
                for (const auto& item : processor.at("single")) {
                    TemplateItem entry;
                    if (item.contains("Sequence")) {
                        entry.is_sequence = true;
                    } else {
                        const auto name = item.at("SpecialToken").at("id").get<std::string>();
                        if (specials.contains(name)) {
                            for (const auto& id : specials.at(name).at("ids")) entry.ids.push_back(id.get<std::int64_t>());
                        } else {
                            entry.ids.push_back(TRY(id_of(name)));
                        }
                    }
                    impl->single.push_back(std::move(entry));
                }
            } else if (type == "RobertaProcessing") {
                impl->single = {TemplateItem{false, {processor.at("cls").at(1).get<std::int64_t>()}},
                                TemplateItem{true, {}},
                                TemplateItem{false, {processor.at("sep").at(1).get<std::int64_t>()}}};
            } else {
                return core::fail("unsupported post_processor in tokenizer.json: " + type);
            }
        }
        if (impl->single.empty()) impl->single.push_back(TemplateItem{true, {}});
    } catch (const nlohmann::json::exception& error) {
        return core::fail(std::string("tokenizer.json is malformed: ") + error.what());
    }
    return std::unique_ptr<XlmrTokenizer>(new XlmrTokenizer(std::move(impl)));
}

std::vector<std::int64_t> XlmrTokenizer::encode(std::string_view text, std::size_t max_length) const {
    std::vector<std::int64_t> content;
    // Added tokens first: their literal text is never normalised or segmented.
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t best_at = std::string_view::npos;
        const std::pair<std::string, std::int64_t>* best = nullptr;
        for (const auto& token : impl_->added) {
            const auto at = rest.find(token.first);
            if (at != std::string_view::npos && (best == nullptr || at < best_at)) {
                best_at = at;
                best = &token;
            }
        }
        if (best == nullptr) {
            impl_->encode_plain(rest, content);
            break;
        }
        if (best_at > 0) impl_->encode_plain(rest.substr(0, best_at), content);
        content.push_back(best->second);
        rest.remove_prefix(best_at + best->first.size());
    }
    std::size_t special_count = 0;
    for (const auto& item : impl_->single) special_count += item.ids.size();
    const std::size_t room = max_length > special_count ? max_length - special_count : 0;
    if (content.size() > room) content.resize(room);
    std::vector<std::int64_t> ids;
    ids.reserve(content.size() + special_count);
    for (const auto& item : impl_->single) {
        if (item.is_sequence) ids.insert(ids.end(), content.begin(), content.end());
        else ids.insert(ids.end(), item.ids.begin(), item.ids.end());
    }
    return ids;
}

}  // namespace lumora::embeddings
