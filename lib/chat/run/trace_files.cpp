#include "chat/run/trace_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/own_file.h"
#include "core/text/time_format.h"
#include "log/logger.h"
#include "tools/tool_result_bound.h"

namespace lumora::chat {

namespace {

std::atomic<std::uint64_t> main_trace_counter{0};
std::atomic<std::uint64_t> sub_agent_trace_counter{0};

// The traces folder inside the data folder, never reached through a link planted there.
bool make_traces_folder(const std::filesystem::path& trace_dir, const std::filesystem::path& folder,
                        std::string_view module, bool with_error) {
    auto made = core::make_own_folder(trace_dir, folder);
    if (made) return true;
    log::warn(module, with_error
                          ? fmt::format("could not create traces dir: {} ({})", folder.string(), made.error().message())
                          : fmt::format("could not create traces dir: {}", folder.string()));
    return false;
}

}  // namespace

bool is_trace_file_name(std::string_view name) {
    return name.starts_with("orvane_trace_") && name.ends_with(".ndjson");
}

void prune_trace_files(const std::filesystem::path& folder, std::size_t keep) {
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
    };
    std::vector<Entry> traces;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!is_trace_file_name(name)) continue;
        std::error_code time_ec;
        const auto modified = std::filesystem::last_write_time(it->path(), time_ec);
        if (time_ec) continue;
        traces.push_back({it->path(), modified});
    }
    if (traces.size() <= keep) return;
    std::stable_sort(traces.begin(), traces.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (std::size_t i = 0; i < traces.size() - keep; ++i) {
        std::error_code remove_ec;
        std::filesystem::remove(traces[i].path, remove_ec);
    }
}

std::string next_trace_file_name(std::chrono::system_clock::time_point now, std::optional<std::string_view> sub_agent) {
    const auto stamp = core::format_utc(now, "%Y%m%d_%H%M%S%.3f");
    if (sub_agent) {
        return fmt::format("orvane_trace_{}_{}_{}_{}.ndjson", *sub_agent, stamp, ::getpid(),
                           sub_agent_trace_counter.fetch_add(1));
    }
    return fmt::format("orvane_trace_{}_{}_{}.ndjson", stamp, ::getpid(), main_trace_counter.fetch_add(1));
}

std::shared_ptr<orvane::JsonTracer> open_run_tracer(const std::filesystem::path& trace_dir) {
    const auto folder = trace_dir / "traces";
    if (!make_traces_folder(trace_dir, folder, "chat_orvane", true)) return nullptr;
    prune_trace_files(folder);
    const auto path = folder / next_trace_file_name(std::chrono::system_clock::now());
    // Traced texts keep the bound of what reaches the model: a result bounded already, its note included, is whole.
    auto tracer = orvane::JsonTracer::open_trace_file(path, core::system_clock(),
                                                       tools::kMaxToolResultBytes + tools::kToolResultNoteBytes);
    if (!tracer) {
        log::warn("chat_orvane", fmt::format("failed to open trace file {}: {}", path.string(), tracer.error().message()));
        return nullptr;
    }
    log::info("chat_orvane", fmt::format("orvane tracer writing to {}", path.string()));
    return *tracer;
}

std::shared_ptr<orvane::JsonTracer> open_sub_agent_tracer(const std::filesystem::path& trace_dir,
                                                          std::string_view sub_agent) {
    const auto folder = trace_dir / "traces";
    if (!make_traces_folder(trace_dir, folder, "sub_agent", false)) return nullptr;
    const auto path = folder / next_trace_file_name(std::chrono::system_clock::now(), sub_agent);
    // Traced texts keep the bound of what reaches the model: a result bounded already, its note included, is whole.
    auto tracer = orvane::JsonTracer::open_trace_file(path, core::system_clock(),
                                                       tools::kMaxToolResultBytes + tools::kToolResultNoteBytes);
    if (!tracer) {
        log::warn("sub_agent", fmt::format("failed to open trace file {}: {}", path.string(), tracer.error().message()));
        return nullptr;
    }
    log::info("sub_agent", fmt::format("{} tracer writing to {}", sub_agent, path.string()));
    return *tracer;
}

}  // namespace lumora::chat
