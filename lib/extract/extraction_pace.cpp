#include "extract/extraction_pace.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace lumora::extract {

namespace {

using Clock = std::chrono::steady_clock;

// A page of a manual holds a few hundred tokens; a budget is taken to need a page per hundred tokens, so a sparse
// document is still given the time to fill it.
constexpr std::uint64_t budget_tokens_per_page = 100;

struct Pace {
    ExtractionLimits limits;
    std::uint64_t max_tokens = 0;
    bool limit_cpu = false;
    Clock::time_point started;
    Clock::time_point deadline;
    rlim_t cpu_at_start = 0;
    std::function<void(std::uint64_t)> on_work;
};

std::optional<Pace>& current() {
    static std::optional<Pace> pace;
    return pace;
}

// Shared with the CPU signal's handler.
std::atomic<bool> stop_requested{false};
std::atomic<bool> reader_paced{false};  // the reader reported its work, so it looks at the stop between pages
std::atomic<std::uint64_t> grace_signals{0};  // CPU seconds a stopped reader has to finish
std::atomic<std::uint64_t> signals_seen{0};

void on_cpu_limit(int) {
    const auto seen = signals_seen.fetch_add(1) + 1;
    if (reader_paced.load() && seen <= grace_signals.load()) {
        stop_requested.store(true);
        return;
    }
    // Ended by the signal itself, so the program reads the file as having passed its CPU limit.
    ::signal(SIGXCPU, SIG_DFL);
    ::raise(SIGXCPU);
}

rlim_t cpu_seconds_used() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
}

// The soft CPU limit `seconds` after the extraction began; the hard limit is left alone so later files can be given
// theirs. Passing it raises SIGXCPU once per further CPU second.
void set_cpu_limit(rlim_t from, std::uint64_t seconds) {
    struct rlimit current_limit {};
    if (::getrlimit(RLIMIT_CPU, &current_limit) != 0) return;
    rlim_t soft = from + 1 + static_cast<rlim_t>(seconds);
    if (current_limit.rlim_max != RLIM_INFINITY && soft > current_limit.rlim_max) soft = current_limit.rlim_max;
    struct rlimit next {soft, current_limit.rlim_max};
    ::setrlimit(RLIMIT_CPU, &next);
}

}  // namespace

std::uint64_t paced_work_pages(std::uint64_t pages, std::uint64_t max_tokens, std::uint64_t content_bytes,
                               const ExtractionLimits& limits) {
    if (max_tokens != 0) pages = std::min(pages, max_tokens / budget_tokens_per_page + 1);
    if (limits.bytes_per_paced_page != 0) pages = std::min(pages, content_bytes / limits.bytes_per_paced_page);
    return pages;
}

void begin_paced_extraction(const ExtractionLimits& limits, std::uint64_t max_tokens, bool limit_cpu,
                            std::function<void(std::uint64_t)> on_work) {
    stop_requested.store(false);
    reader_paced.store(false);
    signals_seen.store(0);
    grace_signals.store(limits.helper_cpu_seconds);
    Pace pace;
    pace.limits = limits;
    pace.max_tokens = max_tokens;
    pace.limit_cpu = limit_cpu && limits.helper_cpu_seconds != 0;
    pace.started = Clock::now();
    pace.deadline = pace.started + limits.time_budget;
    pace.on_work = std::move(on_work);
    if (pace.limit_cpu) {
        struct sigaction action {};
        action.sa_handler = on_cpu_limit;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGXCPU, &action, nullptr);
        pace.cpu_at_start = cpu_seconds_used();
        set_cpu_limit(pace.cpu_at_start, limits.helper_cpu_seconds);
    }
    current() = std::move(pace);
}

void end_paced_extraction() {
    current().reset();
    reader_paced.store(false);
    stop_requested.store(false);
}

void report_extraction_pages(std::uint64_t pages, std::uint64_t content_bytes) {
    auto& pace = current();
    if (!pace) return;
    const auto work = paced_work_pages(pages, pace->max_tokens, content_bytes, pace->limits);
    pace->deadline = pace->started + pace->limits.time_budget + work * pace->limits.time_per_page;
    if (pace->limit_cpu) {
        const auto extra = (work * static_cast<std::uint64_t>(pace->limits.helper_cpu_per_page.count()) + 999) / 1000;
        set_cpu_limit(pace->cpu_at_start, pace->limits.helper_cpu_seconds + extra);
    }
    reader_paced.store(true);
    if (pace->on_work) pace->on_work(work);
}

bool extraction_stop_requested() {
    const auto& pace = current();
    if (!pace) return false;
    return stop_requested.load() || Clock::now() >= pace->deadline;
}

}  // namespace lumora::extract
