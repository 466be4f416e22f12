// A real index database in a temporary folder with the Teams tables, and short ways to store teams, channels,
// chats, members and messages the way the synchronisation does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/connection.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "support/temp_dir.h"

namespace teams_test {

// The body a message is stored with unless a test gives another.
inline const std::string stored_body = "<p>Hola equipo, revisad el informe</p>";

// The defaults describe a visible chat message that is not embedded, so a test names just the
// fields it is about. Designated initialisers must follow the declaration order, so moving a field
// breaks the callers that name it alongside others.
struct StoredMessage {
    std::string id = {};
    std::string source_type = "chat";
    std::string source_id = {};
    std::optional<std::string> team_id = {};
    std::optional<std::string> from_user_name = std::string("Ana");
    std::optional<std::string> body_content = stored_body;
    std::optional<std::string> body_preview = std::string("Hola equipo");
    std::string created = "2024-05-01T10:00:00Z";
    std::optional<std::string> web_url = {};
    // Optional so that a test can store NULL, which is a different case from 0.
    std::optional<std::int64_t> has_embeddings = 0;
};

class TeamsDatabase {
public:
    // The constructor can use EXPECT_ but not ASSERT_, because a fatal assertion returns from its
    // function in a way that a constructor does not allow.
    TeamsDatabase() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = lumora::store::init_database(options).value();
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    }

    // ASSERT_ leaves this function only, so a test goes on after a failed statement with the
    // failure recorded.
    void exec(const std::string& sql, std::initializer_list<lumora::store::Param> params = {}) {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql, params);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // Gives the first column of the first row, so it also reads a rowid or a difference of two
    // columns. No row or a failed query gives -1, which no COUNT can return. The column must hold
    // an integer, since std::get throws on another type.
    std::int64_t count(const std::string& sql, std::initializer_list<lumora::store::Param> params = {}) {
        auto connection = pool->acquire();
        EXPECT_TRUE(connection);
        auto value = (*connection)->fetch_all(sql, params);
        EXPECT_TRUE(value) << sql;
        if (!value || value->empty()) return -1;
        return std::get<std::int64_t>(value->front().at(0));
    }

    void team(const std::string& id, const std::string& name, std::optional<std::int64_t> rag = 0,
              std::optional<std::int64_t> last_sync = std::nullopt) {
        exec("INSERT INTO teams_groups (id, display_name, include_in_rag, last_sync) VALUES (?, ?, ?, ?)",
             {id, name, rag, last_sync});
    }
    void channel(const std::string& id, const std::string& team_id, const std::string& name,
                 std::optional<std::string> web_url = std::nullopt, std::optional<std::int64_t> last_sync = std::nullopt) {
        exec("INSERT INTO teams_channels (id, team_id, display_name, web_url, last_sync) VALUES (?, ?, ?, ?, ?)",
             {id, team_id, name, web_url, last_sync});
    }
    void chat(const std::string& id, std::optional<std::string> topic = std::nullopt,
              std::optional<std::string> updated = std::nullopt, std::optional<std::string> web_url = std::nullopt) {
        exec("INSERT INTO teams_chats (id, chat_type, topic, last_updated_date_time, web_url) VALUES (?, 'group', ?, ?, ?)",
             {id, topic, updated, web_url});
    }
    void member(const std::string& chat_id, const std::string& name) {
        exec("INSERT INTO teams_chat_members (chat_id, display_name) VALUES (?, ?)", {chat_id, name});
    }
    // remote_id is not written here; tests about rows keyed by chat and message set it afterwards
    // through exec.
    void message(const StoredMessage& m) {
        exec("INSERT INTO teams_messages (id, source_type, source_id, team_id, from_user_name, body_content, "
             "body_preview, created_date_time, web_url, has_embeddings) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {m.id, m.source_type, m.source_id, m.team_id, m.from_user_name, m.body_content, m.body_preview, m.created,
              m.web_url, m.has_embeddings});
    }

    // Members are destroyed in reverse order, so the pool member goes before the folder that holds
    // its database file; keep dir declared first.
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool;
};

}  // namespace teams_test
