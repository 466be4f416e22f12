// Protected values: round trip, tampering, foreign keys, and the key file's creation and permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "config/config_error.h"
#include "config/data_protector.h"
#include "support/temp_dir.h"

namespace lumora::config {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in a void
// function. The conditional asks for error() only when there is no value. The protector is moved
// out of the local result, so the caller owns it.
DataProtector open_or_die(const fs::path& key_file) {
    auto protector = DataProtector::open(key_file);
    EXPECT_TRUE(protector.has_value()) << (protector ? "" : protector.error().message());
    return std::move(*protector);
}

TEST(DataProtector, RoundTripsTextsAndMarksTheirForm) {
    TempDir dir;
    auto protector = open_or_die(dir / "protection.key");
    // The explicit length 8 keeps the text after the NUL; built from the bare literal, the string
    // would end after "with", at 4 characters.
    for (std::string clear : {std::string(), std::string("sk-abc123"), std::string("clé ñ ☃"),
                              std::string("with\0nul", 8), std::string(5000, 'x')}) {
        std::string stored = protector.protect(clear);
        EXPECT_TRUE(DataProtector::is_protected(stored));
        // An empty text is found at position 0 of any string, so the empty case searches for the
        // byte 0x01 instead.
        EXPECT_EQ(stored.find(clear.empty() ? "\x01" : clear), std::string::npos);
        auto back = protector.unprotect(stored);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, clear);
    }
    // A fresh nonce each time: equal secrets do not give equal stored texts.
    EXPECT_NE(protector.protect("same"), protector.protect("same"));
    EXPECT_FALSE(DataProtector::is_protected("sk-plain-older-value"));
}

TEST(DataProtector, RefusesChangedDamagedAndForeignValues) {
    TempDir dir;
    auto protector = open_or_die(dir / "a.key");
    auto other = open_or_die(dir / "b.key");
    std::string stored = protector.protect("secret-value");

    std::string flipped = stored;
    // The replacement differs whatever stands there: 'A' becomes 'B', anything else becomes 'A'.
    // The length stays the same, so this case differs from the one cut short.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        flipped,                                            // one character changed
        stored.substr(0, stored.size() - 8),               // cut short
        std::string(DataProtector::text_prefix) + "%%%",   // not base64
        std::string(DataProtector::text_prefix),           // nothing after the prefix
        "secret-value",                                     // not in the protected form at all
    };
    for (const auto& text : cases) {
        auto result = protector.unprotect(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_TRUE(result.error().is(ConfigErrorCode::UnprotectFailed));
    }
    // This text is intact and opens under its own key; only the key differs here, yet the error
    // code is the same as for damage.
    auto foreign = other.unprotect(stored);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_TRUE(foreign.error().is(ConfigErrorCode::UnprotectFailed));
}

TEST(DataProtector, KeyFileIsPrivateAndReusedAcrossOpens) {
    TempDir dir;
    // Nothing here creates "nested", so open has to make the parent folder itself.
    const fs::path key_file = dir / "nested" / "protection.key";
    // The protector is a temporary that ends with this statement, so the later open can get the
    // key only from the file.
    std::string stored = open_or_die(key_file).protect("k");

    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    // A later open reads the same key.
    EXPECT_EQ(open_or_die(key_file).unprotect(stored).value_or("?"), "k");
    // No temporary files are left behind.
    for (const auto& entry : fs::directory_iterator(key_file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "protection.key");
}

TEST(DataProtector, ConcurrentFirstOpensAgreeOnOneKey) {
    TempDir dir;
    const fs::path key_file = dir / "protection.key";
    constexpr int threads = 8;
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and nothing reallocates.
    std::vector<std::string> sealed(threads);
    {
        // jthread joins in its destructor, so the end of this block waits for all workers before
        // sealed is read.
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                auto protector = DataProtector::open(key_file);
                // A failed open leaves the slot empty, and the comparison with "shared" after the
                // join reports it.
                if (protector) sealed[i] = protector->protect("shared");
            });
    }
    // Opened once all workers are done, so it reads the key that stayed at the path. A text sealed
    // under a key that another thread replaced would come back as "?".
    auto protector = open_or_die(key_file);
    for (const auto& text : sealed) EXPECT_EQ(protector.unprotect(text).value_or("?"), "shared");
}

TEST(DataProtector, WidenedPermissionsAreNarrowedAgain) {
    TempDir dir;
    const fs::path key_file = dir / "protection.key";
    open_or_die(key_file);
    ::chmod(key_file.c_str(), 0644);
    open_or_die(key_file);
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DataProtector, DamagedKeyFileIsMovedAsideAndReplaced) {
    TempDir dir;
    const fs::path key_file = dir / "protection.key";
    // Five bytes, where a whole key file has 32. The mode is set to 0600 next, so the length is
    // all that is wrong with the file.
    ASSERT_TRUE(testing_support::write_file(key_file, "short"));
    ::chmod(key_file.c_str(), 0600);
    auto protector = open_or_die(key_file);
    EXPECT_EQ(protector.unprotect(protector.protect("x")).value_or("?"), "x");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    // Two names, the new key and the old file: deleting the damaged file would leave one, a
    // forgotten temporary file would make three.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.contains("protection.key"));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const auto& n) { return n.starts_with("protection.key.bad-"); }));
}

// Starts that find the key damaged at the same moment: whoever repairs it first, every one of them ends up with the
// key that is at the path afterwards, so nothing is sealed under a key that was moved aside.
TEST(DataProtector, StartsRepairingADamagedKeyAtOnceAgreeOnTheKeyAtThePath) {
    // The outcome depends on timing, so the race is run 20 times. Each round needs its own folder,
    // since a repaired key leaves nothing to race for.
    constexpr int rounds = 20;
    constexpr int threads = 8;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir;
        const fs::path key_file = dir / "protection.key";
        ASSERT_TRUE(testing_support::write_file(key_file, "damaged"));
        ::chmod(key_file.c_str(), 0600);
        std::vector<std::string> sealed(threads);
        {
            // Holds every worker until the eighth arrives, so the count must equal the number of
            // workers or they wait forever. Declared before them, it is destroyed only after they
            // are joined.
            std::latch start(threads);
            std::vector<std::jthread> workers;
            for (int i = 0; i < threads; ++i)
                workers.emplace_back([&, i] {
                    start.arrive_and_wait();
                    auto protector = DataProtector::open(key_file);
                    if (protector) sealed[i] = protector->protect("shared");
                });
        }
        auto protector = open_or_die(key_file);
        for (const auto& text : sealed) ASSERT_EQ(protector.unprotect(text).value_or("?"), "shared") << "round " << round;
    }
}

TEST(DataProtector, RefusesAKeyPathThatIsNotARegularFile) {
    TempDir dir;
    const fs::path key_file = dir / "protection.key";
    // A directory takes the place of the key file. Unlike a damaged file, it must give an error
    // instead of being replaced by a new key.
    fs::create_directories(key_file);
    auto protector = DataProtector::open(key_file);
    ASSERT_FALSE(protector.has_value());
    EXPECT_TRUE(protector.error().is(ConfigErrorCode::KeyUnavailable));
}

}  // namespace
}  // namespace lumora::config
