// The local model catalogue and the deletion of downloaded models, on a temporary product folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "local_models/mobilenet_download.h"
#include "local_models/model_catalogue.h"
#include "local_models/model_deletion.h"
#include "local_models/model_files.h"
#include "log/folders.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::local_models;

// Each test gets its own temporary root, handed to the product as its appdata folder, so the
// catalogue and the deletion work on real files that no other test shares.
class LocalModelsFolder : public ::testing::Test {
protected:
    // `folders` is an optional because it can only be built once the environment names the
    // temporary root, which happens here in the constructor body.
    LocalModelsFolder() {
        lumora::Folders::Environment env;
        env.appdata = root.path().string();
        folders.emplace(env);
    }
    // These three helpers spell the layout out by hand instead of asking `folders`. A change to a
    // folder name in the product therefore fails the tests instead of being followed silently.
    fs::path product() const { return root.path() / "lumora"; }
    fs::path models() const { return product() / "models"; }
    fs::path cache() const { return product() / "fastembed_cache"; }
    // The content is filler, because these tests depend on size and presence only; 0 bytes gives
    // an empty file. A failed ASSERT inside a helper leaves the helper, not the test that called
    // it.
    void write_sized(const fs::path& path, std::uint64_t bytes) {
        ASSERT_TRUE(testing_support::write_file(path, std::string(bytes, 'b')));
    }
    // The five files that make up the embedding model, with the network itself one level down in
    // `onnx`. Two bytes each are enough here, since the catalogue test accepts them as installed
    // by presence.
    void write_embedding_model(const fs::path& folder) {
        for (const char* name : {"config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json",
                                 "onnx/model.onnx"})
            ASSERT_TRUE(testing_support::write_file(folder / name, "{}"));
    }
    // The result refers into `rows`. Passing a temporary list is fine while the flag is read in
    // the same expression, but a reference kept longer needs a named list.
    const LocalModelInfo& row(const std::vector<LocalModelInfo>& rows, std::string_view variant) {
        for (const auto& r : rows) {
            if (r.variant == variant) return r;
        }
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the first row stands in; that needs a list with at least one row.
        ADD_FAILURE() << "no row " << variant;
        return rows.front();
    }

    testing_support::TempDir root{"local-models"};
    std::optional<lumora::Folders> folders;
};

TEST_F(LocalModelsFolder, AFreshInstallationListsFourRowsInOrder) {
    const auto rows = get_available_models(*folders);
    const auto json = core::json::record_to_json(rows);
    // Stops here on a wrong count, because the checks below index up to row 3.
    ASSERT_EQ(json.size(), 4u);
    // Keys in the record's order; the PDF library is built in.
    EXPECT_EQ(json[0].dump(),
              R"j({"name":"MobileNet V3","variant":"mobilenetv3_small","size_mb":10,"installed":false,"location":null,)j"
              R"j("description":"Clasificación rápida de imágenes para uso offline","downloadable":true})j");
    // The description ends in a parenthesis right before a quote, which would close a plain raw
    // string; the `j` delimiter prevents that.
    EXPECT_EQ(json[3].dump(),
              R"j({"name":"PDFium","variant":"pdfium","size_mb":7,"installed":true,"location":null,)j"
              R"j("description":"Librería nativa para renderizar PDFs (OCR y PDFs encriptados)","downloadable":false})j");
    std::vector<std::string> variants;
    std::vector<bool> downloadable;
    for (const auto& r : rows) {
        variants.push_back(r.variant);
        downloadable.push_back(r.downloadable);
    }
    // The order is part of the contract. The vision-language model is listed although it cannot be
    // downloaded.
    EXPECT_EQ(variants, (std::vector<std::string>{"mobilenetv3_small", "phi3_vision", "multilingual_e5_small", "pdfium"}));
    EXPECT_EQ(downloadable, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(rows[1].installed);
    EXPECT_FALSE(rows[2].installed);
}

TEST_F(LocalModelsFolder, InstalledStateFollowsTheFiles) {
    // 5 MiB is too small to count as the model, while the 9.5 MiB written next is exactly 5% below
    // 10 MiB and is accepted. The mere presence of the file is not enough.
    write_sized(models() / "mobilenet_v3_small.onnx", 5 * 1024 * 1024);
    EXPECT_FALSE(row(get_available_models(*folders), "mobilenetv3_small").installed);
    write_sized(models() / "mobilenet_v3_small.onnx", 9 * 1024 * 1024 + 512 * 1024);
    auto rows = get_available_models(*folders);
    EXPECT_TRUE(row(rows, "mobilenetv3_small").installed);
    EXPECT_EQ(row(rows, "mobilenetv3_small").location, (models() / "mobilenet_v3_small.onnx").string());

    // Three of the four vision-language files are not enough; all four, even empty, are.
    for (std::size_t i = 0; i < 3; ++i) write_sized(models() / phi3_vision_file_names[i], 0);
    EXPECT_FALSE(row(get_available_models(*folders), "phi3_vision").installed);
    write_sized(models() / phi3_vision_file_names[3], 0);
    rows = get_available_models(*folders);
    EXPECT_TRUE(row(rows, "phi3_vision").installed);
    // With several files the location is their folder, whereas the single-file model above reports
    // the file itself.
    EXPECT_EQ(row(rows, "phi3_vision").location, models().string());

    // An empty hub folder is no model; the five files flat in the cache are.
    fs::create_directories(cache() / "models--intfloat--multilingual-e5-small");
    EXPECT_FALSE(row(get_available_models(*folders), "multilingual_e5_small").installed);
    write_embedding_model(cache());
    rows = get_available_models(*folders);
    EXPECT_TRUE(row(rows, "multilingual_e5_small").installed);
    EXPECT_EQ(row(rows, "multilingual_e5_small").location, cache().string());
    // The sizes are fixed catalogue figures: the vision-language files are empty here and the row
    // still says 1200. `at` throws on a variant missing from the map, so an unexpected row fails
    // the test.
    for (const auto& r : rows) EXPECT_EQ(r.size_mb, (std::map<std::string, unsigned>{{"mobilenetv3_small", 10}, {"phi3_vision", 1200}, {"multilingual_e5_small", 464}, {"pdfium", 7}}).at(r.variant));
}

TEST_F(LocalModelsFolder, DeletionRemovesExactlyTheModelsFiles) {
    // At 100 bytes this would not count as installed, yet deletion must still remove it: it goes
    // by the file's presence, not its size.
    write_sized(models() / "mobilenet_v3_small.onnx", 100);
    write_sized(models() / "tokenizer.json", 10);  // the vision-language model's: not touched
    write_embedding_model(cache());
    write_sized(product() / "lumora.db", 10);

    auto mobilenet = delete_model(*folders, "mobilenetv3_small");
    ASSERT_TRUE(mobilenet) << mobilenet.error().message();
    EXPECT_EQ(core::json::record_to_json(*mobilenet).dump(),
              R"j({"success":true,"message":"Model deleted successfully","location":null})j");
    EXPECT_FALSE(fs::exists(models() / "mobilenet_v3_small.onnx"));
    EXPECT_TRUE(fs::exists(models() / "tokenizer.json"));

    // The cache folder goes whole; a second call still succeeds.
    for (int i = 0; i < 2; ++i) {
        auto cache_deleted = delete_model(*folders, "multilingual_e5_small");
        ASSERT_TRUE(cache_deleted) << cache_deleted.error().message();
        EXPECT_EQ(cache_deleted->message, "Model cache deleted successfully");
        EXPECT_FALSE(fs::exists(cache()));
    }
    // The database sits beside the cache folder, so this catches a deletion that reaches one level
    // too high.
    EXPECT_TRUE(fs::exists(product() / "lumora.db"));

    // A library file a user put in the libraries folder is removed; then it is gone.
    write_sized(product() / "libs" / "pdfium.dll", 10);
    auto pdf = delete_model(*folders, "pdfium");
    ASSERT_TRUE(pdf) << pdf.error().message();
    EXPECT_EQ(pdf->message, "PDFium deleted successfully");
    EXPECT_TRUE(pdfium_is_usable());  // the built-in library is not a file
}

TEST_F(LocalModelsFolder, DeletionErrors) {
    // The third case differs from a real variant only in letter case, so matching is exact. The
    // fourth is in the catalogue but has no deletion, and is answered like an unknown name.
    const std::pair<const char*, const char*> cases[] = {
        {"mobilenetv3_small", "Model file not found"},
        {"pdfium", "PDFium file not found"},
        {"MobileNetV3_small", "Unknown model variant: MobileNetV3_small"},
        {"phi3_vision", "Unknown model variant: phi3_vision"},
        {"", "Unknown model variant: "},
    };
    for (const auto& [variant, message] : cases) {
        auto answer = delete_model(*folders, variant);
        ASSERT_FALSE(answer) << variant;
        EXPECT_EQ(answer.error().message(), message);
    }
    // Looking for the model created its folder.
    EXPECT_TRUE(fs::is_directory(models()));
}

TEST(PdfLibrary, IsBuiltInAndNeverDownloaded) {
    EXPECT_EQ(core::json::record_to_json(download_pdfium()).dump(),
              R"j({"success":true,"message":"Model already installed","location":null})j");
}

}  // namespace
