// Benchmarks of the web tools: turning a 2 MB news-like page into the text `scrape_url` returns (noise removal,
// two parses, container pick, HTML-to-text, wrapping and tidying) next to the HTML layer's own conversion of the
// same page, and one `search_web` round trip against a loopback DuckDuckGo-shaped peer next to a bare request to
// the same peer (the difference is what the tool adds beyond the peer).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/http/client.h"
#include "html/html_to_text.h"
#include "support/http_test_server.h"
#include "web/page_text.h"
#include "web/web_service.h"

namespace {

// About 2 MB: navigation, scripts and styles around an article of many paragraphs, lists and a table.
const std::string& big_page() {
    static const std::string page = [] {
        std::string html = "<!doctype html><html><head><title>Noticias del día</title><style>p{margin:0}</style>"
                           "<script>var tracking = {a: 1};</script></head><body>"
                           "<nav><ul><li><a href='/'>Inicio</a></li><li><a href='/m'>Mundo</a></li></ul></nav>"
                           "<header><h1>Diario</h1></header><article>";
        int i = 0;
        while (html.size() < 2'000'000) {
            html += "<h2>Sección " + std::to_string(i) + "</h2><p>El consejo aprobó ayer el presupuesto número " +
                    std::to_string(i) +
                    " tras una larga sesión en la que se debatieron las partidas de educación, sanidad y transporte "
                    "público, con <b>enmiendas</b> de todos los grupos y una <a href='/x'>votación</a> ajustada.</p>"
                    "<script>track(" + std::to_string(i) + ");</script><ul><li>Primero</li><li>Segundo</li></ul>"
                    "<table><tr><td>Partida</td><td>Importe</td></tr><tr><td>Educación</td><td>120</td></tr></table>";
            ++i;
        }
        html += "</article><aside>Publicidad</aside><footer>Pie de página</footer></body></html>";
        return html;
    }();
    return page;
}

void BM_HtmlLayerToText2MB(benchmark::State& state) {
    const std::string& page = big_page();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::html::html_to_text(page));
    state.SetBytesProcessed(std::int64_t(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlLayerToText2MB)->Unit(benchmark::kMillisecond);

void BM_ScrapePageText2MB(benchmark::State& state) {
    const std::string& page = big_page();
    for (auto _ : state) {
        auto text = lumora::web::html_page_text(page);
        benchmark::DoNotOptimize(lumora::web::truncate_content(text.text));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * page.size()));
}
BENCHMARK(BM_ScrapePageText2MB)->Unit(benchmark::kMillisecond);

struct SearchPeer {
    testing_support::HttpTestServer server;
    SearchPeer() {
        std::string page = "<html><body>";
        for (int i = 0; i < 30; ++i) {
            page += "<div class=\"result\"><h2><a class=\"result__a\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2F" +
                    std::to_string(i) + "&rut=x\">Resultado " + std::to_string(i) +
                    "</a></h2><a class=\"result__snippet\">Un resumen del resultado con varias palabras.</a></div>";
        }
        page += "</body></html>";
        auto answer = testing_support::ScriptedResponse::text(page);
        answer.content_type = "text/html; charset=utf-8";
        server.route("POST", "/html/", answer);
    }
};

SearchPeer& peer() {
    static SearchPeer p;
    return p;
}

void BM_SearchPeerOnly(benchmark::State& state) {
    core::http::Client client;
    for (auto _ : state) {
        auto r = client.send(core::http::Request::post(peer().server.url("/html/"), "q=presupuesto",
                                                       "application/x-www-form-urlencoded"));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SearchPeerOnly)->Unit(benchmark::kMillisecond);

void BM_SearchWebRoundTrip(benchmark::State& state) {
    lumora::web::WebServiceOptions options;
    options.config = std::make_shared<lumora::web::WebSearchConfig>();
    options.duckduckgo_url = peer().server.url("");
    lumora::web::WebService service(options);
    for (auto _ : state)
        benchmark::DoNotOptimize(service.search_web({"presupuesto", 30}, core::CancellationToken::never()));
}
BENCHMARK(BM_SearchWebRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
