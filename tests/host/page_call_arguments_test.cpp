// The argument of the page's event delivery: an owned variant holding the batch text, freed with its handle, so
// a long session of streamed answers keeps no batch after it was handed to the page — also when a real page (a
// web view under a virtual X display) is given them.
#include <gtest/gtest.h>

#include <glib.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "host/desktop/page_call_arguments.h"
#include "smoke/page_calls.h"

namespace {

using lumora::host::EventRecord;
using lumora::host::event_batch_arguments;
using lumora::host::event_batch_text;

// What WebKit does with the arguments of a call: reads every entry, takes nothing.
std::string read_batch_as_webkit_does(GVariant* arguments) {
    std::string batch;
    GVariantIter iter;
    g_variant_iter_init(&iter, arguments);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(&iter, "{&sv}", &key, &value))
        if (std::string(key) == "batch") batch = g_variant_get_string(value, nullptr);
    return batch;
}

// The text deltas of one streamed answer, a few per main-loop turn as the window drains them.
std::vector<std::vector<EventRecord>> answer_batches(std::uint64_t first_id) {
    std::vector<std::vector<EventRecord>> batches;
    std::uint64_t id = first_id;
    for (int turn = 0; turn < 20; ++turn) {
        std::vector<EventRecord> batch;
        for (int piece = 0; piece < 3; ++piece)
            batch.push_back({"chat-stream-chunk", id++,
                             R"({"content":"y algo más de texto para la respuesta ","threadId":7})"});
        batches.push_back(std::move(batch));
    }
    batches.push_back({{"chat-stream-complete", id, R"({"threadId":7,"message":"clave7 y algo más"})"}});
    return batches;
}

TEST(PageCallArguments, AnOwnedDictionaryWithTheBatchText) {
    const struct {
        const char* name;
        std::vector<EventRecord> records;
    } cases[] = {
        {"one event without payload", {{"python-init-failed", 1, ""}}},
        {"events in order", {{"chat-status", 2, R"({"stage":"generating"})"}, {"chat-stream-chunk", 3, R"({"content":"Hola"})"}}},
        {"text outside ASCII and quotes", {{"chat-stream-chunk", 4, R"({"content":"«añadir» \"x\" 日本 😀"})"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arguments = event_batch_arguments(c.records);
        ASSERT_NE(arguments, nullptr);
        EXPECT_FALSE(g_variant_is_floating(arguments.get()));
        EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("a{sv}")));
        EXPECT_EQ(read_batch_as_webkit_does(arguments.get()), event_batch_text(c.records));
    }
}

TEST(PageCallArguments, ManyStreamedAnswersKeepNoBatch) {
    // Warm the allocator's caches first, so what stays afterwards is what the deliveries keep.
    for (const auto& batch : answer_batches(1)) read_batch_as_webkit_does(event_batch_arguments(batch).get());
    const std::size_t before = mallinfo2().uordblks;
    std::size_t delivered = 0;
    std::uint64_t id = 100;
    for (int answer = 0; answer < 400; ++answer) {
        for (const auto& batch : answer_batches(id)) {
            const auto arguments = event_batch_arguments(batch);
            delivered += read_batch_as_webkit_does(arguments.get()).size();
            id += batch.size();
        }
    }
    const std::size_t after = mallinfo2().uordblks;
    const std::size_t kept = after > before ? after - before : 0;
    // A variant left floating would keep every batch text (megabytes here); an owned one keeps none of them.
    ASSERT_GT(delivered, std::size_t{1} << 20);
    EXPECT_LT(kept, delivered / 100) << "kept " << kept << " bytes of " << delivered << " delivered";
}

TEST(PageCallArguments, ARealPageKeepsNoDeliveredBatch) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const host_tests::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";

    const auto report = host_tests::run_page_calls(300, 32 * 1024, std::chrono::seconds(60));
    ASSERT_EQ(report.failure, "");
    // Every batch reached the page whole.
    EXPECT_EQ(report.answered, 300);
    ASSERT_GT(report.delivered, std::size_t{9} << 20);
    // The engine only reads the argument: a batch it was handed and the host did not free would stay on the
    // host's heap, all 9 MiB of them.
    const std::size_t kept = report.heap_after > report.heap_before ? report.heap_after - report.heap_before : 0;
    EXPECT_LT(kept, report.delivered / 4) << "kept " << kept << " bytes of " << report.delivered << " delivered";
}

}  // namespace
