// A watched folder indexed the way the program does it: the folder's watcher records its changes, the debounced
// trigger (with shortened delays) starts a run, and the run brings the index in line with the folder. A burst past
// the watcher's backlog bound becomes one walk that still leaves the index equal to the folder; a folder that never
// stops changing is still indexed while it changes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "pipeline_fixture.h"
#include "watch/debounced_run.h"
#include "watch/watcher_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace std::chrono_literals;
using sync::IntegrationKind;

class WatchedFolder : public pipeline_test::PipelineTest {
protected:
    void TearDown() override {
        // The chain first: its processor notifies the trigger.
        stop_.cancel();
        if (registry_watchers_) {
            registry_watchers_->stop(folder().string());
            EXPECT_TRUE(registry_watchers_->wait_stopped_chains(30s));
        }
        registry_watchers_.reset();
        trigger_.reset();
    }

    // The first walk, then the watcher and the trigger with `delay` and `max_wait`.
    void start(std::chrono::milliseconds delay, std::chrono::milliseconds max_wait) {
        coordinator_ = coordinator();
        ASSERT_TRUE(coordinator_->coordinator_run(IntegrationKind::Files));
        trigger_ = std::make_unique<watch::DebouncedRun>(
            delay,
            [this] {
                auto ran = coordinator_->coordinator_run(IntegrationKind::Files);
                if (!ran) return;
                std::lock_guard lock(skipped_mutex_);
                skipped_.insert(skipped_.end(), ran->skipped.begin(), ran->skipped.end());
            },
            max_wait);
        watch::WatcherServices services;
        services.queue = queue_;
        services.load_settings = [] { return watch::FileFilterSettings{}; };
        services.executor = &tasks_;
        services.stop = stop_;
        services.on_recorded = [this] { trigger_->notify(); };
        registry_watchers_ = std::make_unique<watch::WatcherRegistry>(std::move(services));
        ASSERT_TRUE(registry_watchers_->start(folder().string()));
    }

    std::set<std::string> stored_paths() {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto rows = (*connection)->fetch_all("SELECT path FROM files");
        EXPECT_TRUE(rows);
        std::set<std::string> paths;
        if (rows) {
            for (const auto& row : *rows) paths.insert(row.get<std::string>("path").value());
        }
        return paths;
    }
    std::set<std::string> paths_on_disk() {
        std::set<std::string> paths;
        for (const auto& entry : fs::directory_iterator(folder())) paths.insert(entry.path().string());
        return paths;
    }
    std::string stored_text(const fs::path& path) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto row = (*connection)->fetch_optional("SELECT COALESCE(text_excerpt, '') AS t FROM files WHERE path = ?",
                                                 {path.string()});
        if (!row || !*row) return "<no row>";
        return (*row)->get<std::string>("t").value_or("");
    }
    std::int64_t keyword_hits(const std::string& word) {
        return scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH '" + word + "'");
    }
    // Waits (up to a ceiling) until no run is going on, the index holds exactly the folder's files and `also`
    // holds.
    bool index_follows_folder(const std::function<bool()>& also = [] { return true; }) {
        const auto ceiling = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < ceiling) {
            if (!coordinator_->is_running(IntegrationKind::Files) && stored_paths() == paths_on_disk() && also()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // What the runs the watcher started reported as skipped.
    std::vector<std::string> skipped() {
        std::lock_guard lock(skipped_mutex_);
        return skipped_;
    }
    template <class Predicate>
    static bool eventually(Predicate done) {
        const auto ceiling = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > ceiling) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::mutex skipped_mutex_;
    std::vector<std::string> skipped_;
    core::CancellationToken stop_;
    std::shared_ptr<pipeline::PipelineCoordinator> coordinator_;
    std::unique_ptr<watch::DebouncedRun> trigger_;
    std::unique_ptr<watch::WatcherRegistry> registry_watchers_;
};

TEST_F(WatchedFolder, ABurstPastTheBacklogBoundEndsWithTheIndexEqualToTheFolder) {
    const auto kept = write("kept.txt", "version antigua");
    const auto gone = write("gone.txt", "borrado pronto");
    start(300ms, 5s);
    ASSERT_EQ(stored_paths(), paths_on_disk());

    // Far more files than the watcher lets through in its longest backlog (20 a second for 10 s), with the
    // folder's other changes in the middle of them.
    constexpr int burst = 1'500;
    for (int i = 0; i < burst; ++i) {
        write("lote" + std::to_string(i) + ".txt", "rafaga " + std::to_string(i));
        if (i == burst / 2) {
            ASSERT_TRUE(testing_support::write_file(kept, "version nueva y mas larga"));
            fs::remove(gone);
        }
    }
    EXPECT_TRUE(index_follows_folder(
        [&] { return stored_text(kept) == "version nueva y mas larga" && keyword_hits("rafaga") == burst; }));
    EXPECT_EQ(stored_paths().size(), static_cast<std::size_t>(burst) + 1);
    EXPECT_EQ(stored_text(kept), "version nueva y mas larga");
    EXPECT_EQ(keyword_hits("rafaga"), burst);

    // The same burst deleted: nothing of it stays.
    for (int i = 0; i < burst; ++i) fs::remove(folder() / ("lote" + std::to_string(i) + ".txt"));
    EXPECT_TRUE(index_follows_folder([&] { return keyword_hits("rafaga") == 0; }));
    EXPECT_EQ(stored_paths(), std::set<std::string>{kept.string()});
    EXPECT_EQ(keyword_hits("rafaga"), 0);
}

// The watcher's changes are answered as a walk would answer them: a file created under a name that is not UTF-8 is
// reported as skipped (with the walk's reason) by the run its creation starts, and a file with two names written
// through one of them is read again under both.
TEST_F(WatchedFolder, AWatchedChangeAnswersForAnUnusableNameAndForEveryNameOfAFile) {
    const auto first = write("original.txt", "texto antiguo");
    const auto second = folder() / "otro_nombre.txt";
    fs::create_hard_link(first, second);
    start(300ms, 5s);
    ASSERT_EQ(stored_text(second), "texto antiguo");

    write("informe-\xff.txt", "x");
    const std::string shown = (folder() / "informe-\xEF\xBF\xBD.txt").string();
    EXPECT_TRUE(eventually([&] {
        for (const auto& entry : skipped()) {
            if (entry.starts_with(shown + ": el nombre del archivo no es UTF-8 válido")) return true;
        }
        return false;
    })) << fmt::format("{}", fmt::join(skipped(), " | "));

    {
        // Written in place: both names still name the one file.
        std::ofstream out(first, std::ios::trunc);
        out << "texto nuevo y mas largo";
    }
    EXPECT_TRUE(eventually([&] {
        return stored_text(first) == "texto nuevo y mas largo" && stored_text(second) == "texto nuevo y mas largo";
    })) << stored_text(second);
}

// A file with a name in each of two configured folders, written in place through the first: the watched change
// reads it again under its name in the other folder too, with that folder's own rules.
TEST_F(WatchedFolder, AFileWrittenThroughOneFolderIsReadAgainUnderItsNameInAnotherFolder) {
    const auto other_folder = dir_.path() / "otros";
    fs::create_directories(other_folder);
    config::FolderConfig other;
    other.path = other_folder.string();
    other.name = "Otros";
    more_folders_.push_back(other);
    const auto first = write("compartido.txt", "texto antiguo");
    const auto second = other_folder / "mismo.txt";
    fs::create_hard_link(first, second);
    // A second name the other folder's rules leave out stays out.
    const auto hidden = other_folder / ".oculto.txt";
    fs::create_hard_link(first, hidden);
    start(300ms, 5s);
    ASSERT_TRUE(registry_watchers_->start(other_folder.string()));
    ASSERT_EQ(stored_text(first), "texto antiguo");
    ASSERT_EQ(stored_text(second), "texto antiguo");

    {
        std::ofstream out(first, std::ios::trunc);
        out << "texto nuevo y mas largo";
    }
    EXPECT_TRUE(eventually([&] {
        return stored_text(first) == "texto nuevo y mas largo" && stored_text(second) == "texto nuevo y mas largo";
    })) << stored_text(second);
    EXPECT_EQ(stored_text(hidden), "<no row>");
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM files WHERE path = '{}' AND folder = '{}'", second.string(),
                                 other_folder.string())),
              1);
    EXPECT_EQ(keyword_hits("nuevo"), 2);
    registry_watchers_->stop(other_folder.string());
}

// The folder configured a second time through a link to it, both watched: every file is stored once, under the
// path configured first, and found once, also a file the watchers saw created under both paths.
TEST_F(WatchedFolder, AFolderConfiguredAgainThroughALinkGivesEachFileOnce) {
    const auto link = dir_.path() / "enlace";
    fs::create_directory_symlink(folder(), link);
    config::FolderConfig again;
    again.path = link.string();
    again.name = "Enlace";
    more_folders_.push_back(again);
    write("uno.txt", "palabraunica primera");
    write("sub/dos.txt", "palabraunica segunda");
    start(300ms, 5s);
    ASSERT_TRUE(registry_watchers_->start(link.string()));
    EXPECT_EQ(stored_paths(), (std::set<std::string>{(folder() / "uno.txt").string(), (folder() / "sub" / "dos.txt").string()}));
    EXPECT_EQ(keyword_hits("palabraunica"), 2);

    write("tres.txt", "palabraunica tercera");
    EXPECT_TRUE(eventually([&] { return keyword_hits("tercera") > 0 && !coordinator_->is_running(IntegrationKind::Files); }));
    // A run the link's own watcher may still start finds nothing more to store.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(eventually([&] { return !coordinator_->is_running(IntegrationKind::Files); }));
    EXPECT_EQ(keyword_hits("palabraunica"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE folder <> '" + folder().string() + "'"), 0);
    registry_watchers_->stop(link.string());
}

TEST_F(WatchedFolder, AFolderChangedEverySecondIsIndexedWhileItChanges) {
    // Files the writes delete one by one.
    constexpr int ticks = 60;
    for (int i = 0; i < ticks; ++i) write("viejo" + std::to_string(i) + ".txt", "archivo viejo");
    const auto log = write("registro.txt", "linea0");
    // The delay is longer than the interval between writes, so the folder never goes quiet: only the longest
    // wait starts runs.
    start(2s, 4s);

    std::string content = "linea0";
    std::set<std::string> versions_seen;
    bool new_file_seen = false;
    bool deletion_seen = false;
    for (int tick = 1; tick <= ticks && (versions_seen.size() < 3 || !new_file_seen || !deletion_seen); ++tick) {
        content += " linea" + std::to_string(tick);
        ASSERT_TRUE(testing_support::write_file(log, content));
        write("nuevo" + std::to_string(tick) + ".txt", "archivo nuevo");
        fs::remove(folder() / ("viejo" + std::to_string(tick - 1) + ".txt"));
        std::this_thread::sleep_for(1s);

        const auto text = stored_text(log);
        if (text != "linea0") versions_seen.insert(text);
        const auto stored = stored_paths();
        new_file_seen = new_file_seen || stored.contains((folder() / "nuevo1.txt").string());
        deletion_seen = deletion_seen || !stored.contains((folder() / "viejo0.txt").string());
    }
    // Each change reached the index while the writes went on, more than once.
    EXPECT_GE(versions_seen.size(), 3u);
    EXPECT_TRUE(new_file_seen);
    EXPECT_TRUE(deletion_seen);
    EXPECT_TRUE(index_follows_folder([&] { return stored_text(log) == content; }));
    EXPECT_EQ(stored_text(log), content);
}

}  // namespace
