// The strict reader against the plain nlohmann parse, on the same generated 1 MB document: a list of catalogue
// entries with nested records, lists, optional values, numbers and accented texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace bench_json {

// Times JSON reading and writing on one generated text. The structs Attachment, Message and Page
// mirror that text, and the json_record overloads tie JSON keys to their members. The document()
// text is built once and shared by the benchmarks, which parse it inside the timed loop or, for
// the writers, once before it.
struct Attachment {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> content_type;
};
// Nothing here calls this by name. The Tag<Attachment> argument makes bench_json an associated
// namespace, so an unqualified call elsewhere can find the overload. The function-local static is
// built on the first call and then shared by reference.
const core::json::Record<Attachment>& json_record(core::json::Tag<Attachment>) {
    using core::json::field;
    static const core::json::Record<Attachment> record("Attachment", field("name", &Attachment::name),
                                                       field("size", &Attachment::size),
                                                       field("content_type", &Attachment::content_type));
    return record;
}

struct Message {
    std::string id;
    std::string subject;
    std::string body_preview;
    // Needs 64 bits: the generated values start at 1700000000000.
    std::int64_t received = 0;
    double score = 0;
    bool is_read = false;
    std::vector<std::string> categories;
    std::vector<Attachment> attachments;
    std::optional<std::string> conversation_id;
};
const core::json::Record<Message>& json_record(core::json::Tag<Message>) {
    using core::json::field;
    // The JSON keys are camelCase while the members are not, so the strings must match the text in
    // document(), not the member names. That text also carries "importance", which has no field
    // here.
    static const core::json::Record<Message> record(
        "Message", field("id", &Message::id), field("subject", &Message::subject),
        field("bodyPreview", &Message::body_preview), field("received", &Message::received),
        field("score", &Message::score), field("isRead", &Message::is_read).or_default(),
        field("categories", &Message::categories).or_default(),
        field("attachments", &Message::attachments).or_default(),
        field("conversationId", &Message::conversation_id));
    return record;
}

struct Page {
    std::vector<Message> value;
    std::optional<std::string> next_link;
};
const core::json::Record<Page>& json_record(core::json::Tag<Page>) {
    using core::json::field;
    static const core::json::Record<Page> record("Page", field("value", &Page::value),
                                                 field("@odata.nextLink", &Page::next_link));
    return record;
}

// About 1 MB of JSON text, with an unknown key per message as real service answers have.
const std::string& document() {
    // Built on the first call only. The benchmarks call document() before their loops, so
    // generation is never timed.
    static const std::string text = [] {
        std::string out = "{\"value\": [";
        // The size is tested before an entry is added, so the text ends slightly above 1,000,000
        // bytes and no entry is cut short.
        for (int i = 0; out.size() < 1'000'000; ++i) {
            if (i > 0) out += ", ";
            // Doubled braces are fmt escapes for single ones. Within the raw strings \" and \n
            // stay as backslash sequences, so the parsers have JSON escapes to decode. The
            // conversationId argument brings its own quotes so that null stays bare: i = 5 gives
            // null, i = 57 gives "conv-7". Sizes repeat every 97 entries, from 1024 to 99328.
            out += fmt::format(
                R"({{"id": "AAMkAGI2TG93AAA{:06}", "subject": "Reunión de seguimiento número {}", )"
                R"("bodyPreview": "Hola equipo, adjunto el informe \"trimestral\" con los cambios\nSaludos", )"
                R"("received": {}, "score": {}, "isRead": {}, "categories": ["Azul", "Proyecto {}"], )"
                R"("importance": "normal", "attachments": [{{"name": "informe-{}.pdf", "size": {}, )"
                R"("content_type": "application/pdf"}}, {{"name": "nota.txt", "size": 12, "content_type": null}}], )"
                R"("conversationId": {}}})",
                i, i, 1700000000000LL + i * 7919LL, 0.5 + i * 0.001, i % 3 == 0 ? "true" : "false", i % 17, i,
                1024 * (i % 97 + 1), i % 5 == 0 ? "null" : fmt::format("\"conv-{}\"", i % 50));
        }
        out += "], \"@odata.nextLink\": \"https://graph.example/v1.0/me/messages?$skip=100\"}";
        return out;
    }();
    return text;
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    // The parsed tree is a temporary, so freeing it is part of each timed iteration.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

// Same parse, but ordered_json keeps keys in document order where the plain json type sorts them.
void BM_NlohmannOrderedParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannOrderedParse);

void BM_StrictParseValue(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = core::json::parse_value(text);
        if (!value) state.SkipWithError(value.error().message().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParseValue);

// Fills the structs through the json_record overloads, where BM_StrictParseValue stops at a
// generic value.
void BM_StrictReadRecords(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto page = core::json::parse_record<Page>(text);
        if (!page) state.SkipWithError(page.error().message().c_str());
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReadRecords);

void BM_WriteRecords(benchmark::State& state) {
    // Parsed before the loop, so only writing is timed. Page has no member for "importance", so
    // this output lacks a key that BM_NlohmannDump writes.
    auto page = core::json::parse_record<Page>(document());
    for (auto _ : state) benchmark::DoNotOptimize(core::json::write_record(*page));
}
BENCHMARK(BM_WriteRecords);

void BM_NlohmannDump(benchmark::State& state) {
    auto value = nlohmann::ordered_json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(BM_NlohmannDump);

void BM_WriteSorted(benchmark::State& state) {
    // Keys arrive in document order (id, subject, bodyPreview), which is not alphabetical, so the
    // input is not sorted beforehand.
    auto value = nlohmann::ordered_json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(core::json::write_sorted(value));
}
BENCHMARK(BM_WriteSorted);

}  // namespace bench_json

// Defines main, so it has to stand outside the namespace.
BENCHMARK_MAIN();
