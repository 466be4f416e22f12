// A Microsoft 365 source switched off, or the data of an account another one replaced, goes in short transactions
// while every other writer gets in between them; it is fenced first, so no search shows it from the first moment
// although its rows are still there, and a removal cut part-way is finished by the next start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "auth/token_provider.h"
#include "pipeline/provider_registration.h"
#include "autosync/integration_switch.h"
#include "embeddings/embedding_processor.h"
#include "m365_fixture.h"
#include "search/retrieval_stage.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "store/connection.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/retired_tables.h"
#include "store/unified_store.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/m365_registration.h"
#include "sync/m365/onenote_provider.h"
#include "support/database_integrity.h"
#include "support/held_executor.h"

namespace m365_test {
namespace {

using namespace lumora;
using store::SourceType;

class SourceRemovalFenceTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
        tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1), {"Vaz", "Eva"});
        tenant_.add_chat_message("chat-1", {"c1", "Vaz", "<p>Hola equipo</p>", days_ago_text(2), std::nullopt});
        tenant_.add_notebook("nb-1", "Trabajo");
        tenant_.add_section("nb-1", "sec-1", "Q1");
        tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan de ventas</p>", days_ago_text(1));
        run("CREATE TABLE beside (n INTEGER)");
        // The checks made while a removal holds its connection read through a pool of their own.
        store::DbPoolOptions options;
        options.database_file = dir_.path() / "lumora.db";
        auto readers = store::DbPool::open(options);
        ASSERT_TRUE(readers) << readers.error().chain();
        readers_ = *readers;
    }
    std::shared_ptr<store::DbPool> readers_;
    // `whole`: the index is checked whole after the runs (not while a removal is half done).
    void sync_all(bool whole = true) {
        for (auto kind : {sync::IntegrationKind::Email, sync::IntegrationKind::Teams, sync::IntegrationKind::OneNote}) {
            auto c = coordinator();
            if (kind == sync::IntegrationKind::Email) {
                c->register_provider(email_provider());
            } else if (kind == sync::IntegrationKind::Teams) {
                config::TeamsSyncConfig teams;
                teams.include_channels = false;
                c->register_provider(teams_provider(teams));
            } else {
                config::OneNoteSyncConfig notes;
                notes.history_days = 30;
                auto graph = std::make_shared<const graph::GraphClient>(
                    std::make_shared<auth::StaticTokenProvider>(peer_.token()), graph_options());
                c->register_provider(std::make_shared<sync::OneNoteProvider>(pool_, graph, notes));
            }
            auto result = c->coordinator_run(kind);
            ASSERT_TRUE(result) << result.error().chain();
        }
        if (whole) ASSERT_EQ(index_faults(), "");
    }
    // The source types that searches by words and by meaning answer with.
    std::set<SourceType> searched_types() {
        std::set<SourceType> types;
        auto words = search::keyword_search(*readers_, "presupuesto hola plan", std::nullopt, 50);
        EXPECT_TRUE(words) << words.error().message();
        if (words) {
            for (const auto& hit : *words) types.insert(hit.source_type);
        }
        std::vector<float> query(384, 0.0F);
        query[0] = 1.0F;
        auto meaning = store::UnifiedStore(readers_).vector_search(query, std::nullopt, 50, std::nullopt);
        EXPECT_TRUE(meaning) << meaning.error().message();
        if (meaning) {
            for (const auto& hit : *meaning) types.insert(hit.source_type);
        }
        return types;
    }
    // The contents of `type` that searches by words and by meaning find.
    std::set<std::string> found_contents(SourceType type) {
        std::set<std::string> found;
        const std::vector<SourceType> only{type};
        auto words = search::keyword_search(*readers_, "presupuesto hola plan", only, 50);
        EXPECT_TRUE(words) << words.error().message();
        if (words) {
            for (const auto& hit : *words) found.insert(hit.content_id);
        }
        std::vector<float> query(384, 0.0F);
        query[0] = 1.0F;
        auto meaning = store::UnifiedStore(readers_).vector_search(query, only, 50, std::nullopt);
        EXPECT_TRUE(meaning) << meaning.error().message();
        if (meaning) {
            for (const auto& hit : *meaning) found.insert(hit.content_id);
        }
        return found;
    }
    // The contents whose chunks of `type` are stored, those with ids above `above` or at most it.
    std::set<std::string> chunk_contents(SourceType type, std::int64_t bound, bool above) {
        std::set<std::string> contents;
        auto connection = readers_->acquire();
        EXPECT_TRUE(connection);
        if (!connection) return contents;
        auto rows = (*connection)
                        ->fetch_all(fmt::format("SELECT DISTINCT content_id FROM unified_embeddings WHERE source_type = "
                                                "? AND id {} ?",
                                                above ? ">" : "<="),
                                    {store::source_type_name(type), bound});
        EXPECT_TRUE(rows);
        if (rows) {
            for (const auto& row : *rows) contents.insert(row.get<std::string>("content_id").value_or(""));
        }
        return contents;
    }
    std::int64_t chunks_of(const std::set<SourceType>& types) {
        auto connection = readers_->acquire();
        EXPECT_TRUE(connection);
        if (!connection) return -1;
        std::int64_t n = 0;
        for (auto type : types) {
            n += (*connection)
                     ->fetch_int("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = ?",
                                 {store::source_type_name(type)})
                     .value_or(-1);
        }
        return n;
    }
    // The removals of the Microsoft 365 sources a user can ask for, with the types each takes away.
    struct RemovalCase {
        std::string name;
        std::set<SourceType> removed;
        std::function<void(const store::BatchPacing&)> remove;
    };
    std::vector<RemovalCase> user_removals() {
        return {
            {"outlook", {SourceType::Email},
             [&](const store::BatchPacing& p) { autosync::remove_integration_data(*pool_, "outlook", p); }},
            {"teams", {SourceType::TeamsMessage, SourceType::TeamsChat},
             [&](const store::BatchPacing& p) { autosync::remove_integration_data(*pool_, "teams", p); }},
            {"onenote", {SourceType::OneNotePage},
             [&](const store::BatchPacing& p) { autosync::remove_integration_data(*pool_, "onenote", p); }},
            {"another account",
             {SourceType::Email, SourceType::TeamsMessage, SourceType::TeamsChat, SourceType::OneNotePage},
             [&](const store::BatchPacing& p) { ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-b", p)); }},
        };
    }
    // The mails, chat messages and pages the tables under their own names hold.
    std::int64_t stored_items() {
        return scalar("SELECT (SELECT COUNT(*) FROM emails) + (SELECT COUNT(*) FROM teams_messages) + (SELECT COUNT(*) "
                      "FROM onenote_pages)");
    }

    // The rows still waiting in the tables set aside.
    std::int64_t retired_rows() {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        if (!connection) return -1;
        auto names = (*connection)->fetch_all("SELECT name FROM retirement_records");
        if (!names) return 0;
        std::int64_t rows = 0;
        for (const auto& row : *names) {
            rows += (*connection)
                        ->fetch_int(fmt::format("SELECT COUNT(*) FROM \"{}\"", *row.get<std::string>("name")))
                        .value_or(0);
        }
        return rows;
    }

    // Nothing set aside or fenced is left.
    void expect_all_removed() {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'retired\\_%' ESCAPE '\\'"), 0);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        EXPECT_EQ(store::retired_table_count(**connection).value_or(-1), 0);
        EXPECT_EQ((*connection)->fetch_int("SELECT COUNT(*) FROM pending_bulk_removals").value_or(-1), 0);
    }

    // The first account's items stored, for a change of account; the second one's mailbox, chats and notebooks
    // hold the very same ones.
    void store_first_account() {
        ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
        sync_all();
        ASSERT_EQ(stored_items(), 5);
    }

    // A writer that does not wait at all, once the keyword index's own upkeep (the only other writer here) is idle.
    core::Result<void> write_without_waiting() {
        auto writer = TRY(store::Connection::open(dir_.path() / "lumora.db", std::chrono::milliseconds(0)));
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!TRY(store::fts_upkeep_idle(*writer)) && std::chrono::steady_clock::now() < ceiling) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        TRY(writer->execute("INSERT INTO beside (n) VALUES (1)"));
        return {};
    }
};

TEST_F(SourceRemovalFenceTest, ARemovedSourceIsOutOfEverySearchAtOnceAndAWriterGetsInBetweenItsBatches) {
    ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
    for (const auto& c : user_removals()) {
        SCOPED_TRACE(c.name);
        sync_all();
        ASSERT_EQ(searched_types().size(), 4u);
        int batches = 0;
        int writes = 0;
        store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                      if (++batches == 1) {
                                          // Fenced, not removed yet: the rows are there, no search shows them.
                                          EXPECT_GT(chunks_of(c.removed), 0);
                                          std::set<SourceType> shown = searched_types();
                                          for (auto type : c.removed) EXPECT_FALSE(shown.contains(type));
                                          EXPECT_EQ(shown.size(), 4u - c.removed.size());
                                      }
                                      auto written = write_without_waiting();
                                      EXPECT_TRUE(written) << written.error().message();
                                      if (written) ++writes;
                                  }};
        c.remove(pacing);
        EXPECT_GT(batches, 1);
        EXPECT_EQ(writes, batches);
        EXPECT_EQ(chunks_of(c.removed), 0);
        expect_all_removed();
        EXPECT_EQ(index_faults(), "");
    }
    // The new account's data is searchable again once the old one's is gone.
    sync_all();
    EXPECT_EQ(searched_types().size(), 4u);
}

// The other writer here stores chunks of its own (vector, keyword and sign rows) on another connection of the pool
// between every two batches of the removal; afterwards the file is whole and every chunk it stored is there.
TEST_F(SourceRemovalFenceTest, ARemovalBesideAWriterOfChunksLeavesTheDatabaseWhole) {
    ASSERT_TRUE(sync::claim_synced_data(*pool_, "account-a"));
    std::int64_t stored = 0;
    for (const auto& c : user_removals()) {
        SCOPED_TRACE(c.name);
        sync_all();
        std::atomic<std::int64_t> written = stored;
        std::atomic<bool> stop = false;
        std::thread writer([&] {
            for (std::int64_t n = written; !stop; ++n) {
                embeddings::EmbeddedChunk chunk;
                chunk.text = fmt::format("presupuesto de la obra {}", n);
                chunk.embedding = std::vector<float>(384, 0.05F);
                auto done = embeddings::replace_item_rows(*pool_, fmt::format("/datos/obra-{}.txt", n),
                                                          SourceType::LocalFile, 10'000 + n, {chunk}, 384);
                EXPECT_TRUE(done) << done.error().chain();
                if (!done) return;
                written = n + 1;
            }
        });
        int batches = 0;
        // Every batch waits for one more chunk of the writer, so the two always interleave.
        store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                      ++batches;
                                      const auto seen = written.load();
                                      const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                      while (written == seen && std::chrono::steady_clock::now() < ceiling) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                      }
                                  }};
        c.remove(pacing);
        stop = true;
        writer.join();
        stored = written;
        EXPECT_GT(batches, 1);
        EXPECT_EQ(chunks_of(c.removed), 0);
        EXPECT_EQ(chunks_of({SourceType::LocalFile}), stored);
        store::DbPoolOptions options;
        options.database_file = dir_.path() / "lumora.db";
        auto checker = store::DbPool::open(options);
        ASSERT_TRUE(checker) << checker.error().chain();
        auto connection = (*checker)->acquire();
        ASSERT_TRUE(connection);
        auto faults = testing_support::database_faults(**connection);
        ASSERT_TRUE(faults) << faults.error().chain();
        EXPECT_EQ(*faults, std::vector<std::string>{});
        EXPECT_EQ(index_faults(), "");
    }
}

TEST_F(SourceRemovalFenceTest, ARemovalCutPartWayStaysFencedAndTheNextStartFinishesIt) {
    sync_all();
    // A mail row that refuses to go stands for the exit: the chunks are gone, the rows not all.
    run("CREATE TRIGGER refuse_removal BEFORE DELETE ON emails WHEN OLD.message_id = 'm1' BEGIN SELECT RAISE(ABORT, "
        "'kept'); END");
    (void)autosync::remove_integration_data(*pool_, "outlook", store::BatchPacing{{}, std::chrono::milliseconds(0)});
    EXPECT_GT(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals WHERE name = 'outlook'"), 1);
    EXPECT_FALSE(searched_types().contains(SourceType::Email));
    run("DROP TRIGGER refuse_removal");

    ASSERT_TRUE(store::prepare_search_indexes(*pool_));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
    EXPECT_EQ(index_faults(), "");
    // Switched on again, the source is stored and searchable anew.
    sync_all();
    EXPECT_TRUE(searched_types().contains(SourceType::Email));
}

TEST_F(SourceRemovalFenceTest, ASourceStoredAgainBeforeItsRemovalEndsKeepsWhatItStoredAndIsFoundAtOnce) {
    struct Case {
        std::string removal;
        SourceType type;
        std::string table;  // the source's own rows
        std::function<void()> add_new;
        std::string new_row;  // a condition naming the row stored after the fence
    };
    const std::vector<Case> cases = {
        {"outlook", SourceType::Email, "emails", [&] { tenant_.add_mail(mail("m-new", 1)); }, "message_id = 'm-new'"},
        {"onenote", SourceType::OneNotePage, "onenote_pages",
         [&] {
             tenant_.add_section("nb-1", "sec-new", "Q2");
             tenant_.add_page("sec-new", "p-new", "Plan nuevo", "<p>Plan de compras</p>", days_ago_text(1));
         },
         "id = 'p-new'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removal);
        sync_all();
        const std::int64_t old_rows = scalar(fmt::format("SELECT COUNT(*) FROM {}", c.table));
        ASSERT_GT(old_rows, 0);
        const std::int64_t bound = scalar("SELECT MAX(id) FROM unified_embeddings");
        const auto old_contents = chunk_contents(c.type, bound, false);
        ASSERT_FALSE(old_contents.empty());
        // Fenced, then cut by an exit before anything went; the source is switched on again and runs.
        {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection);
            auto transaction = (*connection)->begin_immediate();
            ASSERT_TRUE(transaction);
            ASSERT_TRUE(store::fence_bulk_removal(**connection, c.removal));
            ASSERT_TRUE(transaction->commit());
        }
        EXPECT_TRUE(found_contents(c.type).empty());
        c.add_new();
        sync_all();
        const auto new_contents = chunk_contents(c.type, bound, true);
        ASSERT_FALSE(new_contents.empty());
        // What the source stored since the fence is found at once; what the removal covers is not.
        EXPECT_EQ(found_contents(c.type), new_contents);

        const auto finished = store::finish_pending_bulk_removals(*pool_, store::BatchPacing{{}, std::chrono::milliseconds(0)});
        EXPECT_EQ(finished, std::vector<std::string>{c.removal});
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", c.table, c.new_row)), 1);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE NOT ({})", c.table, c.new_row)), 0);
        EXPECT_TRUE(chunk_contents(c.type, bound, false).empty());
        EXPECT_EQ(chunk_contents(c.type, bound, true), new_contents);
        EXPECT_EQ(found_contents(c.type), new_contents);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
        EXPECT_EQ(index_faults(), "");
    }
}

// The pages stored last hold the highest chunk ids; once a removal has taken them, the chunks of a page stored
// again still take ids above its bound: they are found at once and kept when the removal ends.
TEST_F(SourceRemovalFenceTest, ChunksStoredAfterARemovalTookTheHighestOnesStayAboveItsBound) {
    sync_all();
    const std::int64_t bound = scalar("SELECT MAX(id) FROM unified_embeddings");
    ASSERT_EQ(text("SELECT source_type AS v FROM unified_embeddings ORDER BY id DESC LIMIT 1"), "OneNotePage");
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(store::fence_bulk_removal(**connection, store::removal_onenote));
        ASSERT_TRUE(transaction->commit());
    }
    // What the removal's first batch would take: every page's chunks, the highest ids among them.
    for (const auto& content : chunk_contents(SourceType::OneNotePage, bound, false)) {
        ASSERT_TRUE(store::delete_content_embeddings(*pool_, content, store::source_type_name(SourceType::OneNotePage)));
    }
    ASSERT_LT(scalar("SELECT MAX(id) FROM unified_embeddings"), bound);
    tenant_.add_section("nb-1", "sec-new", "Q2");
    tenant_.add_page("sec-new", "p-new", "Plan nuevo", "<p>Plan de compras</p>", days_ago_text(1));
    sync_all(false);
    const auto stored_again = chunk_contents(SourceType::OneNotePage, bound, true);
    ASSERT_TRUE(stored_again.contains("p-new"));
    EXPECT_TRUE(chunk_contents(SourceType::OneNotePage, bound, false).empty());
    EXPECT_EQ(found_contents(SourceType::OneNotePage), stored_again);

    EXPECT_EQ(store::finish_pending_bulk_removals(*pool_, store::BatchPacing{{}, std::chrono::milliseconds(0)}),
              std::vector<std::string>{std::string(store::removal_onenote)});
    EXPECT_EQ(chunk_contents(SourceType::OneNotePage, bound, true), stored_again);
    EXPECT_EQ(found_contents(SourceType::OneNotePage), stored_again);
}

// Holds a background removal in its first batch (after its commit) until the test lets it go on.
class FirstBatchGate {
public:
    store::BatchPacing pacing() {
        return {std::chrono::milliseconds(0), std::chrono::milliseconds(0), [this] {
                    std::unique_lock lock(mutex_);
                    if (++batches_ > 1) return;
                    reached_ = true;
                    changed_.notify_all();
                    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
                }};
    }
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int batches_ = 0;
    bool reached_ = false;
    bool open_ = false;
};

std::chrono::steady_clock::time_point ceiling() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

TEST_F(SourceRemovalFenceTest, ASwitchOffAnswersOnceFencedAndItsRowsGoInTheBackground) {
    struct Case {
        std::string name;
        std::set<SourceType> removed;
        std::string table;  // the source's own rows that go in the background
    };
    const std::vector<Case> cases = {
        {"outlook", {SourceType::Email}, "emails"},
        {"teams", {SourceType::TeamsMessage, SourceType::TeamsChat}, "teams_messages"},
        {"onenote", {SourceType::OneNotePage}, "onenote_pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync_all();
        test_support::HeldExecutor held(tasks_);
        store::BackgroundRemovals removals(pool_, held, core::CancellationToken());
        ASSERT_TRUE(autosync::remove_integration_data(*pool_, c.name, {}, &removals));
        // Answered with the removal's job not started: every row is there, no search shows them.
        EXPECT_EQ(held.spawned(), 1);
        EXPECT_GT(chunks_of(c.removed), 0);
        EXPECT_GT(scalar(fmt::format("SELECT COUNT(*) FROM {}", c.table)), 0);
        const auto shown = searched_types();
        for (auto type : c.removed) EXPECT_FALSE(shown.contains(type));
        EXPECT_EQ(shown.size(), 4u - c.removed.size());

        held.release();
        ASSERT_TRUE(removals.wait_idle(ceiling()));
        EXPECT_EQ(chunks_of(c.removed), 0);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {}", c.table)), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
        EXPECT_EQ(index_faults(), "");
    }
}

TEST_F(SourceRemovalFenceTest, ASourceSwitchedOffAgainWhileItsRemovalRunsIsRemovedWholeByThatRun) {
    sync_all();
    FirstBatchGate gate;
    test_support::HeldExecutor counted(tasks_);
    counted.release();
    store::BackgroundRemovals removals(pool_, counted, core::CancellationToken(), {}, gate.pacing());
    ASSERT_TRUE(autosync::remove_integration_data(*pool_, "outlook", {}, &removals));
    ASSERT_TRUE(gate.wait_reached());
    // Switched on again meanwhile, a new mail is stored (above the first fence), then switched off again.
    tenant_.add_mail(mail("m-new", 1));
    sync_all(false);
    const std::int64_t bound = scalar("SELECT chunks_up_to FROM pending_bulk_removals WHERE name = 'outlook'");
    ASSERT_FALSE(chunk_contents(SourceType::Email, bound, true).empty());
    ASSERT_TRUE(autosync::remove_integration_data(*pool_, "outlook", {}, &removals));
    EXPECT_EQ(counted.spawned(), 1);
    EXPECT_TRUE(found_contents(SourceType::Email).empty());

    gate.open();
    ASSERT_TRUE(removals.wait_idle(ceiling()));
    EXPECT_EQ(chunks_of({SourceType::Email}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
    EXPECT_EQ(index_faults(), "");
}

TEST_F(SourceRemovalFenceTest, TheProgramsEndStopsABackgroundRemovalAfterItsBatchAndTheNextStartFinishesIt) {
    sync_all();
    FirstBatchGate gate;
    core::CancellationToken quitting;
    store::BackgroundRemovals removals(pool_, tasks_, quitting, {}, gate.pacing());
    ASSERT_TRUE(autosync::remove_integration_data(*pool_, "outlook", {}, &removals));
    ASSERT_TRUE(gate.wait_reached());
    quitting.cancel();
    gate.open();
    ASSERT_TRUE(removals.wait_idle(ceiling()));
    EXPECT_EQ(gate.batches(), 1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals WHERE name = 'outlook'"), 1);
    EXPECT_FALSE(searched_types().contains(SourceType::Email));
    // A removal asked for while the program ends is fenced and left to the next start.
    ASSERT_TRUE(autosync::remove_integration_data(*pool_, "onenote", {}, &removals));
    EXPECT_TRUE(removals.wait_idle(ceiling()));
    EXPECT_FALSE(searched_types().contains(SourceType::OneNotePage));

    EXPECT_EQ(store::finish_pending_bulk_removals(*pool_, store::BatchPacing{{}, std::chrono::milliseconds(0)}).size(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
    EXPECT_EQ(index_faults(), "");
}

// Another account signing in sets the previous one's tables aside at once: held between two batches of their
// removal, the second account's runs store every item again (a change-key read over the first account's rows, still
// there, would find nothing new), and its rows stay whole when the removal goes on.
TEST_F(SourceRemovalFenceTest, TheNextAccountsRunsStoreTheirItemsBesideTheOldRowsStillSetAside) {
    store_first_account();
    Barrier barrier;
    store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] { barrier.arrive(); }};
    std::thread sign_in([&] {
        auto claimed = sync::claim_synced_data(*pool_, "account-b", pacing);
        EXPECT_TRUE(claimed && *claimed);
    });
    ASSERT_TRUE(barrier.wait_reached());
    EXPECT_EQ(stored_items(), 0);
    EXPECT_GE(retired_rows(), 5);
    sync_all();
    EXPECT_EQ(stored_items(), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 3);
    EXPECT_GE(retired_rows(), 5) << "the old rows went before the runs, which then proved nothing";
    barrier.release();
    sign_in.join();

    expect_all_removed();
    EXPECT_EQ(stored_items(), 5);
    EXPECT_EQ(index_faults(), "");
    ASSERT_TRUE(sync::synced_data_owner(*pool_));
    EXPECT_EQ(**sync::synced_data_owner(*pool_), "account-b");
}

// The program's end stops an account's removal after a batch; the old rows stay out of sight, and the next start
// removes them.
TEST_F(SourceRemovalFenceTest, AnAccountsRemovalCutByTheProgramsEndIsFinishedByTheNextStart) {
    store_first_account();
    // Cut once the chunks are gone and the first tables set aside too: part of the rows is left.
    core::CancellationToken quitting;
    std::int64_t retired_at_first = -1;
    store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                  // The removal's thread holds a pool connection: this one is its own.
                                  auto reader = store::Connection::open(dir_.path() / "lumora.db",
                                                                        std::chrono::seconds(30));
                                  ASSERT_TRUE(reader);
                                  const auto retired =
                                      (*reader)->fetch_int("SELECT COUNT(*) FROM retirement_records").value_or(-1);
                                  if (retired_at_first < 0) retired_at_first = retired;
                                  if (retired < retired_at_first) quitting.cancel();
                              },
                              quitting};
    auto claimed = sync::claim_synced_data(*pool_, "account-b", pacing);
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_TRUE(quitting.is_cancelled());
    EXPECT_GT(scalar("SELECT COUNT(*) FROM retirement_records"), 0);
    EXPECT_GT(retired_rows(), 0);
    EXPECT_EQ(stored_items(), 0);

    ASSERT_TRUE(store::prepare_search_indexes(*pool_));
    expect_all_removed();
    EXPECT_EQ(stored_items(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings"), 0);
    // The tables under their own names work as before.
    sync_all();
    EXPECT_EQ(stored_items(), 5);
    EXPECT_EQ(index_faults(), "");
}

const std::set<SourceType> m365_types = {SourceType::Email, SourceType::TeamsMessage, SourceType::TeamsChat,
                                         SourceType::OneNotePage};

// With the program's background removals, an account change answers once the previous account's data is set aside:
// nothing of it shows from then on, the new account's runs store their items beside the old rows still waiting, and
// a further change while that removal runs leaves its rows to the same job, which removes everything.
TEST_F(SourceRemovalFenceTest, AnAccountChangeAnswersOnceSetAsideAndTheBackgroundRemovesTheRows) {
    struct Case {
        std::string name;
        std::function<bool(store::BackgroundRemovals&, const std::string&)> claim;
    };
    const std::vector<Case> cases = {
        {"sign-in",
         [&](store::BackgroundRemovals& removals, const std::string& account) {
             auto claimed = sync::claim_synced_data(*pool_, &removals, account);
             return claimed && *claimed;
         }},
        {"a run's claim",
         [&](store::BackgroundRemovals& removals, const std::string& account) {
             return sync::claim_synced_data_for_run(*pool_, account, sync::owner_epoch(), &removals).has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_first_account();
        test_support::HeldExecutor held(tasks_);
        FirstBatchGate gate;
        store::BackgroundRemovals removals(pool_, held, core::CancellationToken(), {}, gate.pacing());
        ASSERT_TRUE(c.claim(removals, "account-b"));
        // Answered with the removal's job not started: the old rows are all there, none shows.
        EXPECT_EQ(held.spawned(), 1);
        EXPECT_EQ(stored_items(), 0);
        EXPECT_GE(retired_rows(), 5);
        EXPECT_GT(chunks_of(m365_types), 0);
        EXPECT_TRUE(searched_types().empty());
        sync_all(false);
        EXPECT_EQ(stored_items(), 5);
        EXPECT_EQ(searched_types().size(), 4u);

        held.release();
        ASSERT_TRUE(gate.wait_reached());
        ASSERT_TRUE(c.claim(removals, "account-c"));
        EXPECT_EQ(held.spawned(), 1);
        EXPECT_EQ(stored_items(), 0);
        EXPECT_TRUE(searched_types().empty());
        gate.open();
        ASSERT_TRUE(removals.wait_idle(ceiling()));
        expect_all_removed();
        EXPECT_EQ(chunks_of(m365_types), 0);
        EXPECT_EQ(index_faults(), "");
        sync_all();
        EXPECT_EQ(stored_items(), 5);
    }
}

// The program's end stops an account's background removal after its batch; the old rows stay out of sight and the
// next start removes them.
TEST_F(SourceRemovalFenceTest, AnAccountsBackgroundRemovalStoppedByTheProgramsEndIsFinishedByTheNextStart) {
    store_first_account();
    FirstBatchGate gate;
    core::CancellationToken quitting;
    store::BackgroundRemovals removals(pool_, tasks_, quitting, {}, gate.pacing());
    auto claimed = sync::claim_synced_data(*pool_, &removals, "account-b");
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_TRUE(gate.wait_reached());
    quitting.cancel();
    gate.open();
    ASSERT_TRUE(removals.wait_idle(ceiling()));
    EXPECT_EQ(gate.batches(), 1);
    EXPECT_GT(retired_rows(), 0);
    EXPECT_EQ(stored_items(), 0);
    EXPECT_TRUE(searched_types().empty());

    ASSERT_TRUE(store::prepare_search_indexes(*pool_));
    expect_all_removed();
    EXPECT_EQ(chunks_of(m365_types), 0);
    sync_all();
    EXPECT_EQ(stored_items(), 5);
}

// A run built for another account than the data's starts once the claim is in: it stores the new account's mails
// while the previous account's rows still wait for the background removal.
TEST_F(SourceRemovalFenceTest, ARunForAnotherAccountDoesNotWaitForThePreviousAccountsRemoval) {
    store_first_account();
    test_support::HeldExecutor held(tasks_);
    sync::M365ProviderSettings settings;
    settings.graph_options = [this] { return core::Result<graph::GraphClientOptions>(graph_options()); };
    settings.removals = std::make_shared<store::BackgroundRemovals>(pool_, held, core::CancellationToken());
    pipeline::ProviderRegistrations registrations;
    sync::install_m365_provider_factories(registrations, std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                          settings);
    pipeline::ProviderInputs inputs;
    inputs.pool = pool_;
    inputs.config.integrations.outlook_enabled = true;
    inputs.config.integrations.email_sync = mail_config();
    auto c = coordinator();
    ASSERT_TRUE(registrations.register_integration_provider(*c, sync::IntegrationKind::Email, inputs));
    EXPECT_EQ(held.spawned(), 1);
    auto run = c->coordinator_run(sync::IntegrationKind::Email);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->items_synced, 3u);
    EXPECT_EQ(found_contents(SourceType::Email), (std::set<std::string>{"m0", "m1", "m2"}));
    EXPECT_GE(retired_rows(), 5);

    held.release();
    ASSERT_TRUE(settings.removals->wait_idle(ceiling()));
    expect_all_removed();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 3);
    // The new account's mails, stored while the removal was held, keep their chunks.
    EXPECT_EQ(found_contents(SourceType::Email), (std::set<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(chunks_of({SourceType::TeamsMessage, SourceType::TeamsChat, SourceType::OneNotePage}), 0);
    EXPECT_EQ(index_faults(), "");
    EXPECT_EQ(sync::synced_data_owner(*pool_).value(), std::optional<std::string>("me-1"));
}

}  // namespace
}  // namespace m365_test
