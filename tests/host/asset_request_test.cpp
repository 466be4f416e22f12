// Serving the embedded front end: request resolution, content types and the page's security headers, over the
// fixture `dist` packed at build time exactly as the product packs the real front end.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "host/asset_request.h"
#include "host/embedded_assets.h"

namespace {

using lumora::host::AssetResponse;
using lumora::host::embedded_assets;
using lumora::host::resolve_asset_request;

std::string header(const AssetResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

TEST(AssetRequest, ResolvesPathsAsThePageExpects) {
    struct Case {
        const char* path;
        int status;
        const char* marker;  // text found in the fixture file that comes back (empty for a 404)
        const char* type;
    };
    const Case cases[] = {
        {"/", 200, "<div id=\"root\">", "text/html"},
        {"", 200, "<div id=\"root\">", "text/html"},
        {"/index.html", 200, "<div id=\"root\">", "text/html"},
        {"/settings", 200, "<div id=\"root\">", "text/html"},  // a route of the page
        {"/about", 200, "about page", "text/html"},     // path + ".html"
        {"/docs", 200, "docs index", "text/html"}, // path + "/index.html"
        {"/docs/", 200, "docs index", "text/html"},
        {"/assets/app-Tq3LmZ8x.js", 200, "Stand-in for the front end", "text/javascript"},
        {"/assets/app-Tq3LmZ8x.css", 200, ".logo {", "text/css"},
        {"/vite.svg", 200, "<svg", "image/svg+xml"},
        {"/assets/pixel-Kp2Qr7Wx.png", 200, "IHDR", "image/png"},
        {"/assets/with%20space.txt", 200, "space in the name", "text/plain"},
        {"/Vite.svg", 404, "", "text/plain"},             // keys differ by case
        {"/assets/gone-12345678.js", 404, "", "text/plain"},  // a missing module is not answered with the page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AssetResponse r = resolve_asset_request(embedded_assets(), c.path, "lumora://app");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.content_type, c.type);
        if (c.status == 200) {
            EXPECT_NE(r.body.find(c.marker), std::string::npos);
        }
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "lumora://app");
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
        EXPECT_NE(header(r, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
}

TEST(AssetRequest, NotFoundNamesThePath) {
    AssetResponse r = resolve_asset_request(embedded_assets(), "/assets/gone.js", "lumora://app");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find("assets/gone.js"), std::string::npos);
}

TEST(AssetRequest, ContentTypesOfPicturesAndFontsComeFromTheirBytes) {
    using lumora::host::content_type_for;
    EXPECT_EQ(content_type_for("/a/KaTeX_Main-abc.woff2", "wOF2rest"), "font/woff2");
    EXPECT_EQ(content_type_for("/a/KaTeX_Main-abc.woff", "wOFFrest"), "font/woff");
    EXPECT_EQ(content_type_for("/a/KaTeX_Main-abc.ttf", std::string("\x00\x01\x00\x00rest", 8)), "font/ttf");
    EXPECT_EQ(content_type_for("/a/photo-abc.jpg", "\xff\xd8\xff\xe0rest"), "image/jpeg");
    EXPECT_EQ(content_type_for("/a/worker.min-abc.mjs", "export{}"), "text/javascript");
    EXPECT_EQ(content_type_for("/a/blob.bin", "??"), "application/octet-stream");
}

TEST(AssetRequest, PercentDecodingKeepsBrokenEscapes) {
    using lumora::host::percent_decode;
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode("/%C3%B1"), "/\xc3\xb1");
    EXPECT_EQ(percent_decode("/100%"), "/100%");
    EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(AssetSet, DamagedOrTruncatedStreamsYieldNothing) {
    const std::string text(5000, 'x');
    std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    packed.resize(size);
    const std::string blob = packed + packed.substr(0, packed.size() / 2) + "garbage!";
    const lumora::host::AssetEntry entries[] = {
        {"/a.txt", 0, packed.size()},
        {"/b.txt", packed.size(), packed.size() / 2},
        {"/c.txt", packed.size() + packed.size() / 2, 8},
    };
    lumora::host::AssetSet set(entries, reinterpret_cast<const unsigned char*>(blob.data()));
    EXPECT_EQ(set.get("/a.txt"), text);
    EXPECT_FALSE(set.get("/b.txt").has_value());
    EXPECT_FALSE(set.get("/c.txt").has_value());
    EXPECT_FALSE(set.get("/d.txt").has_value());
    EXPECT_FALSE(set.get("/A.txt").has_value());
}

}  // namespace
