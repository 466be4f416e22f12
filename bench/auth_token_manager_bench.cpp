// The token manager's common path: a valid cached token handed to many callers at once (every Graph request,
// synchronisation source and back-end call asks for one), next to the floor for that work: a bare shared-lock
// read of a string.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include "auth/token_manager.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

// A token of a typical length (Microsoft access tokens are JWTs of 1–2 KB).
const std::string sample_token(1500, 'x');

lumora::auth::TokenManager& manager() {
    static testing_support::TempDir dir("lumora-bench-auth");
    static bool logger_ready = [] {
        lumora::log::init_logger(lumora::Folders(lumora::Folders::Environment{.appdata = dir.path().string()}));
        return true;
    }();
    (void)logger_ready;
    static lumora::auth::TokenManager instance;
    static bool filled = [] {
        instance.update_cached_token(sample_token, std::chrono::system_clock::now() + std::chrono::hours(10));
        return true;
    }();
    (void)filled;
    return instance;
}

void BM_GetAccessTokenCached(benchmark::State& state) {
    auto& tokens = manager();
    for (auto _ : state) {
        auto token = tokens.get_access_token();
        benchmark::DoNotOptimize(token);
    }
}
BENCHMARK(BM_GetAccessTokenCached)->Threads(1)->Threads(16)->UseRealTime();

std::shared_mutex bare_mutex;
std::string bare_token = sample_token;

void BM_SharedLockStringRead(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy;
        {
            std::shared_lock lock(bare_mutex);
            copy = bare_token;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SharedLockStringRead)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
