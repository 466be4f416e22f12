// A real crash in the middle of indexing: a child process indexes a generated folder of documents with the
// generated test embedding model and dies by SIGKILL at row writes picked by a seeded schedule over a clean run's
// writes (while files are being stored, while chunks are being embedded, inside a statement and its transaction);
// a new process then indexes the folder again. The chunk table must equal that of an uninterrupted run: no chunk
// lost, none duplicated, no file left pending. The child kills itself at the chosen write, so the moment does not
// depend on how fast either process runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "embeddings/model_files.h"
#include "store/db_pool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumora;

fs::path bin_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Starts the indexing child with its standard output in `output`; with `kill_at` it dies at that row write.
pid_t start_child(const fs::path& database, const fs::path& folder, const fs::path& data, const fs::path& output,
                  std::optional<std::int64_t> kill_at = std::nullopt) {
    const std::string program = (bin_folder() / "lumora-index-child").string();
    std::vector<std::string> args = {program, database.string(), folder.string(), data.string()};
    if (kill_at) args.push_back(std::to_string(*kill_at));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The row writes a completed child reported.
std::int64_t reported_writes(const fs::path& output) {
    std::ifstream in(output);
    std::int64_t writes = -1;
    in >> writes;
    return writes;
}

// Waits for the child's end (a hang guard of minutes); its wait status.
int wait_child(pid_t pid) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the indexing child never ended";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

std::shared_ptr<store::DbPool> open(const fs::path& database) {
    store::DbPoolOptions options;
    options.database_file = database;
    options.acquire_timeout = std::chrono::seconds(30);
    return store::DbPool::open(options).value();
}

std::int64_t count(const fs::path& database, std::string_view sql) {
    auto pool = open(database);
    auto connection = pool->acquire();
    EXPECT_TRUE(connection);
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value);
    return value ? *value : -1;
}

// (content id, chunk index) → (chunk text, vector bytes), and the number of rows of each key.
struct ChunkTable {
    std::map<std::pair<std::string, std::int64_t>, std::pair<std::string, std::vector<std::uint8_t>>> rows;
    std::int64_t row_count = 0;
    std::int64_t vec_rows = 0;
    std::int64_t fts_rows = 0;
    std::int64_t files = 0;
    std::int64_t pending = 0;
};

ChunkTable read_chunks(const fs::path& database) {
    auto pool = open(database);
    auto connection = pool->acquire();
    EXPECT_TRUE(connection);
    ChunkTable table;
    auto rows = (*connection)->fetch_all("SELECT content_id, chunk_index, chunk_text, vector FROM unified_embeddings");
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
        auto blob = row.get<store::Blob>("vector").value();
        table.rows[{row.get<std::string>("content_id").value(), row.get<std::int64_t>("chunk_index").value()}] = {
            row.get<std::string>("chunk_text").value(), std::vector<std::uint8_t>(blob.begin(), blob.end())};
        ++table.row_count;
    }
    table.vec_rows = (*connection)->fetch_int("SELECT COUNT(*) FROM unified_vec_embeddings").value();
    table.fts_rows = (*connection)->fetch_int("SELECT COUNT(*) FROM unified_chunks_fts").value();
    table.files = (*connection)->fetch_int("SELECT COUNT(*) FROM files").value();
    table.pending = (*connection)->fetch_int("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0").value();
    return table;
}

class IndexRestart : public ::testing::Test {
protected:
    void SetUp() override {
        const auto model = bin_folder().parent_path() / "test-data" / "embedding-model";
        ASSERT_TRUE(fs::exists(model / "onnx" / "model.onnx"));
        const auto cache = embeddings::fastembed_cache_dir(data());
        fs::create_directories(cache);
        fs::copy(model, cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Short documents (one chunk each; every tenth has two), spread over ten sub-folders.
        for (int i = 0; i < kDocuments; ++i) {
            std::string text = "Documento " + std::to_string(i) + ": informe.\n\n";
            for (int j = 0; j < (i % 10 == 0 ? 25 : 1); ++j) {
                text += "Párrafo " + std::to_string(j) + " del documento " + std::to_string(i) +
                        " sobre presupuestos y ventas. ";
            }
            const auto path = corpus() / ("carpeta" + std::to_string(i % 10)) / ("doc" + std::to_string(i) + ".txt");
            ASSERT_TRUE(testing_support::write_file(path, text));
        }
    }
    fs::path data() const { return dir_.path() / "data"; }
    fs::path corpus() const { return dir_.path() / "corpus"; }
    fs::path database(std::string_view name) const { return dir_.path() / (std::string(name) + ".db"); }
    fs::path output(std::string_view name) const { return dir_.path() / (std::string(name) + ".out"); }

    static constexpr int kDocuments = 20;
    static constexpr int kChunks = kDocuments + kDocuments / 10;

    testing_support::TempDir dir_{"lumora-index-restart"};
};

TEST_F(IndexRestart, AProcessKilledMidRunLeavesAnIndexTheNextStartCompletesExactly) {
    const auto clean_db = database("clean");
    ASSERT_EQ(wait_child(start_child(clean_db, corpus(), data(), output("clean"))), 0);
    const auto clean = read_chunks(clean_db);
    ASSERT_EQ(clean.files, kDocuments);
    ASSERT_EQ(clean.pending, 0);
    ASSERT_EQ(clean.row_count, kChunks);
    ASSERT_EQ(clean.vec_rows, clean.row_count);
    ASSERT_EQ(clean.fts_rows, clean.row_count);
    const std::int64_t writes = reported_writes(output("clean"));
    ASSERT_GT(writes, clean.row_count) << "the child counts every row it writes";

    // One kill in each stretch of the run's writes: while the files are stored, while their chunks are embedded,
    // and late, while the last chunks are embedded and the files marked done; where in each stretch the fixed seed
    // picks. The last stops short of the run's final writes, so the run is still going.
    std::mt19937_64 random(54);
    const std::pair<std::int64_t, std::int64_t> stretches[] = {
        {1, writes / 5}, {writes / 5 + 1, writes * 3 / 4}, {writes * 3 / 4 + 1, writes - writes / 50}};
    std::vector<std::int64_t> kill_points;
    for (const auto& [low, high] : stretches) {
        kill_points.push_back(std::uniform_int_distribution<std::int64_t>(low, high)(random));
    }
    for (const std::int64_t kill_at : kill_points) {
        SCOPED_TRACE("killed at row write " + std::to_string(kill_at) + " of " + std::to_string(writes));
        const std::string name = "killed" + std::to_string(kill_at);
        const auto db = database(name);
        const int status = wait_child(start_child(db, corpus(), data(), output(name), kill_at));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the run ended before the kill (wait status " << status << ", exit code "
            << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        EXPECT_LT(count(db, "SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), kDocuments);

        ASSERT_EQ(wait_child(start_child(db, corpus(), data(), output(name + "-restart"))), 0);
        const auto restarted = read_chunks(db);
        EXPECT_EQ(restarted.files, kDocuments);
        EXPECT_EQ(restarted.pending, 0);
        EXPECT_EQ(restarted.row_count, clean.row_count);
        EXPECT_EQ(restarted.vec_rows, clean.row_count);
        EXPECT_EQ(restarted.fts_rows, clean.row_count);
        EXPECT_TRUE(restarted.rows == clean.rows);
    }
}

}  // namespace
