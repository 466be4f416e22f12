// The OneNote page view: a page with 20 resource images inlined through the loopback Graph peer (against the same
// 20 downloads alone, so the difference is the page work), and the display clean-up and sanitiser over a 1 MB
// page (bytes per second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graph/downloads.h"
#include "graph/graph_client.h"
#include "html/html_sanitizer.h"
#include "onenote/page_display.h"
#include "support/graph_peer.h"

namespace {

// Sets both the number of images in the page and the number of URLs the download-only run fetches,
// so the two timings stay comparable.
constexpr int image_count = 20;

struct ImagePage {
    // Declared before client because members are built in declaration order and make_client reads
    // the peer's URL and token. Destruction runs in reverse, so the client goes before the peer it
    // talks to.
    testing_support::GraphPeer peer;
    std::string html;
    std::vector<std::string> urls;
    lumora::graph::GraphClient client;

    ImagePage() : client(make_client(peer)) {
        const std::string image(30'000, 'I');
        const std::string origin = lumora::onenote::origin_of(peer.base_url());
        html = "<html><head><title>t</title></head><body>";
        for (int i = 0; i < image_count; ++i) {
            const std::string path = "/me/onenote/resources/r" + std::to_string(i) + "/$value";
            // The peer is scripted with the path alone, while the URL in the page also carries the
            // origin and /v1.0. For i = 3 the scripted path is /me/onenote/resources/r3/$value.
            // Twenty bodies of 30,000 bytes make 600,000 image bytes per pass.
            peer.raw(path, testing_support::ScriptedResponse::text(image).with_header("Content-Type", "image/png"));
            urls.push_back(origin + "/v1.0" + path);
            html += "<div style=\"position:absolute;left:10px;top:20px\"><p data-id=\"" + std::to_string(i) +
                    "\">Párrafo con texto de la página número " + std::to_string(i) + "</p><img src=\"" + urls.back() +
                    "\" width=\"300\"></div>\n";
        }
        html += "</body></html>";
    }
    static lumora::graph::GraphClient make_client(testing_support::GraphPeer& peer) {
        lumora::graph::GraphClientOptions options;
        options.base_url = peer.base_url();
        return lumora::graph::GraphClient::from_access_token(peer.token(), options);
    }
};

// The static is built on the first call and then shared by both image benchmarks, which therefore
// use the same peer, client and URLs. Both call this before their timed loop, so the set-up isn't
// measured.
ImagePage& image_page() {
    static ImagePage page;
    return page;
}

void BM_PageContentWith20Images(benchmark::State& state) {
    auto& page = image_page();
    const std::string origin = lumora::onenote::origin_of(page.peer.base_url());
    // The returned downloader captures by reference. That holds because page refers to the static
    // object, which outlives every call.
    const lumora::onenote::DownloaderSource source = [&]() -> std::expected<lumora::onenote::ResourceDownload, std::string> {
        return [&](std::string_view url) { return lumora::graph::download_hosted_content(page.client, url); };
    };
    for (auto _ : state) {
        auto shown = lumora::onenote::render_page_html(page.html, origin, source);
        benchmark::DoNotOptimize(shown);
    }
}
// Wall-clock time is used because waiting for the peer's replies costs this thread little CPU
// time.
BENCHMARK(BM_PageContentWith20Images)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer's share: the same 20 downloads and nothing else.
void BM_Only20ImageDownloads(benchmark::State& state) {
    auto& page = image_page();
    for (auto _ : state) {
        for (const auto& url : page.urls) benchmark::DoNotOptimize(lumora::graph::download_hosted_content(page.client, url));
    }
}
BENCHMARK(BM_Only20ImageDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string megabyte_page() {
    std::string body;
    int i = 0;
    // The size is tested before a block is added, so the body ends at or just above 1,048,576
    // bytes.
    while (body.size() < (1u << 20)) {
        body += "<div style=\"position: absolute; left: " + std::to_string(i % 700) + "px; top: " +
                std::to_string(i % 900) + "px\" data-id=\"b" + std::to_string(i) +
                "\"><p lang=\"es\">Una línea de notas con <b>negrita</b>, <a href=\"https://example.com/" +
                std::to_string(i) + "\">un enlace</a> y más texto.</p>\n\n\n</div>\n";
        // Blocks 0, 50, 100 and so on also carry a script and a style element.
        if (i % 50 == 0) body += "<script>track(" + std::to_string(i) + ")</script><style>p{color:red}</style>";
        ++i;
    }
    return "<html><head><meta charset=\"utf-8\"><title>Página</title></head><body>" + body + "</body></html>";
}

void BM_CleanForDisplay1MB(benchmark::State& state) {
    const std::string html = megabyte_page();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::onenote::clean_html_for_display(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_CleanForDisplay1MB)->Unit(benchmark::kMillisecond);

void BM_CleanAndSanitize1MB(benchmark::State& state) {
    const std::string html = megabyte_page();
    for (auto _ : state) {
        // The sanitiser gets the cleaned text, but the rate below counts the raw page's bytes, as
        // in BM_CleanForDisplay1MB, so the two rates compare directly.
        benchmark::DoNotOptimize(lumora::html::sanitize_html(lumora::onenote::clean_html_for_display(html)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_CleanAndSanitize1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
