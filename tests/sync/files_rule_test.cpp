// What belongs to the index of a folder, decided once for the walk, the queued changes and the stored rows; the
// walk's "unchanged" by the stored stamp; the runs that must walk whatever the watcher queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/concurrency/cancellation_token.h"
#include "sync/file_times.h"
#include "sync/folder_walker.h"
#include "sync_fixture.h"

namespace {

using namespace lumora::sync;
using sync_test::set_mtime;
namespace fs = std::filesystem;

std::vector<std::string> rule_keys(const std::vector<DiscoveredItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.key);
    std::sort(out.begin(), out.end());
    return out;
}

class FilesRule : public sync_test::SyncTest {
protected:
    DiscoveryResult discover(const FilesProvider& provider, const SyncState& state) {
        auto result = provider.discover(state, core::CancellationToken());
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : DiscoveryResult{};
    }
    // A completed run: the walks it made count, its changes are taken.
    SyncState complete(const FilesProvider& provider, const DiscoveryResult& result) {
        return provider.next_sync_state(SyncState::fresh(IntegrationKind::Files), result);
    }
    void store_row(const fs::path& path, std::int64_t modified = 1, std::optional<std::string> hash = std::nullopt,
                   std::int64_t size = 1) {
        run("INSERT INTO files (path, name, folder, modified_at, size_bytes, hash) VALUES ('" + path.string() +
            "', 'x', '" + folder().string() + "', " + std::to_string(modified) + ", " + std::to_string(size) + ", " +
            (hash ? "'" + *hash + "'" : std::string("NULL")) + ")");
    }
};

TEST_F(FilesRule, OneRuleLeavesOutIgnoredGitAndExcludedPathsFromTheWalkTheQueueAndTheStoredRows) {
    write(".git/index", "binary index");
    write(".git/COMMIT_EDITMSG", "Primer commit");
    write(".git/objects/ab/cdef", "blob");
    write(".gitignore", "secreto*.txt\nbuild/\n");
    const auto secret = write("secreto.txt", "clave");
    const auto built = write("build/out.txt", "x");
    const auto draft = write("borrador.bak", "x");
    const auto plain = write("plain.txt", "x");
    // Lock files, backups, half downloads and system files are temporary wherever they are.
    const auto lock = write("~$informe.docx", "x");
    const auto thumbs = write("fotos/Thumbs.db", "x");
    for (const auto* name : {"notas.txt~", "bajada.PART", "video.crdownload", "desktop.ini"}) write(name, "x");
    // Rows an earlier version stored, before these rules applied to them.
    for (const auto& path : {folder() / ".git/index", folder() / ".git/COMMIT_EDITMSG", secret, built, draft, lock, thumbs}) {
        store_row(path);
    }
    auto provider = this->provider();
    provider->folders[0].filters.excluded_patterns = {"*.bak"};

    const auto walked = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(rule_keys(walked.new_items), std::vector<std::string>{plain.string()});
    EXPECT_EQ(rule_keys(walked.deleted_items),
              (std::vector<std::string>{(folder() / ".git/COMMIT_EDITMSG").string(), (folder() / ".git/index").string(),
                                        draft.string(), built.string(), thumbs.string(), secret.string(), lock.string()}));
    const auto state = complete(*provider, walked);

    // The watcher's changes meet the same rule.
    const auto secret2 = write("secreto2.txt", "otra clave");
    const auto object = write(".git/objects/12/3456", "blob");
    const auto nested = write("build/more.txt", "x");
    const auto draft2 = write("sub/otro.bak", "x");
    const auto fresh = write("sub/nuevo.txt", "x");
    const auto backup = write("sub/nuevo.txt~", "x");
    for (const auto& path : {secret2, object, nested, draft2, fresh, backup}) queue_->queue_created(folder(), path);
    const auto queued = discover(*provider, state);
    EXPECT_EQ(rule_keys(queued.new_items), std::vector<std::string>{fresh.string()});
}

TEST_F(FilesRule, APatternAddedLaterRemovesTheRowsItNowExcludesAtTheNextRunAndAfterARestart) {
    const auto kept = write("informe.txt", "x");
    const auto draft = write("notas/borrador.md", "x");
    store_row(kept);
    store_row(draft);
    auto provider = this->provider();
    const auto first = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_TRUE(first.deleted_items.empty());
    auto state = complete(*provider, first);

    // Changed filters: the next run walks, and the stale check lists the excluded row.
    auto refiltered = this->provider();
    refiltered->folders[0].filters.excluded_patterns = {"notas/"};
    const auto second = discover(*refiltered, state);
    EXPECT_EQ(rule_keys(second.deleted_items), std::vector<std::string>{draft.string()});

    // A new process (a fresh queue) under the pattern: the same.
    queue_ = std::make_shared<PendingChangeQueue>();
    auto restarted = this->provider();
    restarted->folders[0].filters.excluded_patterns = {"notas/"};
    EXPECT_EQ(rule_keys(discover(*restarted, state).deleted_items), std::vector<std::string>{draft.string()});
}

TEST_F(FilesRule, APathThatIsNoRegularFileIsAbsentForTheWalkTheQueueAndTheStaleCheck) {
    const auto replaced = folder() / "acta";
    const auto linked = folder() / "enlace.txt";
    const auto plain = write("plain.txt", "x");
    store_row(replaced);
    store_row(linked);
    fs::create_directories(replaced);
    write("acta/dentro.txt", "x");
    fs::create_symlink(plain, linked);
    store_row(plain);

    auto provider = this->provider();
    const auto walked = discover(*provider, SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(rule_keys(walked.deleted_items), (std::vector<std::string>{replaced.string(), linked.string()}));
    EXPECT_EQ(rule_keys(walked.new_items), std::vector<std::string>{(replaced / "dentro.txt").string()});
    auto state = complete(*provider, walked);

    // The same through queued changes: the folder's creation and the file's removal as the watcher reports them.
    const auto other = folder() / "minuta";
    store_row(other);
    fs::create_directories(other);
    queue_->queue_deleted(folder(), other);
    queue_->queue_created(folder(), other);  // a folder of the same name is reported as its path created
    const auto queued = discover(*provider, state);
    EXPECT_TRUE(queued.new_items.empty());
    EXPECT_EQ(rule_keys(queued.deleted_items), (std::vector<std::string>{replaced.string(), linked.string(), other.string()}));
}

TEST_F(FilesRule, TheWalkComparesTheStoredStampSoAnEqualSizeEditInTheSameSecondIsFound) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const auto edited = write("editado.txt", "version 1");
    const auto untouched = write("quieto.txt", "version 1");
    const auto touched = write("tocado.txt", "version 1");
    const auto legacy = write("antiguo.txt", "version 1");
    for (const auto& path : {edited, untouched, touched}) set_mtime(path, now - 100, 250'000'000);
    // Read well after their last change (a stamp as processing writes it).
    const auto stored_stamp = [&](const fs::path& path, std::int64_t read_ns) {
        auto stamp = file_stamp(path);
        EXPECT_TRUE(stamp);
        stamp->read_ns = read_ns;
        store_row(path, now - 100, stamp_text(*stamp), stamp->size);
    };
    stored_stamp(edited, (now - 10) * 1'000'000'000);
    stored_stamp(untouched, (now - 10) * 1'000'000'000);
    stored_stamp(touched, (now - 10) * 1'000'000'000);
    // A row written before stamps were kept: size and whole second, as before.
    set_mtime(legacy, now - 100);
    store_row(legacy, now - 100, std::string(), 9);

    // An edit of equal size in the same second: size and whole-second time are as stored.
    ASSERT_TRUE(testing_support::write_file(edited, "version 2"));
    set_mtime(edited, now - 100, 750'000'000);
    // Its times put back exactly: the status change time still moved.
    ASSERT_TRUE(testing_support::write_file(touched, "version 2"));
    set_mtime(touched, now - 100, 250'000'000);

    const auto result = discover(*provider(), SyncState::fresh(IntegrationKind::Files));
    EXPECT_EQ(rule_keys(result.updated_items), (std::vector<std::string>{edited.string(), touched.string()}));
    EXPECT_EQ(result.unchanged_count, 2u);  // untouched and legacy

    // What processing stores: a stamp taken from the opened file, read after it.
    auto item = provider()->process_local_file(untouched, folder().string());
    ASSERT_TRUE(item);
    const auto stamp = parse_stamp(item->hash);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 9);
    EXPECT_EQ(stamp->modified_ns, (now - 100) * 1'000'000'000 + 250'000'000);
    EXPECT_GT(stamp->read_ns, stamp->modified_ns);
    EXPECT_TRUE(unchanged_since(*stamp, *file_stamp(untouched)));
    EXPECT_EQ(parse_stamp(stamp_text(*stamp)), stamp);
    for (const char* text : {"", "stat1:1:2:3", "stat1:1:2:3:4:5:x", "sha:abc"}) EXPECT_FALSE(parse_stamp(text)) << text;
}

TEST(FileStampTest, TimesInWholeSecondsReadWithinTwoSecondsOfTheChangeAreLookedAtAgain) {
    constexpr std::int64_t s = 1'000'000'000;
    const FileStamp coarse{1, 2, 3, 1'700'000'000 * s, 1'700'000'000 * s, 0};
    const FileStamp fine{1, 2, 3, 1'700'000'000 * s + 7, 1'700'000'000 * s + 9, 0};
    const auto read_at = [](FileStamp stamp, std::int64_t after) {
        stamp.read_ns = stamp.modified_ns + after;
        return stamp;
    };
    EXPECT_FALSE(unchanged_since(read_at(coarse, s / 2), coarse));
    EXPECT_TRUE(unchanged_since(read_at(coarse, 3 * s), coarse));
    EXPECT_TRUE(unchanged_since(read_at(fine, 1), fine));
    auto moved = fine;
    moved.changed_ns += 1;
    EXPECT_FALSE(unchanged_since(read_at(fine, s), moved));
    auto other = fine;
    other.inode = 99;  // replaced by another file with the same times and size
    EXPECT_FALSE(unchanged_since(read_at(fine, s), other));
}

TEST_F(FilesRule, ARunAskedForOrAFolderWatchedInPartWalksWhateverWasQueued) {
    const auto a = write("a.txt", "x");
    auto provider = this->provider();
    auto state = complete(*provider, discover(*provider, SyncState::fresh(IntegrationKind::Files)));
    store_row(a);

    // Written while nothing watched: an incremental run sees nothing.
    const auto unseen = write("sin_ver.txt", "x");
    EXPECT_TRUE(discover(*provider, state).new_items.empty());
    state = complete(*provider, {});

    // A run the user, a schedule or the assistant asks for walks.
    queue_->request_full_walk_of_all();
    const auto asked = discover(*provider, state);
    EXPECT_EQ(rule_keys(asked.new_items), std::vector<std::string>{unseen.string()});
    state = complete(*provider, asked);
    store_row(unseen);

    // A request that arrives while a walk is under way is not answered by that walk, even when it arrives before
    // the walk has finished.
    const auto during = write("durante.txt", "x");
    queue_->request_full_walk(folder());
    const auto generation = queue_->walk_generation();
    const auto walking = discover(*provider, state);
    EXPECT_EQ(rule_keys(walking.new_items), std::vector<std::string>{during.string()});
    queue_->request_full_walk_of_all();  // arrives before the walking run commits
    state = complete(*provider, walking);
    EXPECT_TRUE(queue_->needs_full_walk(folder()));
    queue_->mark_walked(folder(), "f", generation);  // a walk begun before the request, finishing after it
    queue_->commit_taken();
    EXPECT_TRUE(queue_->needs_full_walk(folder(), "f"));
    store_row(during);
    const auto again = discover(*provider, state);
    EXPECT_TRUE(again.new_items.empty());
    EXPECT_EQ(again.updated_items.size() + again.unchanged_count, 3u);  // walked again
    state = complete(*provider, again);

    // Watched in part: every run walks, until the folder is watched whole again.
    queue_->set_watched_in_part(folder(), true);
    for (int i = 0; i < 2; ++i) {
        const auto deep = write("profundo/" + std::to_string(i) + ".txt", "x");
        const auto walked = discover(*provider, state);
        EXPECT_EQ(rule_keys(walked.new_items), std::vector<std::string>{deep.string()});
        state = complete(*provider, walked);
        store_row(deep);
    }
    queue_->set_watched_in_part(folder(), false);
    write("profundo/tarde.txt", "x");
    EXPECT_TRUE(discover(*provider, state).new_items.empty());
}

}  // namespace
