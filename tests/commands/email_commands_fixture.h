// The mail commands through the table against a real database in a temporary folder, a task manager, a recording
// desktop opener and the loopback Graph peer with a scripted mailbox.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/token_manager.h"
#include "commands_fixture.h"
#include "files/desktop_opener.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/graph_peer.h"
#include "support/m365_peer.h"
#include "support/temp_dir.h"
#include "tasks/task_manager.h"

namespace commands_test {

class MailOpener final : public lumora::files::DesktopOpener {
public:
    core::Result<void> open_path(const std::filesystem::path&) override { return core::fail("not expected"); }
    core::Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        if (failure) return core::fail(*failure);
        urls_.push_back(url);
        return {};
    }
    core::Result<void> show_item(const std::filesystem::path&) override { return core::fail("not expected"); }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::optional<std::string> failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

class EmailCommandsTest : public CommandsFixture {
protected:
    EmailCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        options.acquire_timeout = std::chrono::seconds(10);
        db = lumora::store::DbPool::open(options).value();
        EXPECT_TRUE(lumora::store::initialize_schema(*db));
        context.db = db.get();
        context.tasks = &tasks;
        context.opener = &opener;
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.graph_url = peer.base_url();
    }

    void sign_in() {
        context.token_manager->update_cached_token(peer.token(),
                                                   std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    void exec(const std::string& sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << done.error().message();
    }
    std::int64_t count(const std::string& sql) {
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        auto value = (*connection)->fetch_int(sql);
        EXPECT_TRUE(value) << sql;
        return value ? *value : -1;
    }
    std::string text(const std::string& sql) {
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        auto row = (*connection)->fetch_one(sql);
        EXPECT_TRUE(row) << sql;
        if (!row) return {};
        const auto& v = row->at(0);
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
        return "NULL";
    }
    // Listing requests of one folder, in order.
    std::vector<std::string> listings(const std::string& folder_id) const {
        std::vector<std::string> out;
        for (const auto& r : peer.requests()) {
            if (r.path == "/v1.0/me/mailFolders/" + folder_id + "/messages") out.push_back(r.query);
        }
        return out;
    }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> db;
    lumora::tasks::TaskManager tasks;
    MailOpener opener;
    testing_support::GraphPeer peer;
};

}  // namespace commands_test
