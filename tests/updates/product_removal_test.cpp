// Removing the program's data for the uninstall: everything of the product folder goes, nothing outside it.
#include <gtest/gtest.h>

#include "maintenance/product_removal.h"
#include "support/temp_dir.h"

namespace {

using lumora::maintenance::remove_product_folder;
using lumora::maintenance::RemovalError;

// Builds a stand-alone home folder inside a temporary one, calls remove_product_folder with a path
// and that home, then looks at what is left on disk. One test covers removal, the other the paths
// that must be refused with nothing deleted.
TEST(ProductRemoval, RemovesAPopulatedProfileButNothingALinkPointsTo) {
    testing_support::TempDir root{"uninstall"};
    const auto home = root.path() / "home";
    const auto product = home / ".local/share/lumora";
    for (const char* file : {"config.json", "lumora.db", "lumora.db-wal", "logs/session.jsonl",
                             "tokens/Lumora-Desktop_oauth-tokens.dat", "models/mobilenet_v3_small.onnx",
                             "webview/cookies", ".setup_complete"})
        ASSERT_TRUE(testing_support::write_file(product / file, "x"));
    ASSERT_TRUE(testing_support::write_file(home / "Documentos/informe.docx", "keep"));
    // The link lies inside the product folder but leads to the documents outside it. Removal has
    // to delete the link itself; following it would take informe.docx along.
    std::filesystem::create_directory_symlink(home / "Documentos", product / "enlace");

    ASSERT_TRUE(remove_product_folder(product, home));
    EXPECT_FALSE(std::filesystem::exists(product));
    EXPECT_EQ(testing_support::read_file(home / "Documentos/informe.docx"), "keep");
    // A missing folder counts as success, so an uninstall can be repeated.
    EXPECT_TRUE(remove_product_folder(product, home));  // already gone
}

TEST(ProductRemoval, RefusesTheHomeFolderItsAncestorsAndRelativePaths) {
    testing_support::TempDir root{"uninstall"};
    const auto home = root.path() / "home";
    ASSERT_TRUE(testing_support::write_file(home / "nota.txt", "keep"));
    std::filesystem::create_directory_symlink(home, root.path() / "alias");
    // The alias differs from home as text but resolves to it, so comparing the spelling is not
    // enough. Refusal must come before any deletion: "/" is the machine's real root.
    for (const auto& path : {home, root.path(), root.path() / "alias", std::filesystem::path("/"),
                             std::filesystem::path("lumora")}) {
        SCOPED_TRACE(path.string());
        auto removed = remove_product_folder(path, home);
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().is(RemovalError::Refused));
    }
    EXPECT_EQ(testing_support::read_file(home / "nota.txt"), "keep");
}

}  // namespace
