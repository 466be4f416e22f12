// Verifying update packages against a minisign public key.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "test_signer.h"
#include "updates/minisign.h"

namespace {

using lumora::updates::MinisignError;
using lumora::updates::parse_public_key;
using lumora::updates::verify_file;
using updates_testing::TestSigner;

// Each test writes a package into a temporary folder, signs its content with a TestSigner and
// passes path, signature text and parsed key to verify_file. Outcomes are read as success or as an
// error with a code and a message. The fixture is built anew for each test, so folder and key pair
// are never carried over. The key pair is random, but the key id depends on the seed alone.
class Minisign : public ::testing::Test {
protected:
    // Uses one fixed name, so every call in a test returns the same path. The write is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::filesystem::path package(std::string_view content) {
        auto path = dir / "package.bin";
        EXPECT_TRUE(testing_support::write_file(path, content));
        return path;
    }
    testing_support::TempDir dir{"minisign"};
    TestSigner signer;
};

TEST_F(Minisign, AcceptsBothSignatureFormsAndWrappedTexts) {
    const std::string content = "the new program\n";
    auto path = package(content);
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        const std::string sig = signer.sign(content, prehashed);
        // Both the plain .pub text and the same text wrapped whole in base64 must parse to a
        // usable key.
        for (const std::string& key_text : {signer.public_key_file(), updates_testing::base64(signer.public_key_file())}) {
            auto key = parse_public_key(key_text);
            ASSERT_TRUE(key) << key.error().message();
            EXPECT_TRUE(verify_file(path, sig, *key));
            EXPECT_TRUE(verify_file(path, updates_testing::base64(sig), *key));  // as manifests carry it
        }
    }
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
    const std::string content = "the new program\n";
    auto key = parse_public_key(signer.public_key_file()).value();
    const std::string good = signer.sign(content);

    std::string forged_comment = good;
    // Both strings have 11 characters and the signature lines stay untouched, so only the second
    // signature, made over signature bytes plus trusted comment, can reveal the change.
    forged_comment.replace(forged_comment.find("file:lumora"), 11, "file:other!");

    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        MinisignError code;
        const char* text;
    };
    // TestSigner(9) has the id bytes 9 to 16 while the fixture's signer has 1 to 8, which is why
    // that case expects WrongKey and not Mismatch.
    const Case cases[] = {
        {"changed package", "the new program!\n", good, MinisignError::Mismatch, "The signature verification failed"},
        {"other key", content, TestSigner(9).sign(content), MinisignError::WrongKey,
         "The signature was created with a different key than the one provided"},
        {"changed trusted comment", content, forged_comment, MinisignError::Mismatch,
         "The signature verification failed"},
        {"not a signature", content, "hello", MinisignError::BadSignature, "The signature is not a minisign signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_file(package(c.file), c.signature, key);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(c.code));
        EXPECT_EQ(result.error().message(), c.text);
    }
}

TEST_F(Minisign, SameKeyIdButOtherKeyDoesNotVerify) {
    // Key ids are not secret: a signature by another key that claims this key's id must still fail.
    TestSigner impostor(1);
    // Both signers use seed 1 and so carry the id bytes 1 to 8; the refusal has to come from the
    // signature itself.
    auto key = parse_public_key(signer.public_key_file()).value();
    auto result = verify_file(package("x"), impostor.sign("x"), key);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(MinisignError::Mismatch));
}

TEST(MinisignKey, RefusesWhatIsNotAKey) {
    for (const char* text : {"", "RWQ", "untrusted comment: x\nnot base64 at all"}) {
        SCOPED_TRACE(text);
        auto key = parse_public_key(text);
        ASSERT_FALSE(key);
        EXPECT_TRUE(key.error().is(MinisignError::BadPublicKey));
    }
}

}  // namespace
