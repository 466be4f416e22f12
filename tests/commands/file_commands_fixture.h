// The file commands through the IPC core as the page calls them, over a real database in a temporary folder, with
// the desktop opener and window events recorded instead of reaching the desktop.
#pragma once

#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "commands_fixture.h"
#include "core/codec/base64.h"
#include "files/desktop_opener.h"
#include "files/image_codec.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store/view_manager.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace commands_test {

class RecordingOpener final : public lumora::files::DesktopOpener {
public:
    core::Result<void> open_path(const std::filesystem::path& path) override { return record("open", path.native()); }
    core::Result<void> open_url(const std::string& url) override { return record("url", url); }
    // With file_manager set to false this fails before record() runs, so the refused attempt
    // leaves no line in calls().
    core::Result<void> show_item(const std::filesystem::path& path) override {
        if (!file_manager) return core::fail("no file manager");
        return record("show", path.native());
    }
    // Returns a copy made under the lock, so a caller can walk the list while another thread is
    // still recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Read without the lock, so set it before running the command that depends on it.
    bool file_manager = true;

private:
    core::Result<void> record(std::string_view what, const std::string& target) {
        std::lock_guard lock(mutex_);
        calls_.push_back(fmt::format("{} {}", what, target));
        return {};
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The inherited context is pointed at members of this class, which stay the owner: db, opener and
// sink must outlive any command that uses the context.
class FileCommandsFixture : public CommandsFixture {
protected:
    FileCommandsFixture() {
        auto opened = lumora::store::DbPool::open({.database_file = dir / "lumora.db"});
        EXPECT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        EXPECT_TRUE(lumora::store::initialize_schema(*db));
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*db));
        view = std::make_shared<lumora::store::ViewManager>(db);
        EXPECT_TRUE(view->create_default_view());
        context.db = db.get();
        context.view_manager = view;
        context.opener = &opener;
        context.events = &sink;
        environment["HOME"] = home.path().native();
    }

    // The ASSERTs leave this helper but not the test that called it, so a failed statement is
    // reported and the test runs on.
    void run(std::string_view sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // A failed query gives -1, which no COUNT(*) can return, so the caller's comparison fails as
    // well.
    std::int64_t count(std::string_view sql) {
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        auto n = (*connection)->fetch_int(sql);
        EXPECT_TRUE(n) << sql;
        return n ? *n : -1;
    }
    // One indexed file: path, folder, extension and modification time; the rest of the row left to defaults.
    void add_file(const std::string& path, const std::string& folder, const std::string& ext, std::int64_t modified,
                  std::string_view extra_columns = "", std::string_view extra_values = "") {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
        // name.
        const auto slash = path.rfind('/');
        // Both extra parts need their own leading comma and must match in number, as in ",
        // text_excerpt" with ", 'viejo'". Values are pasted into the SQL unescaped, so paths here
        // must not hold a single quote.
        run(fmt::format("INSERT INTO files (path, name, ext, folder, modified_at{}) VALUES ('{}', '{}', '{}', '{}', {}{})",
                        extra_columns, path, path.substr(slash + 1), ext, folder, modified, extra_values));
    }
    std::filesystem::path write_file(std::string_view name, std::string_view bytes) {
        const auto path = files_dir / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // flushed before the path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A PNG of `w` × `h` pixels.
    std::string png(std::uint32_t w, std::uint32_t h) {
        lumora::files::RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)};
        return lumora::files::encode_png(image).value();
    }
    // The size of the picture a PNG data URL holds.
    std::pair<std::uint32_t, std::uint32_t> data_url_size(const std::string& url) {
        const std::string prefix = "data:image/png;base64,";
        EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
        auto bytes = core::base64_decode(url.substr(prefix.size())).value();
        return lumora::files::image_dimensions(std::string(bytes.begin(), bytes.end())).value();
    }

    // Must stay above files_dir, whose initialiser reads it, and above db, so that the pool is
    // released before the folder object is destroyed.
    testing_support::TempDir dir;
    testing_support::TempDir home{"lumora-home"};
    // A folder apart from the database, so tests can count its entries without meeting lumora.db.
    std::filesystem::path files_dir = [this] {
        auto p = dir / "files";
        std::filesystem::create_directories(p);
        return p;
    }();
    std::shared_ptr<lumora::store::DbPool> db;
    std::shared_ptr<lumora::store::ViewManager> view;
    RecordingOpener opener;
    testing_support::RecordingEventSink sink;
};

}  // namespace commands_test
