// A program that indexes one folder the way the application does (the start-up's search and pipeline services over
// the embedding model pool, one run of the local-files integration) and exits 0 when the run completed, printing
// the number of rows its connections wrote (inserted, updated or deleted). The tests kill it mid-run and start it
// again.
//
//     lumora-index-child <database file> <folder> <data folder holding fastembed_cache> [<kill at row write>]
//
// With the last argument the program kills itself with SIGKILL at that row write, inside the statement and its
// transaction, the way a crash or a power cut stops it: nothing of the run gets a chance to clean up.
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/concurrency/task_pool.h"
#include "core/event_sink.h"
#include "embeddings/model_pool.h"
#include "startup/pipeline_services.h"
#include "startup/search_services.h"
#include "store/db_pool.h"
#include "store/schema.h"

namespace {

using namespace lumora;

class NoEvents final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

// Row writes of every connection of the process, and the one to die at (0: none).
std::atomic<std::int64_t> row_writes{0};
std::int64_t kill_at = 0;

void on_row_write(void*, int, const char*, const char*, sqlite3_int64) {
    if (row_writes.fetch_add(1) + 1 == kill_at) ::raise(SIGKILL);
}

// Registered before any connection opens, so SQLite calls it for each new connection.
int watch_row_writes(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(db, on_row_write, nullptr);
    return SQLITE_OK;
}

int run(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <database> <folder> <data folder> [<kill at row write>]\n", argv[0]);
        return 2;
    }
    if (argc == 5) kill_at = std::strtoll(argv[4], nullptr, 10);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch_row_writes));
    store::DbPoolOptions options;
    options.database_file = argv[1];
    auto pool = store::DbPool::open(options);
    if (!pool || !store::initialize_schema(**pool)) return 3;
    auto manager = app::model_pool_factory(std::filesystem::path(argv[3]))(1);
    if (!manager) {
        std::fprintf(stderr, "model: %s\n", manager.error().chain().c_str());
        return 4;
    }
    auto search = app::start_search_services(*pool, std::shared_ptr<embeddings::EmbeddingsManager>(std::move(*manager)),
                                             nullptr, app::SearchServicesOptions{.rerank = false});
    if (!search.processor) return 5;
    config::AppConfig settings;
    config::FolderConfig folder;
    folder.path = argv[2];
    folder.name = "corpus";
    settings.folders = {folder};
    core::TaskPool tasks(32);
    const auto services = app::start_pipeline_services(app::PipelineServiceInputs{
        .pool = *pool,
        .processor = search.processor,
        .config = std::make_shared<app::SharedConfig>(settings),
        .events = std::make_shared<NoEvents>(),
        .task_pool = &tasks,
        .blocking_pool = app::embedding_blocking_pool(),
        .data_dir = argv[3],
    });
    if (!services.host) return 6;
    auto outcome = services.host->run(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    if (!outcome) {
        std::fprintf(stderr, "run: %s\n", outcome.error().message().c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(row_writes.load()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
