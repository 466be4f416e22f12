// The lazy entry points of the lazily loaded libraries: a library is mapped on the first call of any of its functions, and
// that first call reaches the real function with its arguments intact, variadic ones, vector registers and stack
// arguments included. C++ libraries (the PDF readers) work through them as C ones do.
#include <curl/curl.h>
#include <curl/mprintf.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/pdf_backend.h"
#include "extract/pdf_objects.h"

namespace {

bool is_loaded(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

bool curl_is_loaded() { return is_loaded("libcurl.so.4"); }

// A one-page PDF that says "Hola lazy".
std::string one_page_pdf() {
    const std::string contents = "BT /F1 24 Tf 20 50 Td (Hola lazy) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Each test runs in a process of its own (CTest), so nothing has called libcurl before it.
TEST(LazyLibraryTest, LoadsTheLibraryOnTheFirstCallWithItsArgumentsIntact) {
    ASSERT_FALSE(curl_is_loaded());

    // The first call binds: eight integer arguments (two on the stack), doubles in vector registers and the
    // variadic register count must all survive the binding.
    char buffer[128];
    const int written = curl_msnprintf(buffer, sizeof buffer, "%d|%s|%.2f|%ld|%d|%d|%.1f|%c", 7, "siete", 2.5,
                                       1234567890123L, -3, 42, -0.5, 'z');
    EXPECT_STREQ(buffer, "7|siete|2.50|1234567890123|-3|42|-0.5|z");
    EXPECT_EQ(written, 39);
    EXPECT_TRUE(curl_is_loaded());

    // Every vector argument register in use, and more doubles on the stack, on another function's first call.
    char* text = curl_maprintf("%.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %d", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0,
                               7.0, 8.0, 9.0, 10.0, 11);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1 2 3 4 5 6 7 8 9 10 11");
    curl_free(text);

    // A bound function answers like the library's own on later calls.
    const int again = curl_msnprintf(buffer, sizeof buffer, "%s-%d", "otra", 2);
    EXPECT_STREQ(buffer, "otra-2");
    EXPECT_EQ(again, 6);
    EXPECT_EQ(std::string(curl_version()).rfind("libcurl/", 0), 0u);
}

TEST(LazyLibraryTest, ThreadsBindingOneFunctionAtOnceAllReachIt) {
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<long long> seen(threads, 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            seen[i] = static_cast<long long>(curl_getdate("Sun, 06 Nov 1994 08:49:37 GMT", nullptr));
        });
    }
    for (auto& t : pool) t.join();
    for (long long value : seen) EXPECT_EQ(value, 784111777LL);
}

TEST(LazyLibraryTest, ThePdfReadersWorkThroughTheirStandIns) {
    ASSERT_FALSE(is_loaded("libpoppler-cpp.so.0"));
    ASSERT_FALSE(is_loaded("libqpdf.so.29"));
    const auto path = std::filesystem::temp_directory_path() / ("lazy-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << one_page_pdf();

    auto gauge = lumora::extract::PdfStreamGauge::open(path);
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->page_count(), 1u);
    auto cost = gauge->page_cost(0, 1u << 20);
    ASSERT_TRUE(cost);
    EXPECT_GT(cost->bytes, 30u);  // the contents stream at least

    auto document = lumora::extract::default_pdf_backend().open(path);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ((*document)->page_count(), 1u);
    const auto text = (*document)->page_text(0);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Hola lazy"), std::string::npos) << *text;
    const auto picture = (*document)->render_page(0, 80);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 80u);
    EXPECT_EQ(picture->height, 40u);
    EXPECT_EQ(picture->rgba.size(), 80u * 40u * 4u);

    EXPECT_TRUE(is_loaded("libpoppler-cpp.so.0"));
    EXPECT_TRUE(is_loaded("libqpdf.so.29"));
    document->reset();
    std::filesystem::remove(path);
}

}  // namespace
