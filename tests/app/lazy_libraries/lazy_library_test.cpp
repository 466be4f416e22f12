// The stand-ins of a lazily loaded library (libcurl here): the library is mapped on the first call of any of its
// functions, and that first call reaches the real function with its arguments intact, variadic ones, vector
// registers and stack arguments included.
#include <curl/curl.h>
#include <curl/mprintf.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

bool curl_is_loaded() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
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

}  // namespace
