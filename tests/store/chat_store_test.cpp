// The chat history store: thread listing, message order, and appending a message with its thread's time.
#include <gtest/gtest.h>

#include "store/chat_store.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using namespace lumora::store;

// Runs the chat history functions against a database with the full schema, opened anew for each
// test. Threads are put in by plain SQL with chosen times, messages go through insert_chat_message
// with a clock passed in, and the listing and loading functions then show what was stored. Since
// the tests choose both times, order can be checked without waiting. The last test needs no
// database and checks only how a thread is written as JSON.
class ChatStoreTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        // A fatal failure here keeps the test body from running, so the tests use pool_ without
        // checking it.
        ASSERT_TRUE(pool_);
    }
    // Leaves source and scheduled_task_id to the column defaults, which the listing test reads
    // back as "user" and no value.
    void add_thread(std::int64_t id, std::int64_t updated_at) {
        run(*pool_, fmt::format("INSERT INTO chat_threads (id, title, created_at, updated_at) VALUES ({0}, 'Hilo "
                                "{0}', 1, {1})",
                                id, updated_at));
    }
    std::shared_ptr<DbPool> pool_;
};

TEST_F(ChatStoreTest, ListsTheFiftyMostRecentlyUpdatedThreads) {
    // Update times run from 1001 to 1060, so the newest fifty are threads 60 down to 11.
    for (int i = 1; i <= 60; ++i) {
        add_thread(i, 1000 + i);
    }
    // updated_at is left alone, so thread 60 stays first while its source and task differ from the
    // defaults.
    run(*pool_, "UPDATE chat_threads SET source = 'scheduler', scheduled_task_id = 'task-1' WHERE id = 60");
    auto threads = list_chat_threads(*pool_);
    ASSERT_TRUE(threads) << threads.error().message();
    ASSERT_EQ(threads->size(), 50u);
    EXPECT_EQ(threads->front().id, 60);
    EXPECT_EQ(threads->front().title, "Hilo 60");
    EXPECT_EQ(threads->front().source, "scheduler");
    EXPECT_EQ(threads->front().scheduled_task_id, "task-1");
    EXPECT_EQ(threads->back().id, 11);
    EXPECT_EQ(threads->back().source, "user");
    EXPECT_EQ(threads->back().scheduled_task_id, std::nullopt);
}

TEST_F(ChatStoreTest, MessagesComeOldestFirstAndInInsertionOrderWithinASecond) {
    add_thread(1, 10);
    add_thread(2, 10);
    const auto fixed_clock = [] { return std::int64_t{5000}; };
    // The latest message is inserted first, so ordering by id alone would put it at the front. The
    // two at time 100 tie and keep their order of insertion.
    const std::int64_t late =
        insert_chat_message(*pool_, 1, "assistant", "segunda", 200, std::nullopt, fixed_clock).value();
    const std::int64_t early_a =
        insert_chat_message(*pool_, 1, "user", "primera", 100, "{\"k\":1}", fixed_clock).value();
    const std::int64_t early_b =
        insert_chat_message(*pool_, 1, "assistant", "respuesta", 100, std::nullopt, fixed_clock).value();
    // Older than the others, this message would come first if the read did not filter by thread.
    ASSERT_TRUE(insert_chat_message(*pool_, 2, "user", "otro hilo", 50, std::nullopt, fixed_clock));
    auto messages = load_thread_messages(*pool_, 1);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, early_a);
    EXPECT_EQ((*messages)[1].id, early_b);
    EXPECT_EQ((*messages)[2].id, late);
    EXPECT_EQ((*messages)[0].metadata, "{\"k\":1}");
    EXPECT_EQ((*messages)[1].metadata, std::nullopt);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ((*messages)[0].content, "primera");
    EXPECT_EQ((*messages)[0].thread_id, 1);
    // An unknown thread reads as an empty list, not as an error.
    EXPECT_TRUE(load_thread_messages(*pool_, 404).value().empty());
}

TEST_F(ChatStoreTest, AppendingAMessageMovesItsThreadToTheTopAtTheTimeOfTheWrite) {
    add_thread(1, 100);
    add_thread(2, 200);
    ASSERT_EQ(list_chat_threads(*pool_).value().front().id, 2);
    // The message's time of 150 is below thread 2's 200, so using it would leave thread 2 on top;
    // the clock's 9999 moves thread 1 ahead.
    ASSERT_TRUE(insert_chat_message(*pool_, 1, "user", "hola", 150, std::nullopt, [] { return std::int64_t{9999}; }));
    const auto threads = list_chat_threads(*pool_).value();
    EXPECT_EQ(threads.front().id, 1);
    // The thread takes the time of the write, not the message's own time.
    EXPECT_EQ(threads.front().updated_at, 9999);
}

TEST_F(ChatStoreTest, AppendingToAMissingThreadFailsAndWritesNothing) {
    auto id = insert_chat_message(*pool_, 77, "user", "perdido", 1, std::nullopt);
    ASSERT_FALSE(id);
    // The refusal comes from SQLite, which checks foreign keys only on connections where that is
    // enabled.
    EXPECT_NE(id.error().message().find("FOREIGN KEY constraint failed"), std::string::npos) << id.error().message();
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM chat_messages"), 0);
}

TEST_F(ChatStoreTest, ARowThatCannotBeDecodedFailsTheRead) {
    add_thread(1, 1);
    // A message stored by hand with a text time: the read reports it instead of inventing a value.
    run(*pool_, "INSERT INTO chat_messages (thread_id, role, content, created_at) VALUES (1, 'user', 'x', 'ayer')");
    EXPECT_FALSE(load_thread_messages(*pool_, 1));
}

TEST(ChatThreadJson, SixKeysInOrderWithAnAbsentTaskAsNull) {
    ChatThread thread{3, "Plan \"Q1\"", 100, 200, "user", std::nullopt};
    // The whole string is compared, so key order, spacing and the escaped quotes in the title all
    // count.
    EXPECT_EQ(core::json::write_record(thread),
              R"({"id":3,"title":"Plan \"Q1\"","created_at":100,"updated_at":200,"source":"user",)"
              R"("scheduled_task_id":null})");
    thread.source = "scheduler";
    thread.scheduled_task_id = "task-9";
    EXPECT_EQ(core::json::write_record(thread),
              R"({"id":3,"title":"Plan \"Q1\"","created_at":100,"updated_at":200,"source":"scheduler",)"
              R"("scheduled_task_id":"task-9"})");
}

}  // namespace
}  // namespace store_test
