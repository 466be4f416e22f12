#include "vision/bpe_tokenizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/text/utf8.h"

namespace lumora::vision {

// Named rather than anonymous: the tokenizer's Impl holds these types.
namespace bpe_detail {

using Doc = nlohmann::json;

struct PrependStep {
    std::string prefix;
};
struct ReplaceStep {
    std::string from, to;
};
using NormalizerStep = std::variant<PrependStep, ReplaceStep>;

struct ReplaceDecoder {
    std::string from, to;
};
struct ByteFallbackDecoder {};
struct FuseDecoder {};
struct StripDecoder {
    std::string content;
    std::size_t start = 0, stop = 0;
};
using DecoderStep = std::variant<ReplaceDecoder, ByteFallbackDecoder, FuseDecoder, StripDecoder>;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const auto found = text.find(from, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

core::Result<std::string> pattern_string(const Doc& pattern) {
    if (pattern.is_object() && pattern.contains("String")) return pattern.at("String").get<std::string>();
    return core::fail("tokenizer.json: only plain-text Replace patterns are supported");
}

core::Result<void> parse_normalizer(const Doc& node, std::vector<NormalizerStep>& out) {
    if (node.is_null()) return {};
    const auto type = node.value("type", std::string());
    if (type == "Sequence") {
        for (const auto& step : node.at("normalizers")) TRY(parse_normalizer(step, out));
    } else if (type == "Prepend") {
        out.emplace_back(PrependStep{node.at("prepend").get<std::string>()});
    } else if (type == "Replace") {
        out.emplace_back(ReplaceStep{TRY(pattern_string(node.at("pattern"))), node.at("content").get<std::string>()});
    } else {
        return core::fail("tokenizer.json: unsupported normalizer " + type);
    }
    return {};
}

core::Result<void> parse_decoder(const Doc& node, std::vector<DecoderStep>& out) {
    if (node.is_null()) return {};
    const auto type = node.value("type", std::string());
    if (type == "Sequence") {
        for (const auto& step : node.at("decoders")) TRY(parse_decoder(step, out));
    } else if (type == "Replace") {
        out.emplace_back(ReplaceDecoder{TRY(pattern_string(node.at("pattern"))), node.at("content").get<std::string>()});
    } else if (type == "ByteFallback") {
        out.emplace_back(ByteFallbackDecoder{});
    } else if (type == "Fuse") {
        out.emplace_back(FuseDecoder{});
    } else if (type == "Strip") {
        out.emplace_back(StripDecoder{node.at("content").get<std::string>(), node.value("start", std::size_t{0}),
                                      node.value("stop", std::size_t{0})});
    } else {
        return core::fail("tokenizer.json: unsupported decoder " + type);
    }
    return {};
}

// "<0x4F>" → 0x4F.
std::optional<std::uint8_t> byte_token_value(std::string_view token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
    int value = 0;
    for (char c : token.substr(3, 2)) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= c - '0';
        else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
        else return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
    const auto decoded = core::decode_utf8(text.substr(at));
    return decoded.length == 0 ? 1 : decoded.length;
}

}  // namespace bpe_detail

using namespace bpe_detail;

struct BpeTokenizer::Impl {
    std::unordered_map<std::string, std::int64_t> vocab;
    std::unordered_map<std::int64_t, std::string> tokens;  // id → text, added tokens included
    std::unordered_map<std::string, std::size_t> merge_ranks;  // "left right" → rank
    std::vector<std::pair<std::string, std::int64_t>> added;  // longest first
    std::optional<std::int64_t> unk_id;
    bool byte_fallback = false;
    std::vector<NormalizerStep> normalizer;
    std::vector<DecoderStep> decoder;
    std::vector<std::int64_t> template_before, template_after;  // special ids around the sequence

    std::string normalize(std::string_view text) const {
        std::string out(text);
        for (const auto& step : normalizer) {
            if (const auto* prepend = std::get_if<PrependStep>(&step)) {
                if (!out.empty()) out = prepend->prefix + out;
            } else {
                const auto& replace = std::get<ReplaceStep>(step);
                out = replace_all(out, replace.from, replace.to);
            }
        }
        return out;
    }

    std::optional<std::size_t> rank_of(const std::string& left, const std::string& right) const {
        const auto found = merge_ranks.find(left + ' ' + right);
        if (found == merge_ranks.end()) return std::nullopt;
        return found->second;
    }

    core::Result<void> encode_piece(std::string_view text, std::vector<std::int64_t>& ids) const {
        std::vector<std::string> symbols;
        for (std::size_t i = 0; i < text.size();) {
            const auto n = utf8_length_at(text, i);
            symbols.emplace_back(text.substr(i, n));
            i += n;
        }
        // Merge the best-ranked adjacent pair until none is left.
        for (;;) {
            std::optional<std::size_t> best;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                const auto rank = rank_of(symbols[i], symbols[i + 1]);
                if (rank && (!best || *rank < *best)) {
                    best = rank;
                    at = i;
                }
            }
            if (!best) break;
            symbols[at] += symbols[at + 1];
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        for (const auto& symbol : symbols) {
            if (auto found = vocab.find(symbol); found != vocab.end()) {
                ids.push_back(found->second);
                continue;
            }
            bool done = false;
            if (byte_fallback) {
                std::vector<std::int64_t> bytes;
                for (unsigned char c : symbol) {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    const std::string name = std::string("<0x") + hex[c >> 4] + hex[c & 15] + ">";
                    auto found = vocab.find(name);
                    if (found == vocab.end()) break;
                    bytes.push_back(found->second);
                }
                if (bytes.size() == symbol.size()) {
                    ids.insert(ids.end(), bytes.begin(), bytes.end());
                    done = true;
                }
            }
            if (!done) {
                if (!unk_id) return core::fail("the text has a piece the vocabulary cannot express");
                ids.push_back(*unk_id);
            }
        }
        return {};
    }
};

BpeTokenizer::BpeTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BpeTokenizer::~BpeTokenizer() = default;

core::Result<std::unique_ptr<BpeTokenizer>> BpeTokenizer::parse(std::string_view tokenizer_json) {
    auto impl = std::make_unique<Impl>();
    try {
        const Doc doc = Doc::parse(tokenizer_json);
        const auto& model = doc.at("model");
        if (model.value("type", std::string()) != "BPE") return core::fail("tokenizer.json: the model is not BPE");
        for (const auto& [token, id] : model.at("vocab").items()) {
            impl->vocab.emplace(token, id.get<std::int64_t>());
            impl->tokens.emplace(id.get<std::int64_t>(), token);
        }
        std::size_t rank = 0;
        for (const auto& merge : model.at("merges")) {
            std::string key;
            if (merge.is_string()) {
                key = merge.get<std::string>();
                if (key.find(' ') == std::string::npos) return core::fail("tokenizer.json: a merge is not a pair");
            } else {
                key = merge.at(0).get<std::string>() + ' ' + merge.at(1).get<std::string>();
            }
            impl->merge_ranks.emplace(std::move(key), rank++);
        }
        impl->byte_fallback = model.value("byte_fallback", false);
        if (model.contains("unk_token") && model.at("unk_token").is_string()) {
            auto found = impl->vocab.find(model.at("unk_token").get<std::string>());
            if (found != impl->vocab.end()) impl->unk_id = found->second;
        }
        if (doc.contains("added_tokens")) {
            for (const auto& token : doc.at("added_tokens")) {
                auto content = token.at("content").get<std::string>();
                const auto id = token.at("id").get<std::int64_t>();
                impl->tokens[id] = content;
                if (!content.empty()) impl->added.emplace_back(std::move(content), id);
            }
            std::stable_sort(impl->added.begin(), impl->added.end(),
                             [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        }
        TRY(parse_normalizer(doc.value("normalizer", Doc()), impl->normalizer));
        const auto pre = doc.value("pre_tokenizer", Doc());
        if (!pre.is_null()) return core::fail("tokenizer.json: pre-tokenizers are not supported");
        TRY(parse_decoder(doc.value("decoder", Doc()), impl->decoder));

        const auto processor = doc.value("post_processor", Doc());
        if (!processor.is_null()) {
            if (processor.value("type", std::string()) != "TemplateProcessing")
                return core::fail("tokenizer.json: unsupported post-processor");
            const auto& specials = processor.value("special_tokens", Doc::object());
            bool after = false;
            for (const auto& item : processor.at("single")) {
                if (item.contains("Sequence")) {
                    after = true;
                    continue;
                }
                const auto name = item.at("SpecialToken").at("id").get<std::string>();
                if (!specials.contains(name)) return core::fail("tokenizer.json: unknown special token " + name);
                for (const auto& id : specials.at(name).at("ids"))
                    (after ? impl->template_after : impl->template_before).push_back(id.get<std::int64_t>());
            }
        }
    } catch (const std::exception& e) {
        return core::fail(e.what());
    }
    return std::unique_ptr<BpeTokenizer>(new BpeTokenizer(std::move(impl)));
}

core::Result<std::vector<std::int64_t>> BpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids = impl_->template_before;
    std::size_t start = 0, at = 0;
    auto flush = [&](std::size_t end) -> core::Result<void> {
        if (end > start) {
            const auto normalized = impl_->normalize(text.substr(start, end - start));
            if (!normalized.empty()) TRY(impl_->encode_piece(normalized, ids));
        }
        return {};
    };
    while (at < text.size()) {
        const std::pair<std::string, std::int64_t>* matched = nullptr;
        for (const auto& entry : impl_->added) {
            if (text.substr(at).starts_with(entry.first)) {
                matched = &entry;
                break;
            }
        }
        if (matched == nullptr) {
            at += utf8_length_at(text, at);
            continue;
        }
        TRY(flush(at));
        ids.push_back(matched->second);
        at += matched->first.size();
        start = at;
    }
    TRY(flush(text.size()));
    ids.insert(ids.end(), impl_->template_after.begin(), impl_->template_after.end());
    return ids;
}

core::Result<std::string> BpeTokenizer::decode(const std::vector<std::uint32_t>& ids) const {
    std::vector<std::string> pieces;
    pieces.reserve(ids.size());
    for (auto id : ids) {
        auto found = impl_->tokens.find(static_cast<std::int64_t>(id));
        if (found != impl_->tokens.end()) pieces.push_back(found->second);
    }
    for (const auto& step : impl_->decoder) {
        if (const auto* replace = std::get_if<ReplaceDecoder>(&step)) {
            for (auto& piece : pieces) piece = replace_all(piece, replace->from, replace->to);
        } else if (std::holds_alternative<ByteFallbackDecoder>(step)) {
            // Runs of byte tokens become text; bytes that are not valid UTF-8 become U+FFFD, one per byte.
            std::vector<std::string> out;
            std::string bytes;
            std::size_t run = 0;
            auto close_run = [&] {
                if (run == 0) return;
                if (core::is_valid_utf8(bytes)) out.push_back(bytes);
                else
                    for (std::size_t i = 0; i < run; ++i) out.emplace_back("\xEF\xBF\xBD");
                bytes.clear();
                run = 0;
            };
            for (auto& piece : pieces) {
                if (auto byte = byte_token_value(piece)) {
                    bytes.push_back(static_cast<char>(*byte));
                    ++run;
                } else {
                    close_run();
                    out.push_back(std::move(piece));
                }
            }
            close_run();
            pieces = std::move(out);
        } else if (std::holds_alternative<FuseDecoder>(step)) {
            std::string joined;
            for (const auto& piece : pieces) joined += piece;
            pieces.assign(1, std::move(joined));
        } else {
            const auto& strip = std::get<StripDecoder>(step);
            for (auto& piece : pieces) {
                std::string_view view = piece;
                for (std::size_t i = 0; i < strip.start && view.starts_with(strip.content); ++i)
                    view.remove_prefix(strip.content.size());
                for (std::size_t i = 0; i < strip.stop && view.ends_with(strip.content); ++i)
                    view.remove_suffix(strip.content.size());
                piece = std::string(view);
            }
        }
    }
    std::string text;
    for (const auto& piece : pieces) text += piece;
    return text;
}

}  // namespace lumora::vision
