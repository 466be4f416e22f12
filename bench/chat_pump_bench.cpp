// Event pump throughput: stream items from a chat run's channel to the transport, in events per second.
//   BM_PumpToNullSink   — the pump's own work (accumulate, build the payload) with a sink that drops events;
//   BM_PumpToEventHub   — into the host's EventHub with the page listening (payload written as JSON text and
//                         queued), drained as the transport does;
//   BM_ChannelDrainOnly — reference: the same items through the bare channel with no pump work.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "chat/commands/event_pump.h"
#include "host/event_hub.h"

namespace {

using namespace lumora::chat;

class NullSink final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

// A run's stream: text deltas with a step and a tool round every 1000 items.
void feed(ChatStreamSender sender, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            (void)sender.send(stream_event::StepStarted{static_cast<std::uint64_t>(i / 1000)});
            (void)sender.send(stream_event::ToolStarted{"c", "search_files", R"({"query":"x"})", 0, std::nullopt});
            (void)sender.send(stream_event::ToolCompleted{std::nullopt, "search_files", "resultado", std::nullopt,
                                                          std::nullopt, 3, 0, std::nullopt});
        }
        (void)sender.send(stream_event::TextDelta{"palabra "});
    }
}

constexpr std::int64_t kItems = 100000;

void BM_PumpToNullSink(benchmark::State& state) {
    NullSink sink;
    for (auto _ : state) {
        auto channel = chat_stream_channel();
        StreamAccumulators acc;
        std::thread producer(feed, std::move(channel.sender), kItems);
        chat_event_pump(std::move(channel.receiver), acc, 1, sink, {});
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PumpToNullSink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpToEventHub(benchmark::State& state) {
    for (auto _ : state) {
        lumora::host::EventHub hub;
        for (const char* name : {"chat-stream-chunk", "chat-stream-step", "mcp-tool-start", "mcp-tool-complete"})
            hub.listen(name);
        // The transport sleeps until the hub's wake-up, as the real ones do, rather than polling the hub's lock.
        std::mutex wake_mutex;
        std::condition_variable woken;
        bool pending = false;  // guarded by wake_mutex
        bool done = false;     // guarded by wake_mutex
        hub.set_wake([&] {
            bool first = false;  // only the first event since the last drain needs to wake the transport
            {
                std::lock_guard lock(wake_mutex);
                first = !pending;
                pending = true;
            }
            if (first) woken.notify_one();
        });
        std::thread transport([&] {
            std::size_t drained = 0;
            for (;;) {
                bool last = false;
                {
                    std::unique_lock lock(wake_mutex);
                    woken.wait(lock, [&] { return pending || done; });
                    pending = false;
                    last = done;
                }
                drained += hub.drain().size();
                if (last) break;
            }
            benchmark::DoNotOptimize(drained);
        });
        auto channel = chat_stream_channel();
        StreamAccumulators acc;
        std::thread producer(feed, std::move(channel.sender), kItems);
        chat_event_pump(std::move(channel.receiver), acc, 1, hub, {});
        producer.join();
        {
            std::lock_guard lock(wake_mutex);
            done = true;
        }
        woken.notify_one();
        transport.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PumpToEventHub)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelDrainOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto channel = chat_stream_channel();
        std::thread producer(feed, std::move(channel.sender), kItems);
        std::int64_t seen = 0;
        while (channel.receiver.recv()) ++seen;
        producer.join();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelDrainOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
