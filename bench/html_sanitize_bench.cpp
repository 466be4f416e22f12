// Cleaning remote HTML for display: a page of about 1 MB shaped like a OneNote page or a long mail thread
// (paragraphs, tables, styled spans, links, images and some markup that must go).
#include <benchmark/benchmark.h>

#include <string>

#include "html/html_sanitizer.h"

namespace {

std::string remote_page(std::size_t bytes) {
    std::string page = "<html><head><style>p{margin:0}</style></head><body>";
    for (int i = 0; page.size() < bytes; ++i) {
        page += "<div style=\"position:absolute;left:48px;top:" + std::to_string(i) +
                "px\"><p style=\"margin-top:0pt;color:#333\">Objetivos de la unidad " + std::to_string(i) +
                " con <b>negrita</b>, <a href=\"https://example.test/p/" + std::to_string(i) +
                "\" onclick=\"x()\">un enlace</a> y <span style=\"background:url(https://t.test/x)\">texto</span>.</p>"
                "<table border=\"1\"><tr><td>celda</td><td colspan=\"2\">otra</td></tr></table>"
                "<img src=\"https://example.test/i.png\" alt=\"imagen\" onerror=\"y()\"><script>z()</script></div>";
    }
    return page + "</body></html>";
}

void SanitizeRemotePage(benchmark::State& state) {
    const std::string page = remote_page(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::html::sanitize_html(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(SanitizeRemotePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
