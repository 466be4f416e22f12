// The files' keyword index through the program's files run: after runs that add, change, remove and rename files it
// is what a full rebuild makes, a run with nothing to do leaves it untouched, and a run over many files, held
// mid-way, holds no lock that a writer refusing to wait would meet.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "pipeline_fixture.h"
#include "store/connection.h"
#include "search/file_keyword_search.h"
#include "store/files_fts.h"
#include "store/fts_heads.h"

namespace {

using namespace lumora;
using sync::IntegrationKind;

class FilesKeywordIndex : public pipeline_test::PipelineTest {
protected:
    // Each word's rows (path and bm25 score), by path.
    static std::vector<std::string> matches(store::Connection& c) {
        std::vector<std::string> out;
        for (const char* word : {"alfa", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "comun", "txt"}) {
            auto rows = c.fetch_all("SELECT f.path AS path, bm25(files_fts) AS score FROM files_fts JOIN files f ON "
                                    "f.id = files_fts.rowid WHERE files_fts MATCH ? ORDER BY f.path",
                                    {std::string_view(word)});
            EXPECT_TRUE(rows) << rows.error().message();
            std::string line = word;
            for (const auto& row : rows.value_or(std::vector<store::Row>{})) {
                line += fmt::format(" {}:{:.9f}", std::filesystem::path(row.get<std::string>("path").value())
                                                      .filename()
                                                      .string(),
                                    row.get<double>("score").value());
            }
            out.push_back(std::move(line));
        }
        return out;
    }
    // FTS5's own check against the rows passes, and every word finds what it finds in a copy rebuilt from scratch.
    std::vector<std::string> expect_as_rebuilt() {
        auto c = pool_->acquire();
        EXPECT_TRUE(c);
        if (!c) return {};
        auto checked = (*c)->execute("INSERT INTO files_fts(files_fts, rank) VALUES('integrity-check', 1)");
        EXPECT_TRUE(checked) << checked.error().message();
        const auto copy = dir_.path() / fmt::format("rebuilt{}.db", copies_++);
        EXPECT_TRUE((*c)->execute("VACUUM INTO ?", {copy.string()}));
        auto fresh = store::Connection::open(copy, std::chrono::milliseconds(1000));
        EXPECT_TRUE(fresh);
        if (!fresh) return {};
        EXPECT_TRUE((*fresh)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
        const auto found = matches(**c);
        EXPECT_EQ(found, matches(**fresh));
        return found;
    }
    std::string index_pages() {
        auto c = pool_->acquire();
        auto row = (*c)->fetch_one("SELECT COUNT(*) || ':' || COALESCE(SUM(length(block)), 0) || ':' || "
                                   "COALESCE(group_concat(hex(block), ''), '') AS pages FROM files_fts_data");
        return row ? row->get<std::string>("pages").value_or("") : "";
    }
    int copies_ = 0;
};

TEST_F(FilesKeywordIndex, RunsThatAddChangeRemoveAndRenameLeaveWhatARebuildMakes) {
    write("a.txt", "alfa beta comun");
    write("b.txt", "beta gamma comun");
    write("c.txt", "gamma delta comun");
    write("d.txt", "delta epsilon comun");
    auto coordinator = this->coordinator();
    ASSERT_TRUE(coordinator->coordinator_run(IntegrationKind::Files));
    expect_as_rebuilt();

    // As the watcher reports them.
    queue_->queue_modified(folder(), write("b.txt", "beta zeta zeta comun, otra vez"));
    std::filesystem::remove(folder() / "c.txt");
    queue_->queue_deleted(folder(), folder() / "c.txt");
    std::filesystem::rename(folder() / "d.txt", folder() / "e.txt");
    queue_->queue_deleted(folder(), folder() / "d.txt");
    queue_->queue_created(folder(), folder() / "e.txt");
    queue_->queue_created(folder(), write("f.txt", "eta alfa"));
    auto second = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(second) << second.error().message();
    const auto found = expect_as_rebuilt();
    ASSERT_EQ(found.size(), 9u);
    EXPECT_TRUE(found[2] == "gamma") << found[2];           // changed away and removed
    EXPECT_TRUE(found[3].starts_with("delta e.txt:")) << found[3];  // renamed
    EXPECT_EQ(found[3].find("d.txt"), std::string::npos);
    EXPECT_TRUE(found[6].starts_with("eta f.txt:")) << found[6];  // added

    // Nothing changed: the run leaves the index as it is.
    const auto before = index_pages();
    ASSERT_TRUE(coordinator->coordinator_run(IntegrationKind::Files));
    EXPECT_EQ(index_pages(), before);
    expect_as_rebuilt();
}

TEST_F(FilesKeywordIndex, AWriterThatDoesNotWaitWritesWhileARunOverManyFilesIsHeld) {
    constexpr int files = 100;
    for (int i = 0; i < files; ++i) write(fmt::format("f{}.txt", i), fmt::format("comun documento {}", i));
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    // Held at its second embedding call: every file is stored, most are still to embed.
    generator_->before_batch = [&](int call, const core::CancellationToken&) -> core::Result<void> {
        if (call != 2) return {};
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        return {};
    };
    auto coordinator = this->coordinator();
    auto run = std::async(std::launch::async, [&] { return coordinator->coordinator_run(IntegrationKind::Files); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    }
    // The keyword heads' background upkeep, woken by the chunks written so far, is another writer: held until the
    // run goes on.
    std::optional<store::FtsUpkeepHold> hold;
    {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        hold.emplace(**c);
    }
    {
        auto writer = store::Connection::open(data() / "lumora.db", std::chrono::milliseconds(0));
        ASSERT_TRUE(writer);
        for (std::string_view sql : {"INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('hilo', 1, 1)",
                                     "UPDATE files SET name = 'alfa.txt' WHERE id = (SELECT MIN(id) FROM files)"}) {
            auto written = (*writer)->execute(sql);
            EXPECT_TRUE(written) << sql << ": " << written.error().message();
        }
    }
    hold.reset();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'comun'"), files);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'alfa'"), 1);
    expect_as_rebuilt();
}

// A refill of the keyword index held after its first chunk (as an upgrade starts it): the files it has not reached
// are still found by their names and texts, each file once, the ones it reached through the index.
TEST_F(FilesKeywordIndex, ASearchDuringTheIndexRefillFindsTheFilesItHasNotReached) {
    {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        // Each long text fills a refill chunk alone: the refill started below reaches the first file only.
        for (const std::string_view sql :
             {"INSERT INTO files (path, name, text_excerpt) VALUES ('/d/a.txt', 'a.txt', "
              "replace(hex(zeroblob(60000)), '00', 'alfa '))",
              "INSERT INTO files (path, name, text_excerpt) VALUES ('/d/b.txt', 'b.txt', "
              "replace(hex(zeroblob(60000)), '00', 'beta '))",
              "INSERT INTO files (path, name, text_excerpt) VALUES ('/d/Presupuesto.txt', 'Presupuesto.txt', 'gamma')"}) {
            ASSERT_TRUE((*c)->execute(sql)) << sql;
        }
        auto transaction = (*c)->begin_immediate();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(store::start_files_fts_refill(**c));
        ASSERT_TRUE(transaction->commit());
    }
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'beta OR gamma'"), 0);
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"beta", {"b.txt"}},
        {"PRESUPUESTO", {"Presupuesto.txt"}},
        {"gamma", {"Presupuesto.txt"}},
        {"alfa", {"a.txt"}},
        {"alfa beta", {"a.txt", "b.txt"}},
        {"delta", {}},
    };
    const auto names_found = [&](const char* query) {
        auto found = search::keyword_search_files(*pool_, query, 10);
        EXPECT_TRUE(found) << found.error().message();
        std::vector<std::string> names;
        for (const auto& file : found.value_or(std::vector<store::FileRow>{})) names.push_back(file.name);
        return names;
    };
    for (const auto& [query, names] : cases) EXPECT_EQ(names_found(query), names) << query;

    {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE(store::continue_files_fts_refill(**c, {.pause = std::chrono::milliseconds(0)}));
    }
    for (const auto& [query, names] : cases) EXPECT_EQ(names_found(query), names) << query << " (refilled)";
}

}  // namespace
