// A real crash in the middle of indexing: a child process indexes a generated folder of 1,000 documents with the
// generated test embedding model and is killed with SIGKILL at several moments (while files are being stored,
// while chunks are being embedded); a new process then indexes the folder again. The chunk table must equal that
// of an uninterrupted run: no chunk lost, none duplicated, no file left pending.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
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

pid_t start_child(const fs::path& database, const fs::path& folder, const fs::path& data) {
    const std::string program = (bin_folder() / "lumora-index-child").string();
    std::vector<std::string> args = {program, database.string(), folder.string(), data.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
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

std::int64_t count_or_zero(const fs::path& database, std::string_view sql) {
    // Until the child has switched its new database to write-ahead logging, a second connection's switch could
    // race with it (SQLite answers one of the two "busy" at once to avoid a deadlock), so nothing is read before.
    if (!fs::exists(database.string() + "-wal")) return 0;
    auto pool = open(database);
    auto connection = pool->acquire();
    if (!connection) return 0;
    auto value = (*connection)->fetch_int(sql);
    return value ? *value : 0;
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
        // 1,000 short documents (one chunk each; every fiftieth has two), spread over ten sub-folders.
        for (int i = 0; i < 1000; ++i) {
            std::string text = "Documento " + std::to_string(i) + ": informe.\n\n";
            for (int j = 0; j < (i % 50 == 0 ? 25 : 1); ++j) {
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

    testing_support::TempDir dir_{"lumora-index-restart"};
};

TEST_F(IndexRestart, AProcessKilledMidRunLeavesAnIndexTheNextStartCompletesExactly) {
    const auto clean_db = database("clean");
    ASSERT_EQ(wait_child(start_child(clean_db, corpus(), data())), 0);
    const auto clean = read_chunks(clean_db);
    ASSERT_EQ(clean.files, 1000);
    ASSERT_EQ(clean.pending, 0);
    ASSERT_EQ(clean.row_count, 1020);
    ASSERT_EQ(clean.vec_rows, clean.row_count);
    ASSERT_EQ(clean.fts_rows, clean.row_count);

    // Killed while files are being stored, early and late in embedding.
    const std::vector<std::pair<std::string, std::string>> moments = {
        {"storing", "SELECT COUNT(*) >= 200 FROM files"},
        {"embedding early", "SELECT COUNT(*) >= 50 FROM unified_embeddings"},
        {"embedding late", "SELECT COUNT(*) >= " + std::to_string(clean.row_count * 3 / 4) + " FROM unified_embeddings"},
    };
    for (const auto& [moment, condition] : moments) {
        SCOPED_TRACE(moment);
        const auto db = database(moment.substr(0, moment.find(' ')) + std::to_string(moment.size()));
        const pid_t child = start_child(db, corpus(), data());
        int status = 0;
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) != 0) break;  // ended before the moment came
            if (count_or_zero(db, condition) == 1) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(killed) << "the run ended before the kill (wait status " << status << ", exit code "
                            << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_LT(count_or_zero(db, "SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 1000);

        ASSERT_EQ(wait_child(start_child(db, corpus(), data())), 0);
        const auto restarted = read_chunks(db);
        EXPECT_EQ(restarted.files, 1000);
        EXPECT_EQ(restarted.pending, 0);
        EXPECT_EQ(restarted.row_count, clean.row_count);
        EXPECT_EQ(restarted.vec_rows, clean.row_count);
        EXPECT_EQ(restarted.fts_rows, clean.row_count);
        EXPECT_TRUE(restarted.rows == clean.rows);
    }
}

}  // namespace
