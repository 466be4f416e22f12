// The previews of a file search: 30 hit files of 8 found chunks each, at 5,000 characters, 2 MB and 10 MB of
// stored text a file. Subject: the start of each file's text read alone (store/text_heads.h) and the previews
// made from it; reference: the whole text read, as the search did before, and the same previews made from it.
// The two alternate in pairs in one run, so that a change of the machine's load moves both alike; the previews of
// both must be equal. Figures: p50 and p95 of each, in milliseconds, and the median ratio.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_data_dir.h"
#include "search/document_words.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store/text_heads.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;

constexpr int files = 30;
constexpr int chunks_per_file = 8;
constexpr std::size_t chunk_chars = 450;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A file's stored text as the extractors frame it: their metadata comment, the heading block under the file's
// name, then the document's words up to `size` bytes.
std::string stored_text(const std::string& name, std::size_t size) {
    std::string text = fmt::format("<!-- Lumora-data: {{\"method\":\"pdf\"}} -->\n# {}\n\n**Type:** PDF\n\n---\n\n"
                                   "## Contenido del Documento\n",
                                   name);
    const char* words[] = {"informe", "trimestral", "de", "ventas", "con", "el", "presupuesto", "del", "proyecto",
                           "y", "la", "reunión", "del", "equipo", "sobre", "el", "contrato."};
    for (std::size_t w = 0; text.size() < size; ++w) {
        text += words[w % std::size(words)];
        text += w % 40 == 39 ? "\n" : " ";
    }
    text.resize(size);
    return text;
}

struct Hit {
    std::int64_t id;
    std::string name;
    std::string chunk;
};

void BM_SearchPreviews(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    testing_support::TempDir dir("lumora-previews-bench");
    store::DbPoolOptions options;
    options.database_file = dir.path() / "lumora.db";
    auto pool = store::DbPool::open(options);
    if (!pool || !store::initialize_schema(**pool) ||
        !store::ensure_indexer_columns(**pool, store::SourceType::LocalFile)) {
        state.SkipWithError("database set-up failed");
        return;
    }
    std::vector<Hit> hits;
    std::vector<std::int64_t> ids;
    {
        auto c = (*pool)->acquire().value();
        auto transaction = c->begin_immediate().value();
        for (int f = 0; f < files; ++f) {
            const std::string name = fmt::format("informe_{}.pdf", f);
            const std::string text = stored_text(name, size);
            if (!c->execute("INSERT INTO files (path, name, ext, text_excerpt, embedding_content) VALUES (?, ?, 'pdf', "
                            "?, ?)",
                            {"/d/" + name, name, text.substr(0, 500), text})) {
                state.SkipWithError("insert failed");
                return;
            }
            const std::int64_t id = c->fetch_int("SELECT last_insert_rowid()").value();
            ids.push_back(id);
            // The first chunk opens the text (inside the frame), the others spread over the document.
            for (int k = 0; k < chunks_per_file; ++k) {
                const std::size_t at = k == 0 ? 0 : (text.size() - chunk_chars) * k / chunks_per_file;
                hits.push_back({id, name, text.substr(at, chunk_chars)});
            }
        }
        if (!transaction.commit()) {
            state.SkipWithError("commit failed");
            return;
        }
    }
    using Previews = std::vector<std::string>;
    auto previews_of = [&](const std::map<std::int64_t, std::string>& indexed) {
        Previews out;
        for (const auto& hit : hits) {
            const auto found = indexed.find(hit.id);
            out.push_back(search::file_preview(hit.chunk, found == indexed.end() ? "" : found->second,
                                               search::IndexedFile{hit.name, std::nullopt}));
        }
        return out;
    };
    auto subject = [&](Previews& out) {
        auto c = (*pool)->acquire().value();
        out = previews_of(store::file_indexed_text_heads(*c, ids).value());
    };
    auto reference = [&](Previews& out) {
        auto c = (*pool)->acquire().value();
        std::string marks;
        std::vector<store::Param> params;
        for (const auto id : ids) {
            marks += marks.empty() ? "?" : ",?";
            params.emplace_back(id);
        }
        std::map<std::int64_t, std::string> indexed;
        auto rows = c->fetch_all(
            fmt::format("SELECT id, COALESCE(embedding_content, text_excerpt) AS indexed FROM files WHERE id IN ({})",
                        marks),
            params);
        if (!rows) {
            std::fprintf(stderr, "whole-text read failed: %s\n", rows.error().message().c_str());
            std::exit(1);
        }
        for (const auto& row : *rows) {
            indexed.emplace(row.get<std::int64_t>("id").value(), row.get<std::string>("indexed").value());
        }
        out = previews_of(indexed);
    };
    auto timed = [](auto&& side, Previews& out) {
        const auto start = std::chrono::steady_clock::now();
        side(out);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> subject_ms, reference_ms, ratios;
    Previews a, b;
    int pair = 0;
    for (auto _ : state) {
        double s = 0, r = 0;
        if (pair++ % 2 == 0) {
            s = timed(subject, a);
            r = timed(reference, b);
        } else {
            r = timed(reference, b);
            s = timed(subject, a);
        }
        if (a != b) {
            state.SkipWithError("the previews differ");
            return;
        }
        subject_ms.push_back(s);
        reference_ms.push_back(r);
        ratios.push_back(s / r);
    }
    state.counters["subject_p50_ms"] = percentile(subject_ms, 0.5);
    state.counters["subject_p95_ms"] = percentile(subject_ms, 0.95);
    state.counters["whole_text_p50_ms"] = percentile(reference_ms, 0.5);
    state.counters["whole_text_p95_ms"] = percentile(reference_ms, 0.95);
    state.counters["subject_over_whole"] = percentile(ratios, 0.5);
}

}  // namespace

BENCHMARK(BM_SearchPreviews)->Arg(5'000)->Arg(2 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-previews-bench-data");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
