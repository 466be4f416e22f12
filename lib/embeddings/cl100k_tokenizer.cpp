#include "embeddings/chunk_tokenizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "core/codec/base64.h"
#include "core/text/utf8.h"

namespace lumora::embeddings {

struct Cl100kTokenizer::Impl {
    pcre2_code* pattern = nullptr;
    std::unordered_map<std::string, TokenId> ranks;
    std::vector<std::string> bytes_of;  // by token id
    std::vector<std::pair<std::string, TokenId>> specials;

    ~Impl() {
        if (pattern != nullptr) pcre2_code_free(pattern);
    }

    void encode_piece(std::string_view piece, std::vector<TokenId>& out) const;
    void encode_plain(std::string_view text, std::vector<TokenId>& out) const;
};

namespace {

constexpr TokenId no_rank = std::numeric_limits<TokenId>::max();

}  // namespace

void Cl100kTokenizer::Impl::encode_piece(std::string_view piece, std::vector<TokenId>& out) const {
    if (auto whole = ranks.find(std::string(piece)); whole != ranks.end()) {
        out.push_back(whole->second);
        return;
    }
    // Byte-pair merging: repeatedly join the adjacent pair of lowest rank.
    std::vector<std::size_t> bounds(piece.size() + 1);
    for (std::size_t i = 0; i <= piece.size(); ++i) bounds[i] = i;
    std::string key;
    auto rank_of = [&](std::size_t i) -> TokenId {
        if (i + 2 >= bounds.size()) return no_rank;
        key.assign(piece.substr(bounds[i], bounds[i + 2] - bounds[i]));
        auto found = ranks.find(key);
        return found == ranks.end() ? no_rank : found->second;
    };
    std::vector<TokenId> pair_ranks(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) pair_ranks[i] = rank_of(i);
    while (bounds.size() > 2) {
        std::size_t best = 0;
        TokenId best_rank = no_rank;
        for (std::size_t i = 0; i + 2 < bounds.size(); ++i) {
            if (pair_ranks[i] < best_rank) {
                best_rank = pair_ranks[i];
                best = i;
            }
        }
        if (best_rank == no_rank) break;
        bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        pair_ranks.erase(pair_ranks.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        pair_ranks[best] = rank_of(best);
        if (best > 0) pair_ranks[best - 1] = rank_of(best - 1);
    }
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        auto found = ranks.find(std::string(piece.substr(bounds[i], bounds[i + 1] - bounds[i])));
        // Every single byte has a rank, so a part is always found.
        if (found != ranks.end()) out.push_back(found->second);
    }
}

void Cl100kTokenizer::Impl::encode_plain(std::string_view text, std::vector<TokenId>& out) const {
    if (text.empty()) return;
    std::string repaired;
    if (!core::is_valid_utf8(text)) {
        repaired = core::repair_utf8(text);
        text = repaired;
    }
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    std::size_t at = 0;
    std::uint32_t options = 0;
    while (at < text.size()) {
        const int rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                   options | PCRE2_NO_UTF_CHECK, match, nullptr);
        if (rc < 0) break;
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match);
        if (range[1] == range[0]) break;  // the pattern never matches empty text; stop rather than loop
        encode_piece(text.substr(range[0], range[1] - range[0]), out);
        at = range[1];
    }
    pcre2_match_data_free(match);
}

Cl100kTokenizer::Cl100kTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cl100kTokenizer::~Cl100kTokenizer() = default;

std::filesystem::path Cl100kTokenizer::table_path(const std::filesystem::path& resources_dir) {
    return resources_dir / "tokenizers" / "cl100k_base.json";
}

core::Result<std::shared_ptr<const Cl100kTokenizer>> Cl100kTokenizer::load(const std::filesystem::path& table) {
    std::ifstream in(table, std::ios::binary);
    if (!in) return core::fail("cannot read " + table.string());
    std::ostringstream text;
    text << in.rdbuf();
    auto impl = std::make_unique<Impl>();
    std::string pattern;
    try {
        const auto doc = nlohmann::json::parse(text.str());
        pattern = doc.at("pat_str").get<std::string>();
        for (const auto& [name, id] : doc.at("special_tokens").items()) {
            impl->specials.emplace_back(name, id.get<TokenId>());
        }
        const auto ranks = doc.at("bpe_ranks").get<std::string>();
        std::istringstream fields(ranks);
        std::string first, offset_text, token;
        fields >> first >> offset_text;
        TokenId rank = 0;
        if (std::from_chars(offset_text.data(), offset_text.data() + offset_text.size(), rank).ec != std::errc()) {
            return core::fail("bad rank table offset in " + table.string());
        }
        while (fields >> token) {
            auto bytes = core::base64_decode(token);
            if (!bytes) return core::fail("bad rank table entry in " + table.string());
            std::string piece(bytes->begin(), bytes->end());
            if (impl->bytes_of.size() <= rank) impl->bytes_of.resize(rank + 1);
            impl->bytes_of[rank] = piece;
            impl->ranks.emplace(std::move(piece), rank++);
        }
    } catch (const std::exception& error) {
        return core::fail(std::string("bad rank table: ") + error.what());
    }
    for (const auto& [name, id] : impl->specials) {
        if (impl->bytes_of.size() <= id) impl->bytes_of.resize(id + 1);
        impl->bytes_of[id] = name;
    }
    // Longest first, so a special token that starts another is not taken for it.
    std::sort(impl->specials.begin(), impl->specials.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    int code = 0;
    PCRE2_SIZE offset = 0;
    impl->pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                  &code, &offset, nullptr);
    if (impl->pattern == nullptr) return core::fail("cannot compile the tokenizer pattern");
    pcre2_jit_compile(impl->pattern, PCRE2_JIT_COMPLETE);
    return std::shared_ptr<const Cl100kTokenizer>(new Cl100kTokenizer(std::move(impl)));
}

std::vector<TokenId> Cl100kTokenizer::encode_ordinary(std::string_view text) const {
    std::vector<TokenId> out;
    out.reserve(text.size() / 3);
    impl_->encode_plain(text, out);
    return out;
}

std::vector<TokenId> Cl100kTokenizer::encode_with_special(std::string_view text) const {
    std::vector<TokenId> out;
    while (!text.empty()) {
        std::size_t best_at = std::string_view::npos;
        const std::pair<std::string, TokenId>* best = nullptr;
        for (const auto& special : impl_->specials) {
            const auto at = text.find(special.first);
            if (at != std::string_view::npos && at < best_at) {
                best_at = at;
                best = &special;
            }
        }
        if (best == nullptr) {
            impl_->encode_plain(text, out);
            break;
        }
        impl_->encode_plain(text.substr(0, best_at), out);
        out.push_back(best->second);
        text.remove_prefix(best_at + best->first.size());
    }
    return out;
}

std::optional<std::string> Cl100kTokenizer::decode(std::span<const TokenId> tokens) const {
    std::string bytes;
    for (auto token : tokens) {
        if (token >= impl_->bytes_of.size()) return std::nullopt;
        bytes += impl_->bytes_of[token];
    }
    if (!core::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace lumora::embeddings
