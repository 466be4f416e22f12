#define PCRE2_CODE_UNIT_WIDTH 8
#include "extract/token_counter.h"

#include <pcre2.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <queue>
#include <nlohmann/json.hpp>
#include <sstream>
#include <cstring>

#include "core/codec/base64.h"
#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "log/folders.h"

namespace lumora::extract {

namespace token_detail {

inline constexpr std::uint32_t no_rank = std::numeric_limits<std::uint32_t>::max();

struct PcreCodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Byte sequence → rank, open addressing over one flat array: the hot lookup of every merge step, which a node-based
// map makes a cache miss each time.
class RankTable {
public:
    void build(const std::string& bytes, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
               const std::vector<std::uint32_t>& ranks) {
        bytes_ = &bytes;
        std::size_t capacity = 1;
        while (capacity < spans.size() * 2) capacity <<= 1;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{});
        for (std::size_t i = 0; i < spans.size(); ++i) {
            std::string_view key(bytes.data() + spans[i].first, spans[i].second);
            auto hash = hash_of(key);
            for (auto at = hash & mask_;; at = (at + 1) & mask_) {
                auto& slot = slots_[at];
                if (slot.length == 0) {
                    slot = {hash, static_cast<std::uint32_t>(spans[i].first), static_cast<std::uint32_t>(key.size()),
                            ranks[i]};
                    break;
                }
                if (slot.hash == hash && view(slot) == key) break;  // a repeated sequence keeps its first rank
            }
        }
    }

    std::uint32_t find(std::string_view key) const {
        if (key.empty() || slots_.empty()) return UINT32_MAX;
        auto hash = hash_of(key);
        for (auto at = hash & mask_;; at = (at + 1) & mask_) {
            const auto& slot = slots_[at];
            if (slot.length == 0) return UINT32_MAX;
            if (slot.hash == hash && slot.length == key.size() && view(slot) == key) return slot.rank;
        }
    }

    template <class F>
    void for_each(F&& f) const {
        for (const auto& slot : slots_)
            if (slot.length) f(view(slot), slot.rank);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;  // 0: empty slot (no token is empty)
        std::uint32_t rank = 0;
    };

    static std::uint64_t hash_of(std::string_view key) {
        std::uint64_t hash = 0xcbf29ce484222325ull ^ key.size();
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, key.data() + i, 8);
            hash = (hash ^ word) * 0x100000001b3ull;
            hash ^= hash >> 29;
        }
        for (; i < key.size(); ++i) hash = (hash ^ static_cast<unsigned char>(key[i])) * 0x100000001b3ull;
        return hash ^ (hash >> 32);
    }

    std::string_view view(const Slot& slot) const { return std::string_view(bytes_->data() + slot.offset, slot.length); }

    const std::string* bytes_ = nullptr;
    std::vector<Slot> slots_;
    std::uint64_t mask_ = 0;
};

}  // namespace token_detail

using namespace token_detail;

struct BpeEncoder::Impl {
    std::string bytes;  // every token's bytes, back to back; the map's keys view into it
    RankTable ranks;
    std::vector<std::string_view> by_rank;
    std::vector<std::pair<std::string, std::uint32_t>> specials;
    std::unique_ptr<pcre2_code, PcreCodeDeleter> pattern;

    std::uint32_t rank_of(std::string_view piece) const { return ranks.find(piece); }

    // The byte-pair merge of one pre-tokenised piece: repeatedly joins the adjacent pair of lowest rank (the
    // leftmost of equal ones). Short pieces scan; long ones keep their pairs in a heap, so a megabyte without a
    // break costs n log n, not n squared.
    void merge(std::string_view piece, std::vector<std::uint32_t>& out) const {
        if (auto whole = rank_of(piece); whole != no_rank) {
            out.push_back(whole);
            return;
        }
        if (piece.size() > 128) {
            merge_long(piece, out);
            return;
        }
        struct Part {
            std::size_t start;
            std::uint32_t rank;
        };
        std::vector<Part> parts;
        parts.reserve(piece.size() + 1);
        for (std::size_t i = 0; i <= piece.size(); ++i) parts.push_back({i, no_rank});
        auto pair_rank = [&](std::size_t i) -> std::uint32_t {
            if (i + 2 >= parts.size()) return no_rank;
            return rank_of(piece.substr(parts[i].start, parts[i + 2].start - parts[i].start));
        };
        for (std::size_t i = 0; i + 2 < parts.size(); ++i) parts[i].rank = pair_rank(i);
        while (parts.size() > 1) {
            std::uint32_t best = no_rank;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                if (parts[i].rank < best) {
                    best = parts[i].rank;
                    at = i;
                }
            }
            if (best == no_rank) break;
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            parts[at].rank = pair_rank(at);
            if (at > 0) parts[at - 1].rank = pair_rank(at - 1);
        }
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto rank = rank_of(piece.substr(parts[i].start, parts[i + 1].start - parts[i].start));
            // Every single byte has a rank in these tables, so a part always has one.
            if (rank != no_rank) out.push_back(rank);
        }
    }

    void merge_long(std::string_view piece, std::vector<std::uint32_t>& out) const {
        const std::size_t n = piece.size();
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> next(n), prev(n), end(n);
        std::vector<bool> alive(n, true);
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = i + 1 < n ? i + 1 : none;
            prev[i] = i > 0 ? i - 1 : none;
            end[i] = i + 1;
        }
        struct Candidate {
            std::uint32_t rank;
            std::size_t left;
            std::size_t length;  // of the joined pair: identifies it while both parts are unchanged
            bool operator>(const Candidate& other) const {
                return rank != other.rank ? rank > other.rank : left > other.left;
            }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
        auto push_pair = [&](std::size_t left) {
            if (left == none || next[left] == none) return;
            auto length = end[next[left]] - left;
            auto rank = rank_of(piece.substr(left, length));
            if (rank != no_rank) heap.push({rank, left, length});
        };
        for (std::size_t i = 0; i + 1 < n; ++i) push_pair(i);
        while (!heap.empty()) {
            auto candidate = heap.top();
            heap.pop();
            auto left = candidate.left;
            if (!alive[left] || next[left] == none || end[next[left]] - left != candidate.length) continue;
            auto right = next[left];
            alive[right] = false;
            end[left] = end[right];
            next[left] = next[right];
            if (next[right] != none) prev[next[right]] = left;
            push_pair(left);
            push_pair(prev[left]);
        }
        for (std::size_t i = 0; i != none; i = next[i]) {
            auto rank = rank_of(piece.substr(i, end[i] - i));
            if (rank != no_rank) out.push_back(rank);
        }
    }

    // Pre-tokenises ordinary text (no special tokens inside) and merges each piece.
    void encode_ordinary(std::string_view text, std::vector<std::uint32_t>& out) const {
        for_each_piece(text, [&](std::string_view piece) { merge(piece, out); });
    }

    template <class F>
    void for_each_piece(std::string_view text, F&& f) const {
        if (text.empty()) return;
        thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(4, nullptr));
        auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
        std::size_t offset = 0;
        while (offset < text.size()) {
            int rc = pcre2_jit_match(pattern.get(), subject, text.size(), offset, 0, data.get(), nullptr);
            if (rc < 0) {
                if (rc == PCRE2_ERROR_JIT_BADOPTION)
                    rc = pcre2_match(pattern.get(), subject, text.size(), offset, PCRE2_NO_UTF_CHECK, data.get(), nullptr);
                if (rc < 0) break;
            }
            auto* ovector = pcre2_get_ovector_pointer(data.get());
            std::size_t start = ovector[0], end = ovector[1];
            if (end <= start) {  // the patterns never match empty text, but guard the loop anyway
                ++offset;
                continue;
            }
            f(text.substr(start, end - start));
            offset = end;
        }
    }
};

BpeEncoder::BpeEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BpeEncoder::~BpeEncoder() = default;

core::Result<std::shared_ptr<const BpeEncoder>> BpeEncoder::load(const std::filesystem::path& table) {
    std::ifstream in(table, std::ios::binary);
    if (!in) return core::fail(make_error(ExtractError::Tokenizer, "cannot open rank table " + table.string()));
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(buffer.str());
    } catch (const std::exception& e) {
        return core::fail(make_error(ExtractError::Tokenizer, std::string("rank table is not JSON: ") + e.what()));
    }
    if (!document.is_object() || !document.contains("pat_str") || !document.contains("bpe_ranks") ||
        !document["pat_str"].is_string() || !document["bpe_ranks"].is_string())
        return core::fail(make_error(ExtractError::Tokenizer, "rank table lacks pat_str or bpe_ranks"));

    auto impl = std::make_unique<Impl>();
    // "! <rank>" starts a run of consecutive ranks; every other word is one token's bytes in base64.
    const std::string& ranks_text = document["bpe_ranks"].get_ref<const std::string&>();
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length in impl->bytes
    std::vector<std::uint32_t> span_ranks;
    std::uint64_t next_rank = 0;
    bool expect_rank = false;
    std::size_t pos = 0;
    while (pos < ranks_text.size()) {
        auto end = ranks_text.find_first_of(" \n", pos);
        if (end == std::string::npos) end = ranks_text.size();
        std::string_view word(ranks_text.data() + pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;
        if (word == "!") {
            expect_rank = true;
            continue;
        }
        if (expect_rank) {
            std::uint64_t value = 0;
            for (char c : word) {
                if (c < '0' || c > '9') return core::fail(make_error(ExtractError::Tokenizer, "bad rank in table"));
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            next_rank = value;
            expect_rank = false;
            continue;
        }
        auto decoded = core::base64_decode(word);
        if (!decoded) return core::fail(make_error(ExtractError::Tokenizer, "bad token bytes in table"));
        spans.emplace_back(impl->bytes.size(), decoded->size());
        impl->bytes.append(decoded->begin(), decoded->end());
        if (next_rank >= no_rank) return core::fail(make_error(ExtractError::Tokenizer, "rank out of range"));
        span_ranks.push_back(static_cast<std::uint32_t>(next_rank++));
    }
    impl->ranks.build(impl->bytes, spans, span_ranks);
    std::uint32_t max_rank = 0;
    for (auto rank : span_ranks) max_rank = std::max(max_rank, rank);
    if (document.contains("special_tokens") && document["special_tokens"].is_object()) {
        for (auto& [name, value] : document["special_tokens"].items()) {
            if (!value.is_number_unsigned()) continue;
            impl->specials.emplace_back(name, value.get<std::uint32_t>());
            max_rank = std::max(max_rank, value.get<std::uint32_t>());
        }
    }
    impl->by_rank.assign(static_cast<std::size_t>(max_rank) + 1, std::string_view{});
    impl->ranks.for_each([&](std::string_view key, std::uint32_t rank) { impl->by_rank[rank] = key; });
    for (auto& [name, rank] : impl->specials) impl->by_rank[rank] = name;

    const std::string& pattern = document["pat_str"].get_ref<const std::string&>();
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error_code, &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return core::fail(make_error(ExtractError::Tokenizer,
                                     std::string("pre-tokeniser pattern: ") + reinterpret_cast<char*>(message)));
    }
    impl->pattern.reset(code);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
    return std::shared_ptr<const BpeEncoder>(new BpeEncoder(std::move(impl)));
}

namespace {

// Matching runs without UTF checks, so the text must be valid UTF-8 first: `input` itself, or its repair kept in
// `repaired`.
std::string_view valid_utf8(std::string_view input, std::string& repaired) {
    if (core::is_valid_utf8(input)) return input;
    repaired = core::repair_utf8(input);
    return repaired;
}

}  // namespace

std::vector<std::uint32_t> BpeEncoder::encode(std::string_view input) const {
    std::string repaired;
    const std::string_view text = valid_utf8(input, repaired);
    std::vector<std::uint32_t> out;
    out.reserve(text.size() / 3 + 1);
    // The next occurrence of each special token, searched again only once passed: linear however many there are.
    std::vector<std::size_t> next_at(impl_->specials.size(), 0);
    std::vector<bool> searched(impl_->specials.size(), false);
    std::size_t start = 0;
    while (start < text.size()) {
        // The earliest special token at or after `start` (the longest when two begin at the same place).
        std::size_t found = std::string_view::npos, found_length = 0;
        std::uint32_t found_rank = 0;
        for (std::size_t k = 0; k < impl_->specials.size(); ++k) {
            const auto& [name, rank] = impl_->specials[k];
            if (!searched[k] || (next_at[k] != std::string_view::npos && next_at[k] < start)) {
                next_at[k] = text.find(name, start);
                searched[k] = true;
            }
            auto at = next_at[k];
            if (at != std::string_view::npos && (at < found || (at == found && name.size() > found_length))) {
                found = at;
                found_length = name.size();
                found_rank = rank;
            }
        }
        auto end = found == std::string_view::npos ? text.size() : found;
        impl_->encode_ordinary(text.substr(start, end - start), out);
        if (found == std::string_view::npos) break;
        out.push_back(found_rank);
        start = found + found_length;
    }
    return out;
}

std::vector<std::uint32_t> BpeEncoder::encode_ordinary(std::string_view input) const {
    std::string repaired;
    const std::string_view text = valid_utf8(input, repaired);
    std::vector<std::uint32_t> out;
    out.reserve(text.size() / 3 + 1);
    impl_->encode_ordinary(text, out);
    return out;
}

std::uint64_t BpeEncoder::count(std::string_view text) const { return encode(text).size(); }

std::vector<std::string_view> BpeEncoder::pre_tokenize(std::string_view text) const {
    std::vector<std::string_view> pieces;
    impl_->for_each_piece(text, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

std::string BpeEncoder::decode(const std::vector<std::uint32_t>& tokens) const {
    std::string out;
    for (auto token : tokens)
        if (token < impl_->by_rank.size()) out.append(impl_->by_rank[token]);
    return out;
}

std::filesystem::path installed_rank_table(std::string_view encoding) {
    return Folders::installed_resources_dir() / "tokenizers" / (std::string(encoding) + ".json");
}

core::Result<std::shared_ptr<const BpeEncoder>> shared_encoder() {
    static std::once_flag once;
    static std::shared_ptr<const BpeEncoder> encoder;
    std::call_once(once, [] {
        if (auto loaded = BpeEncoder::load(installed_rank_table("cl100k_base"))) encoder = *loaded;
    });
    if (!encoder) return core::fail(make_error(ExtractError::Tokenizer, "Failed to load cl100k_base tokenizer"));
    return encoder;
}

core::Result<std::uint64_t> count_tokens(std::string_view text) {
    auto encoder = TRY(shared_encoder());
    return encoder->count(text);
}

std::uint64_t tokens_or_estimate(const core::Result<std::uint64_t>& count, std::uint64_t estimate) {
    return count ? *count : estimate;
}

std::string_view budget_window(std::string_view text, std::uint64_t max_tokens) {
    // The margin keeps the pre-tokeniser's pieces before the cut the same as in the whole text.
    constexpr std::uint64_t margin = 64;
    constexpr std::uint64_t typical_token_bytes = 8;
    if (max_tokens == 0 || max_tokens > (UINT64_MAX / longest_token_bytes) - margin) return text;
    const auto wanted = max_tokens + margin;
    const auto ceiling = wanted * longest_token_bytes;  // surely enough tokens, whatever the text
    // Grow from a window that ordinary text fills with enough tokens, so that a huge text costs a few times the
    // budget, not the whole text and not the ceiling (a giant word tokenises slowly).
    for (std::uint64_t size = wanted * typical_token_bytes;; size *= 4) {
        if (size >= text.size()) return text;
        if (size >= ceiling) return core::cut_at_bytes(text, static_cast<std::size_t>(ceiling));
        auto window = core::cut_at_bytes(text, static_cast<std::size_t>(size));
        auto count = count_tokens(window);
        if (!count || *count > wanted) return window;
    }
}

std::uint64_t tokens_or_estimate(std::string_view text) { return tokens_or_estimate(count_tokens(text), text.size() / 4); }

core::Result<std::string> truncate_to_tokens(std::string_view text, std::uint64_t n) {
    auto encoder = TRY(shared_encoder());
    auto tokens = encoder->encode(text);
    if (tokens.size() <= n) return std::string(text);
    tokens.resize(static_cast<std::size_t>(n));
    auto bytes = encoder->decode(tokens);
    if (!core::is_valid_utf8(bytes))
        return core::fail(make_error(ExtractError::Truncation, "the cut falls inside a multi-byte character"));
    return bytes;
}

}  // namespace lumora::extract
