// Loading a long chat thread: `get_thread_messages` through the command table on the task pool, its answer written
// as the reply text the window receives, for the whole thread and for the window of 40 the page reads. Threads of 20, 300 and 1,200 messages whose
// answers carry what real ones do (text parts, tool calls with their results, numbered sources, token usage).
#include <benchmark/benchmark.h>

#include "bench_data_dir.h"
#include "bench_main.h"

#include <future>
#include <string>

#include <fmt/format.h>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/concurrency/notify.h"
#include "core/concurrency/task_pool.h"
#include "core/json/writer.h"
#include "state/llm_client_slot.h"
#include "store/chat_store.h"
#include "store/init_database.h"
#include "support/temp_dir.h"

namespace {

// The text depends only on the seed, so message i reads the same in every thread size. `length`
// counts bytes and is a minimum: the last word and its separator may run past it.
std::string prose(int seed, std::size_t length) {
    static const char* words[] = {"la",       "evaluación", "del",   "trimestre", "incluye", "proyectos",
                                  "alumnos",  "según",      "rúbrica", "entrega", "fecha",   "informe",
                                  "docentes", "calendario", "aula",  "criterios"};
    std::string out;
    // Unsigned arithmetic wraps, and the large multiplier moves neighbouring seeds far apart, so
    // messages i and i + 1 do not begin from nearly equal states.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    while (out.size() < length) {
        state = state * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat quickly, so the word comes from bits 16 to
        // 19. The modulus must match the 16 entries of `words`.
        out += words[(state >> 16) % 16];
        // Three bits are all zero in one case of eight, so a sentence ends about every eighth
        // word.
        out += (state & 0x70) == 0 ? ".\n" : " ";
    }
    return out;
}

// Each answer carries at least 2 × 1,500 bytes of tool results, 5 × 300 of excerpts and its own
// text of 1,200 again, about 5,700 bytes. The metadata therefore outweighs the message content in
// the reply.
std::string answer_metadata(int i, const std::string& content) {
    core::Json calls = core::Json::array();
    for (int c = 0; c < 2; ++c)
        calls.push_back({{"id", fmt::format("call_{}_{}", i, c)},
                         {"name", "search_files"},
                         {"arguments", fmt::format(R"({{"query":"{}"}})", prose(i + c, 40))},
                         {"result_text", prose(i * 7 + c, 1500)},
                         {"stage", "complete"},
                         {"elapsed_ms", 120 + c}});
    core::Json sources = core::Json::array();
    for (int s = 0; s < 5; ++s)
        sources.push_back({{"number", s + 1},
                           {"title", fmt::format("Documento {}.docx", s)},
                           {"path", fmt::format("/home/u/Documentos/Documento {}.docx", s)},
                           {"excerpt", prose(i * 13 + s, 300)}});
    // The text part repeats `content`, so the answer's text is in the row twice: once in its
    // column and once in here.
    core::Json parts = core::Json::array();
    parts.push_back({{"type", "text"}, {"text", content}});
    core::Json metadata = {{"parts", parts},
                           {"tool_calls", calls},
                           {"numbered_sources", sources},
                           {"token_usage", {{"input_tokens", 5000 + i}, {"output_tokens", 400}}}};
    return core::json::write_sorted(metadata);
}

// Member order matters: `context` is initialised from the members above it, and `table`, declared
// last among the objects, is destroyed before the pool and context it was built with.
struct ThreadFixture {
    testing_support::TempDir dir{"thread-messages-bench"};
    std::shared_ptr<lumora::store::DbPool> db;
    lumora::Folders folders = lumora::Folders::from_environment();
    core::AsyncMutex config_lock;
    lumora::config::AppConfig config = lumora::config::AppConfig::defaults();
    lumora::app::LlmClientSlot model;
    core::Notify client_ready;
    core::TaskPool pool{4};
    lumora::commands::CommandContext context{folders, config_lock, config, model, client_ready};
    std::unique_ptr<lumora::commands::CommandTable> table;
    std::int64_t thread_id = 0;

    explicit ThreadFixture(int messages) {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        db = lumora::store::init_database(options).value();
        // `context` borrows this pointer while `db` keeps ownership. It is set before the table
        // receives the context.
        context.db = db.get();
        table = std::make_unique<lumora::commands::CommandTable>(context, pool);
        lumora::commands::register_all_commands(*table);
        auto connection = db->acquire().value();
        auto transaction = connection->begin_immediate().value();
        // The thread row comes first because its rowid is the `thread_id` of every message and the
        // argument that load() sends.
        thread_id = transaction.connection()
                        .execute("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('t', 1, 1)")
                        .value()
                        .last_insert_rowid;
        // Even messages are the user's and odd ones are answers, so a thread of 1,200 has 600 rows
        // with metadata. `created_at` rises by one per row, which leaves no ties in the order by
        // time.
        for (int i = 0; i < messages; ++i) {
            const bool user = i % 2 == 0;
            const std::string content = user ? prose(i, 120) : prose(i, 1200);
            const std::optional<std::string> metadata =
                user ? std::nullopt : std::optional<std::string>(answer_metadata(i, content));
            (void)transaction.connection().execute(
                "INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) VALUES (?, ?, ?, ?, ?)",
                {thread_id, user ? "user" : "assistant", content, 1000 + i, metadata});
        }
        (void)transaction.commit();
    }

    // The reply text's length, or 0 when the command failed. `limit` 0 reads the whole thread.
    std::size_t load(int limit = 0) {
        // The callback refers to this local promise, so load() must not return before the callback
        // has run; waiting on the future ensures that. A second call of the callback would throw,
        // because a promise takes one value.
        std::promise<lumora::commands::CommandResult> answer;
        core::Json args{{"threadId", thread_id}};
        // The key is left out for 0, since its absence is what asks for the whole thread.
        if (limit > 0) args["limit"] = limit;
        table->dispatch_command("get_thread_messages", args,
                                [&](lumora::commands::CommandResult r) { answer.set_value(std::move(r)); });
        auto result = answer.get_future().get();
        // Writing the text happens inside load(), so the timed loops cover serialisation as well
        // as the query.
        return result ? core::json::write_record(*result).size() : 0;
    }
};

void BM_GetThreadMessages(benchmark::State& state) {
    // Built outside the loop, so filling the database is not timed. The library may call this
    // function several times while it settles on an iteration count, and each call generates a new
    // database.
    ThreadFixture fixture(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = fixture.load();
        if (bytes == 0) state.SkipWithError("get_thread_messages failed");
    }
    // The size from the last iteration; the thread does not change between iterations.
    state.counters["reply_KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_GetThreadMessages)->Arg(20)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);

// What the page reads when it opens a thread: the newest 40 messages and the count before them.
void BM_GetThreadWindowOf40(benchmark::State& state) {
    // A thread of 20 fits inside the window, so it reads as many messages as the whole-thread
    // benchmark. The 300 and 1,200 cases show how far the cost of a window depends on the messages
    // outside it.
    ThreadFixture fixture(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = fixture.load(40);
        if (bytes == 0) state.SkipWithError("get_thread_messages failed");
    }
    state.counters["reply_KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_GetThreadWindowOf40)->Arg(20)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data_dir("thread-messages-bench-data");
    return run_registered_benchmarks(argc, argv);
}
