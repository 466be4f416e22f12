#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "core/concurrency/cancellation_token.h"
#include "sync/file_times.h"
#include "sync/folder_availability.h"
#include "sync_fixture.h"

namespace {

using namespace lumora::sync;
using sync_test::set_mtime;

std::vector<std::string> keys(const std::vector<DiscoveredItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.key);
    std::sort(out.begin(), out.end());
    return out;
}

class FilesDiscovery : public sync_test::SyncTest {
protected:
    DiscoveryResult discover(const FilesProvider& provider, const SyncState& state) {
        auto result = provider.discover(state, core::CancellationToken());
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : DiscoveryResult{};
    }
    // A stored row as the files store writes it.
    void store_row(const std::filesystem::path& path, std::int64_t modified, int ignored = 0, int deleted_locally = 0) {
        run("INSERT INTO files (path, name, folder, modified_at, ignored, deleted_locally) VALUES ('" + path.string() +
            "', 'x', '" + folder().string() + "', " + std::to_string(modified) + ", " + std::to_string(ignored) +
            ", " + std::to_string(deleted_locally) + ")");
    }
    SyncState synced() {
        SyncState state = SyncState::fresh(IntegrationKind::Files);
        state.last_sync_at = std::chrono::system_clock::now();
        return state;
    }
};

TEST_F(FilesDiscovery, ShouldSkipFollowsTheGlobalAndFolderFilters) {
    auto provider = this->provider();
    const auto big = write("big.bin", "");
    std::filesystem::resize_file(big, 50 * 1048576 + 1048576 / 2);
    const auto exact = write("exact.bin", "");
    std::filesystem::resize_file(exact, 50 * 1048576);
    using Filters = lumora::config::FolderFilterConfig;
    Filters allow_pdf;
    allow_pdf.allowed_extensions = std::vector<std::string>{"*.PDF"};
    Filters exclude_tmp;
    exclude_tmp.excluded_extensions = {".tmp"};
    Filters no_limit;
    no_limit.max_file_size_mb = 0;
    struct Case {
        std::filesystem::path path;
        Filters filters;
        std::vector<std::string> ignored;
        bool hidden;
        bool skip;
    };
    const std::vector<std::string> defaults{".tmp", ".log", ".cache", ".DS_Store"};
    const Case cases[] = {
        {"/d/.env", {}, defaults, false, true},
        {"/d/.env", {}, defaults, true, false},
        {"/d/a.LOG", {}, {".log"}, false, true},
        {"/d/a.LOG", {}, {"log"}, false, true},
        {"/d/.DS_Store", {}, {".DS_Store"}, true, true},
        {"/d/.DS_Store", {}, {"DS_Store"}, true, false},
        {"/d/Makefile", {}, {".Makefile"}, false, true},
        {"/d/Makefile", {}, {"Makefile"}, false, true},
        {"/d/x.pdf", allow_pdf, {}, false, false},
        {"/d/x.docx", allow_pdf, {}, false, true},
        {"/d/README", allow_pdf, {}, false, true},
        {"/d/a.tmp", exclude_tmp, {}, false, true},
        {"/d/tmp", exclude_tmp, {}, false, false},
        {big, {}, {}, false, true},
        {exact, {}, {}, false, false},
        {big, no_limit, {}, false, false},
    };
    for (const auto& c : cases) {
        provider->with_filters(50, c.hidden, c.ignored);
        EXPECT_EQ(provider->should_skip(c.path, c.filters), c.skip) << c.path << " hidden=" << c.hidden;
    }
}

TEST_F(FilesDiscovery, FirstRunWalksThenOnlyQueuedChangesAreLookedAt) {
    const auto a = write("a.txt", "uno");
    write("sub/b.md", "dos");
    write(".hidden/c.txt", "tres");
    write("notes.log", "ignored by default");
    auto provider = this->provider();
    const auto first = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    ASSERT_TRUE(first.skipped.empty()) << first.skipped[0].reason;
    ASSERT_EQ(keys(first.new_items), (std::vector<std::string>{a.string(), (folder() / "sub/b.md").string()}));
    EXPECT_EQ(first.new_items[0].parent_id, folder().string());
    ASSERT_TRUE(first.new_items[0].changed_at);
    auto next = provider->next_sync_state(SyncState::fresh(IntegrationKind::Files), first);
    EXPECT_TRUE(next.last_sync_at);

    // Nothing queued: nothing listed, even though nothing was stored.
    const auto second = discover(*this->provider(), next);
    EXPECT_TRUE(second.new_items.empty());
    EXPECT_EQ(second.unchanged_count, 0u);

    queue_->queue_modified(folder(), a);
    const auto third = discover(*this->provider(), next);
    EXPECT_EQ(keys(third.new_items), std::vector<std::string>{a.string()});
}

// Whether a discovery's list is only changes that arrived (so what is queued during its run is newer): the queued
// paths and a walk the folder's watcher asked for again are; a folder's first walk, one after it was watched in
// part or forgotten, and a walk of every folder are not. Each step's run completes before the next.
TEST_F(FilesDiscovery, AListIsChangesOnlyOnceTheFolderWasWalkedInThisProcess) {
    const auto a = write("a.txt", "uno");
    struct Step {
        const char* name;
        std::function<void()> before;
        bool changes_only;
    };
    const Step steps[] = {
        {"the first walk", [] {}, false},
        {"a queued change", [&] { queue_->queue_modified(folder(), a); }, true},
        {"a walk the watcher asked for", [&] { queue_->request_full_walk(folder()); }, true},
        {"a walk of every folder", [&] { queue_->request_full_walk_of_all(); }, false},
        {"watched in part", [&] { queue_->set_watched_in_part(folder(), true); }, false},
        {"watched whole again, a change", [&] {
             queue_->set_watched_in_part(folder(), false);
             queue_->queue_modified(folder(), a);
         }, true},
        {"forgotten and added back", [&] { queue_->forget_folder(folder()); }, false},
    };
    SyncState state = SyncState::fresh(IntegrationKind::Files);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        auto provider = this->provider();
        const auto found = discover(*provider, state);
        EXPECT_EQ(found.changes_only, step.changes_only);
        state = provider->next_sync_state(state, found);
    }
}

// A run built before the folder was removed (and added back) begins its discovery, or serves queued changes, only
// after that: it looks at nothing of the folder, so the first run built after the re-add walks it whole, with the
// change queued since.
TEST_F(FilesDiscovery, ARunBuiltBeforeTheFolderWasRemovedLeavesTheFolderAddedBackToTheNextRun) {
    const auto a = write("a.txt", "uno");
    const auto b = write("b.txt", "dos");
    auto first = this->provider();
    const auto walked = discover(*first, SyncState::fresh(IntegrationKind::Files));
    ASSERT_EQ(walked.new_items.size(), 2u);
    const auto state = first->next_sync_state(SyncState::fresh(IntegrationKind::Files), walked);

    auto in_flight = this->provider();
    const std::vector<std::string> removed{folder().string()};
    retire_folders(removed, [&] { queue_->forget_folder(folder()); });
    const auto c = write("c.txt", "tres");
    queue_->queue_created(folder(), c);

    EXPECT_FALSE(in_flight->has_queued_changes());
    auto served = in_flight->take_queued_changes(core::CancellationToken());
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->new_items.empty());
    const auto late = discover(*in_flight, state);
    EXPECT_TRUE(late.new_items.empty());
    EXPECT_TRUE(late.deleted_items.empty());
    (void)in_flight->next_sync_state(state, late);

    const auto again = discover(*this->provider(), state);
    EXPECT_EQ(keys(again.new_items), (std::vector<std::string>{a.string(), b.string(), c.string()}));
}

// The same folder configured a second time, through a link to it or spelt with a trailing slash: it is walked once,
// under the path configured first; rows stored under the link's path before are listed as deleted, the folder's
// own rows are not.
TEST_F(FilesDiscovery, AFolderConfiguredTwiceUnderTwoPathsIsWalkedOnce) {
    const auto a = write("a.txt", "uno");
    const auto b = write("sub/b.md", "dos");
    const auto link = dir_.path() / "enlace";
    std::filesystem::create_directory_symlink(folder(), link);
    struct Case {
        const char* name;
        std::string second;
        std::vector<std::string> deleted;  // of the rows stored under the second path before
    };
    const Case cases[] = {
        {"a link to it", link.string(), {(link / "a.txt").string()}},
        {"with a trailing slash", folder().string() + "/", {}},
    };
    for (const auto& [name, second, deleted] : cases) {
        SCOPED_TRACE(name);
        run("DELETE FROM files");
        const auto stored = (std::filesystem::path(second) / "a.txt").lexically_normal().string();
        run("INSERT INTO files (path, name, folder, modified_at) VALUES ('" + stored + "', 'a.txt', '" + second + "', 1)");
        auto provider = this->provider();
        auto again = folder_config();
        again.path = second;
        provider->folders.push_back(again);
        queue_->queue_created(second, std::filesystem::path(second) / "a.txt");
        const auto found = discover(*provider, SyncState::fresh(IntegrationKind::Files));
        EXPECT_EQ(keys(found.new_items), (std::vector<std::string>{a.string(), b.string()}));
        for (const auto& item : found.new_items) EXPECT_EQ(item.parent_id, folder().string());
        EXPECT_EQ(keys(found.deleted_items), deleted);
        EXPECT_FALSE(provider->has_queued_changes());
    }
}

// A file with a name in each of two configured folders, changed through the first one's queued change: its name in
// the other folder is listed with it, once, as that folder's, whether or not the other folder is walked in the run,
// and also by a serve beside a run on a pool of a single connection (the look at the other names takes its own).
TEST_F(FilesDiscovery, AQueuedChangeListsTheFilesNameInAnotherFolderOnce) {
    const auto others = dir_.path() / "otros";
    const auto first = write("compartido.txt", "uno");
    const auto second = others / "mismo.txt";
    std::filesystem::create_directories(others);
    std::filesystem::create_hard_link(first, second);
    auto other = folder_config();
    other.path = others.string();
    other.name = "Otros";
    lumora::store::DbPoolOptions single;
    single.database_file = data() / "lumora.db";
    single.max_connections = 1;
    single.acquire_timeout = std::chrono::milliseconds(500);
    auto one_connection = lumora::store::DbPool::open(single);
    ASSERT_TRUE(one_connection) << one_connection.error().chain();
    enum class Look { Alone, BesideAWalk, SideServe };
    const std::pair<Look, const char*> looks[] = {
        {Look::Alone, "the other folder not looked at"},
        {Look::BesideAWalk, "the other folder walked in the run"},
        {Look::SideServe, "a serve beside a run, one connection"},
    };
    std::string content = "uno";
    for (const auto& [look, name] : looks) {
        SCOPED_TRACE(name);
        run("DELETE FROM files");
        for (const auto& [path, owner] : {std::pair{first, folder()}, std::pair{second, others}}) {
            run("INSERT INTO files (path, name, folder, hash) VALUES ('" + path.string() + "', 'x', '" +
                owner.string() + "', '" + stamp_text(*file_stamp(path)) + "')");
        }
        auto provider = look == Look::SideServe
                            ? std::make_shared<FilesProvider>(*one_connection, queue_, FileProcessing{})
                            : this->provider();
        provider->folders = {folder_config(), other};
        (void)provider->next_sync_state(synced(), discover(*provider, SyncState::fresh(IntegrationKind::Files)));
        // Written in place, with another size: both names name the changed file.
        content += " mas";
        write("compartido.txt", content);
        queue_->queue_modified(folder(), first);
        if (look == Look::BesideAWalk) queue_->request_full_walk(others);

        DiscoveryResult found;
        if (look == Look::SideServe) {
            auto served = provider->take_queued_changes(core::CancellationToken());
            ASSERT_TRUE(served) << served.error().message();
            found = std::move(*served);
        } else {
            found = discover(*provider, synced());
        }
        EXPECT_EQ(keys(found.updated_items), (std::vector<std::string>{first.string(), second.string()}));
        for (const auto& item : found.updated_items) {
            EXPECT_EQ(item.parent_id, item.key == second.string() ? others.string() : folder().string()) << item.key;
        }
        EXPECT_TRUE(found.deleted_items.empty());
        (void)provider->next_sync_state(synced(), found);
    }
}

TEST_F(FilesDiscovery, ClassifiesStoredFilesBySecondAndByMark) {
    const auto same = write("same.txt", "x");
    set_mtime(same, 1'700'000'000, 900'000'000);  // the fraction does not count
    const auto newer = write("newer.txt", "x");
    set_mtime(newer, 1'700'000'001);
    const auto ignored = write("ignored.txt", "x");
    const auto removed = write("removed.txt", "x");
    store_row(same, 1'700'000'000);
    store_row(newer, 1'700'000'000);
    store_row(ignored, 1, /*ignored=*/1);
    store_row(removed, 1, 0, /*deleted_locally=*/1);
    store_row(folder() / "gone.txt", 1);
    const auto result = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    EXPECT_TRUE(result.new_items.empty());
    EXPECT_EQ(keys(result.updated_items), std::vector<std::string>{newer.string()});
    EXPECT_EQ(keys(result.locally_deleted_items), std::vector<std::string>{removed.string()});
    EXPECT_EQ(keys(result.deleted_items), std::vector<std::string>{(folder() / "gone.txt").string()});
    EXPECT_EQ(result.deleted_items[0].locator, "Docs");
    EXPECT_EQ(result.unchanged_count, 2u);
}

TEST_F(FilesDiscovery, QueuedChangesRespectMarksAndListADeletionOnce) {
    const auto ignored = write("ignored.txt", "x");
    const auto gone = folder() / "gone.txt";
    const auto back = write("back.txt", "x");
    store_row(ignored, 1, /*ignored=*/1);
    store_row(gone, 1);
    store_row(back, 1);
    auto provider = this->provider();
    ASSERT_TRUE(provider->discover(SyncState::fresh(IntegrationKind::Files), core::CancellationToken()));
    provider->next_sync_state(SyncState::fresh(IntegrationKind::Files), {});

    queue_->queue_modified(folder(), ignored);
    queue_->queue_deleted(folder(), gone);
    queue_->queue_deleted(folder(), back);  // deleted, then written again
    queue_->queue_modified(folder(), back);
    const auto result = discover(*provider, synced());
    EXPECT_TRUE(result.updated_items.size() == 1 && result.updated_items[0].key == back.string());
    EXPECT_EQ(keys(result.deleted_items), std::vector<std::string>{gone.string()});
    EXPECT_EQ(result.unchanged_count, 1u);
}

TEST_F(FilesDiscovery, AFileOverTheSizeLimitIsListedCountedAndLookedAtAgainWhenItCouldFit) {
    const auto big = write("grande.txt", std::string(1048576 + 1048576 / 2, 'a'));
    const auto small = write("nota.txt", "x");
    const std::string reason = "File too large: 1.50 MB > 1 MB limit";
    auto provider = this->provider();
    provider->folders[0].filters.max_file_size_mb = 1;
    const auto skipped = [](const DiscoveryResult& result) {
        std::vector<std::string> out;
        for (const auto& s : result.skipped) out.push_back(s.item_id + " | " + s.reason);
        return out;
    };

    const auto first = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(first.new_items), (std::vector<std::string>{big.string(), small.string()}));
    EXPECT_EQ(skipped(first), std::vector<std::string>{big.string() + " | " + reason});
    provider->next_sync_state(SyncState::fresh(IntegrationKind::Files), first);

    // Stored as processing records them: the big file unread, with its reason.
    const auto mtime = [](const std::filesystem::path& path) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  file_modified_time(path)->time_since_epoch()).count());
    };
    run("INSERT INTO files (path, name, folder, modified_at, excerpt_method) VALUES ('" + big.string() +
        "', 'grande.txt', '" + folder().string() + "', " + mtime(big) + ", 'skipped: " + reason + "')");
    store_row(small, std::stoll(mtime(small)));

    // Nothing queued: the unread file is still counted, and not listed again.
    auto later = discover(*provider, synced());
    EXPECT_TRUE(later.new_items.empty() && later.updated_items.empty() && later.deleted_items.empty());
    EXPECT_EQ(skipped(later), std::vector<std::string>{big.string() + " | " + reason});
    // A queued change of another file: the stale check keeps the unread file's row.
    queue_->queue_modified(folder(), small);
    later = discover(*provider, synced());
    EXPECT_EQ(keys(later.updated_items), std::vector<std::string>{small.string()});
    EXPECT_TRUE(later.deleted_items.empty());
    EXPECT_EQ(skipped(later).size(), 1u);
    provider->next_sync_state(synced(), later);

    // A raised limit brings it in, with or without a queued change or a full walk.
    provider->folders[0].filters.max_file_size_mb = 2;
    for (const auto& state : {synced(), SyncState::fresh(IntegrationKind::Files)}) {
        const auto raised = discover(*provider, state);
        EXPECT_EQ(keys(raised.updated_items), std::vector<std::string>{big.string()});
        EXPECT_TRUE(raised.skipped.empty());
    }
    // A lowered limit records an indexed file that is now too large (its row stays, with the new reason).
    provider->folders[0].filters.max_file_size_mb = std::nullopt;
    provider->max_file_size_mb = 1;
    run("UPDATE files SET excerpt_method = 'plain-text-v2' WHERE path = '" + big.string() + "'");
    const auto lowered = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(lowered.updated_items), std::vector<std::string>{big.string()});
    EXPECT_TRUE(lowered.deleted_items.empty());
    EXPECT_EQ(skipped(lowered), std::vector<std::string>{big.string() + " | " + reason});
}

TEST_F(FilesDiscovery, WalkHonoursIgnoreFilesAndExclusionGlobs) {
    std::filesystem::create_directories(folder() / ".git");
    write(".gitignore", "build/\n*.o\n!keep.o\n");
    write(".ignore", "secret.txt\n");
    write("build/out.txt", "x");
    write("a.o", "x");
    const auto keep = write("keep.o", "x");
    write("secret.txt", "x");
    write("x.bak", "x");
    const auto plain = write("plain.txt", "x");
    std::filesystem::create_symlink(plain, folder() / "link.txt");
    auto provider = this->provider();
    provider->folders[0].filters.excluded_patterns = {"*.bak", "[unclosed"};
    const auto result = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(result.new_items), (std::vector<std::string>{keep.string(), plain.string()}));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(FilesDiscovery, TheUsersGlobalGitExcludesFileIsReadFromTheGitConfiguration) {
    const auto home = dir_.path() / "home";
    ASSERT_TRUE(testing_support::write_file(home / ".gitconfig",
                                            "[user]\n\tname = Ana\n[core]\n\texcludesFile = \"~/ignorados\"\n"));
    ASSERT_TRUE(testing_support::write_file(home / "ignorados", "*.secreto\n"));
    // The default place, which the configured file replaces.
    ASSERT_TRUE(testing_support::write_file(home / ".config" / "git" / "ignore", "*.txt\n"));
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv xdg_env("XDG_CONFIG_HOME", "");
    write("clave.secreto", "x");
    const auto kept = write("nota.txt", "x");
    auto result = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(result.new_items), (std::vector<std::string>{kept.string()}));

    // Without the setting, the default file applies.
    ASSERT_TRUE(testing_support::write_file(home / ".gitconfig", "[core]\n\tautocrlf = false\n"));
    const auto secret = write("otra.secreto", "x");
    result = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    auto found = keys(result.new_items);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), secret.string()), found.end());
}

TEST_F(FilesDiscovery, GitignoreCountsOnlyInsideAGitTreeWhileDotIgnoreAlwaysDoes) {
    write(".gitignore", "*.o\n");
    write("sub/.ignore", "*.tmp2\n");
    const auto object = write("a.o", "x");
    write("sub/b.tmp2", "x");
    const auto c = write("c.tmp2", "x");  // the sub-folder's .ignore does not reach its parent
    const auto result = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(result.new_items), (std::vector<std::string>{object.string(), c.string()}));
}

TEST_F(FilesDiscovery, AFolderThatIsAwayKeepsItsRowsInEveryWalkUntilItIsBack) {
    struct ::stat here {};
    ASSERT_EQ(::stat(dir_.path().c_str(), &here), 0);
    const auto disk = static_cast<std::uint64_t>(here.st_dev) + 1;  // the device the files were stored from
    const auto a = folder() / "a.txt";
    const auto b = folder() / "b.txt";
    const auto store_on = [&](const std::filesystem::path& path, std::uint64_t device) {
        run("INSERT INTO files (path, name, folder, modified_at, hash) VALUES ('" + path.string() + "', 'x', '" +
            folder().string() + "', 1, '" + stamp_text(FileStamp{device, 7, 1, 1, 1, 0}) + "')");
    };
    store_on(a, disk);
    store_on(b, disk);
    auto provider = this->provider();
    const auto away = [&](std::string_view why) {
        // The first walk of the process, a walk asked for, and the queued deletions the watcher saw.
        queue_->queue_deleted(folder(), a);
        for (const auto& state : {SyncState::fresh(IntegrationKind::Files), synced()}) {
            queue_->request_full_walk_of_all();
            const auto result = discover(*provider, state);
            EXPECT_TRUE(result.deleted_items.empty()) << why;
            ASSERT_EQ(result.skipped.size(), 1u) << why;
            EXPECT_EQ(result.skipped[0].label, "Docs");
            EXPECT_TRUE(result.skipped[0].reason.starts_with("no disponible")) << result.skipped[0].reason;
        }
        queue_->queue_deleted(folder(), b);
        const auto queued = provider->take_queued_changes(core::CancellationToken());
        ASSERT_TRUE(queued);
        EXPECT_TRUE(queued->deleted_items.empty()) << why;
        // Whatever happened meanwhile is looked at by a walk once it is back.
        EXPECT_TRUE(queue_->needs_full_walk(folder())) << why;
        provider->next_sync_state(synced(), {});
    };

    std::filesystem::remove_all(folder());
    away("root missing (a disk not connected)");
    std::filesystem::create_directories(folder());
    away("empty root on another device than its files (a bare mount point)");

    // Back with one of its files: the other is gone.
    ASSERT_TRUE(testing_support::write_file(a, "vuelta"));
    auto back = discover(*provider, synced());
    EXPECT_TRUE(back.skipped.empty());
    EXPECT_EQ(keys(back.updated_items), std::vector<std::string>{a.string()});
    EXPECT_EQ(keys(back.deleted_items), std::vector<std::string>{b.string()});

    // Emptied on the device its files were stored from: the user deleted them.
    run("DELETE FROM files");
    store_on(a, static_cast<std::uint64_t>(here.st_dev));
    std::filesystem::remove(a);
    queue_->request_full_walk_of_all();
    const auto emptied = discover(*provider, synced());
    EXPECT_TRUE(emptied.skipped.empty());
    EXPECT_EQ(keys(emptied.deleted_items), std::vector<std::string>{a.string()});
}

// A root that is there but cannot be read is skipped with a reason the page shows as it is: Spanish throughout,
// never the system's English text.
TEST(UnreadableRoot, TheReasonIsSpanishForEveryErrorNumber) {
    const std::pair<int, const char*> cases[] = {
        {EACCES, "no tiene permiso para abrirla"},
        {EPERM, "no tiene permiso para abrirla"},
        {EIO, "el disco da un error de lectura"},
        {ESTALE, "la unidad de red no responde"},
        {EDOM, "error del sistema 33"},
    };
    for (const auto& [error, words] : cases) {
        const auto reason = unreadable_folder_reason(error);
        EXPECT_TRUE(reason.starts_with("no se puede leer la carpeta: ")) << reason;
        EXPECT_NE(reason.find(words), std::string::npos) << reason;
        EXPECT_EQ(reason.find("os error"), std::string::npos) << reason;
        EXPECT_EQ(reason.find(std::strerror(error)), std::string::npos) << reason;
    }
}

// A root the user may not read, for real: the test runs itself again as an ordinary user in a user namespace
// (a root user reads everything). Every look at the folder skips it with the Spanish reason and deletes nothing.
TEST_F(FilesDiscovery, AnUnreadableRootIsSkippedWithTheSpanishReasonByEveryLook) {
    constexpr const char* kAsUser = "LUMORA_TEST_AS_USER";
    if (std::getenv(kAsUser) == nullptr) {
        if (std::system("unshare -U --map-user=1000 --map-group=1000 true >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no user namespace here";
        }
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string command = std::string(kAsUser) + "=1 unshare -U --map-user=1000 --map-group=1000 '" +
                                    self.string() +
                                    "' --gtest_filter=FilesDiscovery.AnUnreadableRootIsSkippedWithTheSpanishReasonByEveryLook"
                                    " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return;
    }
    const auto a = write("a.txt", "uno");
    run("INSERT INTO files (path, name, folder, modified_at) VALUES ('" + a.string() + "', 'a.txt', '" +
        folder().string() + "', 1)");
    const std::string root = folder().string();
    ASSERT_EQ(::chmod(root.c_str(), 0), 0);
    // Readable again for the temporary folder's removal, whatever the outcome.
    const std::unique_ptr<const char, void (*)(const char*)> readable_again(
        root.c_str(), [](const char* path) { (void)::chmod(path, 0755); });
    auto provider = this->provider();
    const auto skipped_for_permission = [&](const DiscoveryResult& result) {
        EXPECT_TRUE(result.deleted_items.empty());
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].reason,
                  "no se puede leer la carpeta: no tiene permiso para abrirla; sus archivos siguen en el índice");
    };
    skipped_for_permission(discover(*provider, SyncState::fresh(IntegrationKind::Files)));
    provider->next_sync_state(synced(), {});
    queue_->queue_deleted(folder(), a);
    skipped_for_permission(discover(*provider, synced()));
    queue_->queue_deleted(folder(), a);
    const auto served = provider->take_queued_changes(core::CancellationToken());
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->deleted_items.empty());
    EXPECT_TRUE(queue_->needs_full_walk(folder()));
}

// A disk mounted inside the folder and not mounted now leaves an empty place on the folder's own device, or no
// place at all when it was removed with the disk: its files are away, not gone, in a walk and in the watcher's
// deletions alike, and the place is named; a file deleted, or a sub-folder emptied on the folder's own disk, still
// goes. The disks' devices are stood in by the rows' stamps.
TEST_F(FilesDiscovery, AMountPointInsideTheFolderWhoseDiskIsNotMountedKeepsItsRows) {
    write("queda.txt", "x");
    const auto usb = folder() / "usb";
    std::filesystem::create_directories(usb);
    std::filesystem::create_directories(folder() / "vaciada");
    const auto own = file_stamp(folder());
    ASSERT_TRUE(own);
    const auto stored = [&](const std::filesystem::path& path, std::uint64_t device) {
        FileStamp stamp = *own;
        stamp.device = device;
        run("INSERT INTO files (path, name, folder, modified_at, hash) VALUES ('" + path.string() + "', 'x', '" +
            folder().string() + "', 1, '" + stamp_text(stamp) + "')");
    };
    const auto on_disk = own->device + 1000;
    stored(usb / "disco1.txt", on_disk);
    stored(usb / "dentro" / "disco2.txt", on_disk);
    // A second disk whose mount point went with it.
    const auto removed = folder() / "media" / "pendrive";
    stored(removed / "fotos" / "p.txt", on_disk + 1);
    stored(folder() / "borrado.txt", own->device);
    stored(folder() / "vaciada" / "x.txt", own->device);
    stored(folder() / "quitada" / "y.txt", own->device);
    // Named away, and no part the run could not read.
    const auto away_places = [](const DiscoveryResult& result) {
        EXPECT_TRUE(result.skipped.empty()) << result.skipped.front().reason;
        auto places = result.away;
        std::sort(places.begin(), places.end());
        return places;
    };
    const std::vector<std::string> away{(folder() / "media").string(), usb.string()};
    EXPECT_EQ(away_mount_points(*pool_, folder().string(), folder()),
              (std::vector<std::filesystem::path>{folder() / "media", usb}));

    auto walker = provider();
    const auto walked = discover(*walker, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(walked.deleted_items),
              (std::vector<std::string>{(folder() / "borrado.txt").string(), (folder() / "quitada" / "y.txt").string(),
                                        (folder() / "vaciada" / "x.txt").string()}));
    EXPECT_EQ(away_places(walked), away);

    const auto state = walker->next_sync_state(SyncState::fresh(IntegrationKind::Files), walked);

    queue_->queue_deleted(folder(), usb / "disco1.txt");
    queue_->queue_deleted(folder(), removed / "fotos" / "p.txt");
    const auto watched = discover(*provider(), state);
    EXPECT_EQ(keys(watched.deleted_items), keys(walked.deleted_items));  // the rows the test left in place
    EXPECT_EQ(away_places(watched), away);
}

// A folder whose files all lie on another device than the one its root is on now (its own disk came back under
// another device number) has no mount point inside it to be away: a sub-folder gone from it is gone.
TEST_F(FilesDiscovery, AFolderOnADiskWithANewDeviceNumberLosesTheSubFoldersDeletedFromIt) {
    write("queda.txt", "x");
    const auto own = file_stamp(folder());
    ASSERT_TRUE(own);
    for (const auto* name : {"queda.txt", "borrada/z.txt"}) {
        FileStamp stamp = *own;
        stamp.device = own->device + 1000;
        run("INSERT INTO files (path, name, folder, modified_at, hash) VALUES ('" + (folder() / name).string() +
            "', 'x', '" + folder().string() + "', 1, '" + stamp_text(stamp) + "')");
    }
    EXPECT_TRUE(away_mount_points(*pool_, folder().string(), folder()).empty());
    // While the stored rows cannot be read, the sub-folder is not taken for gone on that.
    {
        lumora::store::DbPoolOptions single;
        single.database_file = data() / "lumora.db";
        single.max_connections = 1;
        single.acquire_timeout = std::chrono::milliseconds(50);
        auto one_connection = lumora::store::DbPool::open(single);
        ASSERT_TRUE(one_connection) << one_connection.error().chain();
        const auto held = (*one_connection)->acquire();
        ASSERT_TRUE(held);
        FileStamp stamp = *own;
        stamp.device = own->device + 1000;
        EXPECT_EQ(away_mount_point(**one_connection, folder().string(), folder(), folder() / "borrada" / "z.txt",
                                   stamp_text(stamp)),
                  folder() / "borrada");
    }
    const auto walked = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(walked.deleted_items), std::vector<std::string>{(folder() / "borrada" / "z.txt").string()});
    EXPECT_TRUE(walked.skipped.empty());
}

TEST_F(FilesDiscovery, AFileWhoseNameIsNotUtf8IsListedAsSkippedUnderItsShownName) {
    const auto odd = write("informe-\xff.txt", "x");
    const auto plain = write("plano.txt", "x");
    auto provider = this->provider();
    const auto walked = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(keys(walked.new_items), std::vector<std::string>{plain.string()});
    ASSERT_EQ(walked.skipped.size(), 1u);
    EXPECT_EQ(walked.skipped[0].label, (folder() / "informe-\xEF\xBF\xBD.txt").string());
    EXPECT_TRUE(walked.skipped[0].reason.starts_with("el nombre del archivo no es UTF-8")) << walked.skipped[0].reason;
    provider->next_sync_state(synced(), {});
    queue_->queue_modified(folder(), odd);
    const auto queued = discover(*provider, synced());
    EXPECT_TRUE(queued.new_items.empty());
    EXPECT_EQ(queued.skipped.size(), 1u);
}

// A stored row whose values cannot be read (a text where a number belongs, a flag past 32 bits, a path in bytes) is
// left out of what the folder holds, on every road that reads rows: its file is listed as new (storing it repairs
// the row) and nothing is taken for deleted, while the readable rows beside it count as they are.
TEST_F(FilesDiscovery, AStoredRowThatCannotBeReadIsLeftOutAndItsFileListedAsNew) {
    const auto texted = write("texto.txt", "x");
    const auto huge = write("enorme.txt", "x");
    const auto fine = write("bien.txt", "x");
    const auto modified = [](const std::filesystem::path& path) {
        return std::chrono::duration_cast<std::chrono::seconds>(file_modified_time(path)->time_since_epoch()).count();
    };
    const auto insert = [&](const std::string& path, const std::string& ignored, std::int64_t time) {
        run("INSERT INTO files (path, name, folder, modified_at, ignored) VALUES (" + path + ", 'x', '" +
            folder().string() + "', " + std::to_string(time) + ", " + ignored + ")");
    };
    insert("'" + texted.string() + "'", "'sí'", modified(texted));
    insert("'" + huge.string() + "'", "5000000000", modified(huge));
    insert("'" + fine.string() + "'", "0", modified(fine));
    insert("X'2F78'", "0", 0);
    const std::vector<std::string> unreadable{huge.string(), texted.string()};

    const auto walked = discover(*provider(), synced());
    EXPECT_EQ(keys(walked.new_items), unreadable);
    EXPECT_TRUE(walked.updated_items.empty());
    EXPECT_TRUE(walked.deleted_items.empty());
    EXPECT_EQ(walked.unchanged_count, 1u);

    for (const auto& path : {texted, huge, fine}) queue_->queue_modified(folder(), path);
    auto queued = provider()->take_queued_changes(core::CancellationToken());
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(keys(queued->new_items), unreadable);
    EXPECT_EQ(keys(queued->updated_items), std::vector<std::string>{fine.string()});
    EXPECT_TRUE(queued->deleted_items.empty());
}

TEST_F(FilesDiscovery, CancellationEndsDiscovery) {
    write("a.txt", "x");
    core::CancellationToken token;
    token.cancel();
    auto result = provider()->discover(SyncState::fresh(IntegrationKind::Files), token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "cancelled");
    // The folder still needs its walk next time.
    EXPECT_TRUE(queue_->needs_full_walk(folder()));
}

}  // namespace
