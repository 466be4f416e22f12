// The command table with a real chat database (schema applied, in a temporary folder) and the chat services, called
// through the IPC core as the page calls it.
#pragma once

#include <fmt/format.h>

#include "chat/commands/chat_services.h"
#include "commands_fixture.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace commands_test {

// The pool, the sink and the services belong to the fixture, while the context and the services
// point at them with raw pointers, so a test must not let a command outlive the fixture.
class ChatCommandsFixture : public CommandsFixture {
protected:
    // The schema goes in before the context gets the pool, so a command finds its tables from the
    // first call. The checks are EXPECT because GoogleTest's ASSERT macros cannot be used in a
    // constructor.
    ChatCommandsFixture() {
        auto opened = lumora::store::DbPool::open({.database_file = dir / "lumora.db"});
        EXPECT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        auto schema = lumora::store::initialize_schema(*db);
        EXPECT_TRUE(schema) << schema.error().message();
        context.db = db.get();
        services.events = &sink;
        context.chat = &services;
    }

    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void run(std::string_view sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // Index rows without their parents (channels, teams, notebooks) that the commands never read.
    void run_without_parents(std::string_view sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("PRAGMA foreign_keys = OFF"));
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE((*connection)->execute("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // Reads the first column of the first row, which must be an integer; -1 stands for a failed
    // query.
    std::int64_t scalar(std::string_view sql) {
        auto connection = db->acquire();
        auto row = (*connection)->fetch_one(sql);
        EXPECT_TRUE(row) << row.error().message();
        return row ? std::get<std::int64_t>(row->at(0)) : -1;
    }
    void add_thread(std::int64_t id, std::string_view title, std::int64_t created_at, std::int64_t updated_at) {
        run(fmt::format("INSERT INTO chat_threads (id, title, created_at, updated_at) VALUES ({}, '{}', {}, {})", id,
                        title, created_at, updated_at));
    }
    void add_message(std::int64_t thread, std::string_view role, std::string_view content, std::int64_t at) {
        run(fmt::format("INSERT INTO chat_messages (thread_id, role, content, created_at) VALUES ({}, '{}', '{}', {})",
                        thread, role, content, at));
    }

    // Declared before the pool and so destroyed after it: the fixture lets go of the database
    // before the folder object goes.
    testing_support::TempDir dir{"lumora-chat-commands"};
    std::shared_ptr<lumora::store::DbPool> db;
    testing_support::RecordingEventSink sink;
    lumora::chat::ChatCommandServices services;
};

}  // namespace commands_test
