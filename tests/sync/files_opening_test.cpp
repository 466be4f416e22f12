// What processing reads a local file from: the file it opened and checked, inside the file's configured folder and
// never one of the program's own files, whatever path leads to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "sync_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::sync;

class FilesOpening : public sync_test::SyncTest {};

TEST_F(FilesOpening, ReadsOnlyTheUsersRegularFilesInsideTheirFolder) {
    ASSERT_TRUE(testing_support::write_file(data() / "protection.key", "clave 0123456789abcdef"));
    const auto outside = dir_.path() / "fuera";
    ASSERT_TRUE(testing_support::write_file(outside / "secreto.txt", "texto de fuera"));
    write("informe.txt", "informe de ventas");
    ASSERT_EQ(::link((data() / "protection.key").c_str(), (folder() / "notes.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder() / "tubo.txt").c_str(), 0600), 0);
    fs::create_symlink(outside / "secreto.txt", folder() / "enlace.txt");
    // The configured folder itself may be reached through a link (a folder on another disk).
    fs::create_directory_symlink(folder(), dir_.path() / "docs-enlace");

    const std::string docs = folder().string();
    const std::string refused_own = "error: refused: one of the program's own files";
    struct Case {
        fs::path path;
        std::string folder;
        std::optional<std::string> text;      // a part of the excerpt, when one is read
        std::optional<std::string> method;    // the excerpt method, when refused
    };
    const std::vector<Case> cases = {
        {folder() / "informe.txt", docs, "informe de ventas", std::nullopt},
        {dir_.path() / "docs-enlace" / "informe.txt", (dir_.path() / "docs-enlace").string(), "informe de ventas",
         std::nullopt},
        {folder() / "notes.txt", docs, std::nullopt, refused_own},
        {folder() / "tubo.txt", docs, std::nullopt, "error: refused: not a regular file"},
        {folder() / "enlace.txt", docs, std::nullopt, "error: refused: outside the configured folder"},
        // A folder that holds the program's own folder does not make its files the user's.
        {data() / "protection.key", dir_.path().string(), std::nullopt, refused_own},
        // A file indexed on its own may lie anywhere but in the program's folder.
        {outside / "secreto.txt", "", "texto de fuera", std::nullopt},
        {data() / "protection.key", "", std::nullopt, refused_own},
    };
    auto provider = this->provider();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " in '" + c.folder + "'");
        auto item = provider->process_local_file(c.path, c.folder);
        ASSERT_TRUE(item) << item.error().message();
        EXPECT_EQ(item->key(), c.path.string());
        if (c.text) {
            ASSERT_TRUE(item->text_excerpt);
            EXPECT_NE(item->text_excerpt->find(*c.text), std::string::npos) << *item->text_excerpt;
        } else {
            EXPECT_EQ(item->text_excerpt, std::nullopt);
            EXPECT_EQ(item->excerpt_method, *c.method);
            EXPECT_EQ(item->embedding_text(), std::nullopt);
        }
    }
}

TEST_F(FilesOpening, AFileGoneSinceDiscoveryIsLeftOutAndAnUnreadableOneIsRecorded) {
    auto provider = this->provider();
    auto gone = provider->process_local_file(folder() / "borrado.txt", folder().string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "Failed to read metadata: No such file or directory");

    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
    const auto locked = write("bloqueado.txt", "sin permiso");
    fs::permissions(locked, fs::perms::none);
    auto item = provider->process_local_file(locked, folder().string());
    ASSERT_TRUE(item) << item.error().message();
    EXPECT_EQ(item->text_excerpt, std::nullopt);
    EXPECT_TRUE(item->excerpt_method.starts_with("error: io error: ")) << item->excerpt_method;
}

}  // namespace
