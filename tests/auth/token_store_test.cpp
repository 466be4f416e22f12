// The protected token file: round trips, its JSON form, what a damaged, foreign or missing file gives, modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "auth/token_store.h"
#include "log/folders.h"
#include "sign_in_test_support.h"
#include "support/planted_entries.h"

namespace {

using namespace lumora::auth;
using lumora::auth::testing::make_store;

StoredTokens full_set() { return {"access", std::string("refresh"), 1'700'000'000, std::string("tenant")}; }

// Seals `json` the way the store does and puts it where the store reads it.
void write_sealed(const std::filesystem::path& product, std::string_view json) {
    auto protector = lumora::config::DataProtector::open_in(product);
    auto sealed = protector->protect_bytes(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    testing_support::write_file(product / "tokens" / "Lumora-Desktop_oauth-tokens.dat",
                                std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
}

TEST(TokenStore, RoundTripsAndWritesAllFourKeysCompactly) {
    testing_support::TempDir dir;
    auto store = make_store(dir.path());
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", full_set()));
    auto loaded = store->load_stored_tokens("Lumora-Desktop");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, full_set());

    StoredTokens bare{"only-access", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(core::json::write_record(bare),
              R"({"access_token":"only-access","refresh_token":null,"expires_at":null,"tenant_id":null})");
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", bare));
    EXPECT_EQ(*store->load_stored_tokens("Lumora-Desktop"), bare);

    // The file holds no clear text, is private to the user, and so is its folder.
    auto path = *store->token_file_path("Lumora-Desktop");
    EXPECT_EQ(path.filename(), "Lumora-Desktop_oauth-tokens.dat");
    EXPECT_EQ(testing_support::read_file(path).find("only-access"), std::string::npos);
    struct stat file_info{}, dir_info{};
    ASSERT_EQ(::stat(path.c_str(), &file_info), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &dir_info), 0);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(TokenStore, ReportsEachKindOfUnreadableFileWithItsText) {
    testing_support::TempDir dir;
    auto store = make_store(dir.path());
    auto missing = store->load_stored_tokens("Lumora-Desktop");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to read encrypted token file: No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tokens"));  // the probe creates the folder

    struct Case {
        const char* json;
        const char* prefix;
    };
    const Case cases[] = {
        {R"({"refresh_token":"r"})", "Failed to deserialize tokens from JSON: missing field `access_token`"},
        {R"({"access_token":"a","expires_at":1.7E9})", "Failed to deserialize tokens from JSON: "},
        {R"({"access_token":"a","expires_at":"1700000000"})", "Failed to deserialize tokens from JSON: "},
        {R"({"access_token":"a","access_token":"b"})", "Failed to deserialize tokens from JSON: duplicate field"},
        {"{\"access_token\":\"\xff\"}", "Invalid UTF-8 in decrypted token: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        write_sealed(dir.path(), c.json);
        auto loaded = store->load_stored_tokens("Lumora-Desktop");
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().message().starts_with(c.prefix)) << loaded.error().message();
    }

    // Missing optional keys and unknown keys are fine.
    write_sealed(dir.path(), R"({"access_token":"a","extra":[1,2]})");
    auto minimal = store->load_stored_tokens("Lumora-Desktop");
    ASSERT_TRUE(minimal) << minimal.error().message();
    EXPECT_EQ(*minimal, (StoredTokens{"a", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(TokenStore, AChangedOrForeignFileFailsToDecrypt) {
    testing_support::TempDir dir;
    auto store = make_store(dir.path());
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", full_set()));
    auto path = *store->token_file_path("Lumora-Desktop");
    std::string bytes = testing_support::read_file(path);

    std::string tampered = bytes;
    tampered[tampered.size() / 2] ^= 0x01;
    testing_support::write_file(path, tampered);
    auto changed = store->load_stored_tokens("Lumora-Desktop");
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().message().starts_with("DPAPI decryption failed: ")) << changed.error().message();
    EXPECT_TRUE(changed.error().is(TokenStoreError::DecryptFailed));

    // Another user's store (another key) cannot open this file.
    testing_support::TempDir other;
    auto foreign = make_store(other.path());
    std::filesystem::create_directories(other / "tokens");
    testing_support::write_file(other / "tokens" / "Lumora-Desktop_oauth-tokens.dat", bytes);
    auto read = foreign->load_stored_tokens("Lumora-Desktop");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(TokenStoreError::DecryptFailed));
}

// A start with nobody signed in reads no token file, so the product folder's key is neither created nor read until
// a token set is saved or found; copies of the store then share the one key.
TEST(TokenStore, OpensTheKeyOnlyWhenATokenFileIsReadOrWritten) {
    testing_support::TempDir dir;
    const lumora::Folders folders(lumora::Folders::Environment{.appdata = dir.path().string()});
    const auto product = *folders.app_data_dir();
    const auto key = product / lumora::config::DataProtector::key_file_name;
    const TokenStore store = TokenStore::for_folders(folders);
    EXPECT_FALSE(store.load_stored_tokens("Lumora-Desktop"));
    EXPECT_FALSE(std::filesystem::exists(key));

    const TokenStore copy = store;
    ASSERT_TRUE(copy.save_stored_tokens("Lumora-Desktop", full_set()));
    EXPECT_TRUE(std::filesystem::exists(key));
    auto loaded = store.load_stored_tokens("Lumora-Desktop");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, full_set());
    // A store opened later (the next start) reads what this one sealed.
    EXPECT_EQ(*TokenStore::for_folders(folders).load_stored_tokens("Lumora-Desktop"), full_set());
}

TEST(TokenStore, DeleteIsSilentAndNamesAreSanitised) {
    testing_support::TempDir dir;
    auto store = make_store(dir.path());
    store->delete_stored_tokens("Lumora-Desktop");  // nothing there: no failure
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", full_set()));
    store->delete_stored_tokens("Lumora-Desktop");
    EXPECT_FALSE(store->load_stored_tokens("Lumora-Desktop"));
    EXPECT_EQ(token_file_name("a:b/c\\d e"), "a_b_c_d_e_oauth-tokens.dat");
}

TEST(StoredTokens, ExpiryCountsFromFiveMinutesEarlierAndAMissingExpiryAsExpired) {
    StoredTokens tokens{"a", std::nullopt, 10'000, std::nullopt};
    EXPECT_FALSE(tokens.is_expired(10'000 - 301));
    EXPECT_TRUE(tokens.is_expired(10'000 - 300));
    tokens.expires_at.reset();
    EXPECT_TRUE(tokens.is_expired(0));
}

}  // namespace

namespace {

using testing_support::Planted;

// The token folder and the token file are the program's own: what is planted at either name is never read or
// written through, and a read never blocks on a FIFO.
TEST(TokenStore, WhatIsPlantedAtTheTokenNamesIsNeverFollowed) {
    testing_support::TempDir dir;
    const testing_support::Outside outside(dir.path());
    const auto product = dir / "product";
    auto store = make_store(product);
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", full_set()));
    const auto file = product / "tokens" / "Lumora-Desktop_oauth-tokens.dat";
    for (const auto& c : testing_support::planted_cases()) {
        SCOPED_TRACE(c.label);
        outside.reset();
        testing_support::plant(file, c.kind, outside);
        EXPECT_FALSE(store->load_stored_tokens("Lumora-Desktop"));
        // A save replaces what is there (a folder stays: it is not a token file to replace).
        EXPECT_EQ(static_cast<bool>(store->save_stored_tokens("Lumora-Desktop", full_set())), c.kind != Planted::Folder);
        if (c.kind != Planted::Folder) EXPECT_TRUE(testing_support::is_plain_file(file));
        EXPECT_TRUE(outside.untouched());

        if (c.kind == Planted::Folder) continue;
        testing_support::plant(product / "tokens", c.kind, outside);
        EXPECT_FALSE(store->save_stored_tokens("Lumora-Desktop", full_set()));
        EXPECT_FALSE(store->load_stored_tokens("Lumora-Desktop"));
        EXPECT_TRUE(outside.untouched());
        std::filesystem::remove(product / "tokens");
    }
}

}  // namespace
