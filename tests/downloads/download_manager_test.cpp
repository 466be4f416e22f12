// The download manager against a loopback file server that cuts, stalls, ignores ranges and serves wrong bytes.
#include "downloads/download_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/codec/sha256.h"
#include "downloads/checksum.h"
#include "log/logger.h"
#include "support/file_server_peer.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::downloads::DownloadConfig;
using lumora::downloads::DownloadError;
using lumora::downloads::DownloadManager;
using lumora::downloads::DownloadManagerOptions;
using lumora::downloads::TransferProgress;
using testing_support::FileFault;
using testing_support::FileServerPeer;

// Makes test content that depends only on the index, so a shorter pattern is a prefix of a longer
// one. Byte 7 is (917 + 1) & 0xff = 150. The i / 7 term stretches the repeat from 256 to 896
// bytes, so data written at a wrong offset shows unless the shift is a multiple of 896.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Runs downloads of one URL into one destination, recording the progress reports on this side and
// the requests on the peer's.
class DownloadManagerTest : public ::testing::Test {
protected:
    // Short times keep retries and stalls quick. The 10 KiB step means that a body below that size
    // gives a single report, the one at the end.
    DownloadManagerTest() {
        options.retry_base_delay = 1ms;
        options.stall_timeout = 300ms;
        options.progress_step = 10 * 1024;
    }

    // Built anew from the current options on each call, so a test can change an option, such as
    // the verify hook, at any time before it runs a download.
    DownloadManager manager() const { return *DownloadManager::create(options); }

    // `retries` counts the attempts after the first, so the default of 3 allows four requests.
    DownloadConfig config(std::uint32_t retries = 3) const {
        auto c = DownloadConfig::make(peer.url("/files/model.bin"), destination);
        c.max_retries = retries;
        return c;
    }

    // Reports are appended and never cleared here, so a test that runs several downloads and
    // counts reports has to clear them in between.
    core::Result<lumora::downloads::DownloadResult> run(DownloadConfig c,
                                                        const core::CancellationToken& token = core::CancellationToken::never()) {
        return manager().download(std::move(c), [&](const TransferProgress& p) { reports.push_back(p); }, token);
    }

    // A request without a Range header appears as an empty string, which keeps the list aligned
    // with the requests, one entry each.
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : peer.requests()) out.push_back(r.header("Range"));
        return out;
    }

    FileServerPeer peer;
    testing_support::TempDir dir{"downloads"};
    // Must be declared after `dir`, because members are initialised in declaration order and this
    // one uses it. The "nested" folder does not exist at first, so a download into it also has to
    // create the folder.
    fs::path destination = dir / "nested" / "model.bin";
    DownloadManagerOptions options;
    std::vector<TransferProgress> reports;
};

TEST_F(DownloadManagerTest, DownloadsVerifiesAndReportsTheEnd) {
    const std::string bytes = pattern(3000);
    peer.serve("/files/model.bin", bytes);
    // The digest is compared without regard to letter case.
    auto result = run(config().with_checksum(upper(core::sha256_hex(bytes))));
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // good result.
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(testing_support::read_file(destination), bytes);
    EXPECT_EQ(result->size_bytes, 3000u);
    EXPECT_EQ(result->path, destination);
    EXPECT_TRUE(result->checksum_verified);
    ASSERT_EQ(reports.size(), 1u);  // a body under one step: one report, at the end
    EXPECT_EQ(reports[0].downloaded_bytes, 3000u);
    EXPECT_EQ(reports[0].total_bytes, 3000u);
    EXPECT_FLOAT_EQ(reports[0].percentage, 100.0f);
    ASSERT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(peer.requests()[0].header("User-Agent"), "Lumora-DownloadManager/0.1");
    // has_header is used because header() alone would not tell an absent header from an empty one.
    EXPECT_FALSE(peer.requests()[0].has_header("Range"));
}

TEST_F(DownloadManagerTest, ACutTransferIsResumedWithARange) {
    const std::string bytes = pattern(200 * 1024);
    peer.serve("/files/model.bin", bytes);
    // The fault applies to the next request only, so the retry is served normally.
    peer.fail_next("/files/model.bin", {FileFault::cut_after(70 * 1024)});
    auto result = run(config().with_checksum(core::sha256_hex(bytes)));
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(testing_support::read_file(destination), bytes);
    // The second request asks for the rest, from wherever the cut left the file.
    const auto sent = ranges();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "");
    // The exact offset is left open because it depends on how many bytes arrived before the cut.
    // "bytes=0-" is excluded, as it would mean that nothing had been kept.
    EXPECT_TRUE(sent[1].starts_with("bytes=") && sent[1] != "bytes=0-") << sent[1];
    EXPECT_EQ(reports.back().downloaded_bytes, bytes.size());
    // The total is that of the whole file, 204800 bytes, although the second response carries only
    // the remainder.
    EXPECT_EQ(reports.back().total_bytes, bytes.size());
}

TEST_F(DownloadManagerTest, AnExistingFileIsContinuedFromItsLength) {
    const std::string bytes = pattern(1500);
    peer.serve("/files/model.bin", bytes);
    // The first 1000 bytes are already right, so only the last 500 have to be transferred. Size
    // and total must still count all 1500.
    ASSERT_TRUE(testing_support::write_file(destination, bytes.substr(0, 1000)));
    auto result = run(config());
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(result->size_bytes, 1500u);
    EXPECT_EQ(reports.back().total_bytes, 1500u);
    EXPECT_EQ(testing_support::read_file(destination), bytes);
}

// Each case puts a file in place, downloads over it and checks both the final bytes and the Range
// headers that led there.
TEST_F(DownloadManagerTest, ResumeEdgeCases) {
    const std::string bytes = pattern(5000);
    struct Case {
        const char* name;
        std::string existing;  // file present before the call
        bool resume;
        std::vector<FileFault> faults;
        std::vector<std::string> ranges;  // Range headers sent, in order
    };
    const Case cases[] = {
        // An empty file is resumed from 0: nothing to ask a range for.
        {"empty partial file", "", true, {}, {""}},
        // A server that ignores the range sends the whole file; appending it would double the start.
        {"range ignored", bytes.substr(0, 2000), true, {FileFault::ignore_range()}, {"bytes=2000-"}},
        // A complete file: 416, the file is deleted and the next attempt fetches it whole.
        {"already complete", bytes, true, {}, {"bytes=5000-", ""}},
        // Resume off: the file is truncated and fetched whole.
        {"resume off", "junk that is longer than nothing", false, {}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer per case keeps the requests of earlier cases out of the compared list.
        FileServerPeer fresh;
        fresh.serve("/f", bytes);
        fresh.fail_next("/f", c.faults);
        ASSERT_TRUE(testing_support::write_file(destination, c.existing));
        // The digest guards the joins: in the ignored-range case, appending the full body to the
        // 2000 bytes present would give 7000 bytes instead of 5000.
        auto job = DownloadConfig::make(fresh.url("/f"), destination).with_checksum(core::sha256_hex(bytes));
        job.resume = c.resume;
        // The empty braces pass no progress callback, which the download has to accept.
        auto result = manager().download_with_progress(std::move(job), {});
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(testing_support::read_file(destination), bytes);
        std::vector<std::string> sent;
        for (const auto& r : fresh.requests()) sent.push_back(r.header("Range"));
        EXPECT_EQ(sent, c.ranges);
    }
}

// Two downloads share one destination, the second continuing what the first left behind.
TEST_F(DownloadManagerTest, AStalledConnectionFailsTheAttemptAndTheNextOneResumes) {
    const std::string bytes = pattern(4000);
    peer.serve("/files/model.bin", bytes);
    peer.fail_next("/files/model.bin", {FileFault::stall_after(1000)});
    // With no retries the stall itself is returned, once the 300 ms timeout has passed without
    // data.
    auto stalled = run(config(0));
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is(DownloadError::Stalled));
    EXPECT_TRUE(stalled.error().message().starts_with("Connection stalled: no data received for ")) << stalled.error().message();
    EXPECT_EQ(fs::file_size(destination), 1000u);  // the partial file stays for the next download

    // This run starts at 1000, receives 500 more bytes and stalls again, so its single retry must
    // ask from 1500.
    peer.fail_next("/files/model.bin", {FileFault::stall_after(500)});
    auto retried = run(config(1));
    ASSERT_TRUE(retried) << retried.error().chain();
    EXPECT_EQ(testing_support::read_file(destination), bytes);
    // The list spans both runs: the failed one sent the request without a range, the other sent
    // the two that continue it.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000-", "bytes=1500-"}));
}

TEST_F(DownloadManagerTest, WrongBytesNeverSurviveADigest) {
    const std::string bytes = pattern(6000);
    peer.serve("/files/model.bin", bytes);
    // The fault stays for every request, so the two retries cannot succeed and the mismatch is
    // what the caller gets.
    peer.always("/files/model.bin", FileFault::wrong_bytes());
    auto result = run(config(2).with_checksum(core::sha256_hex(bytes)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Checksum verification failed");
    EXPECT_TRUE(result.error().is(DownloadError::ChecksumMismatch));
    EXPECT_EQ(peer.request_count(), 3u);  // each attempt fetches the file whole again
    // The bad file must be gone, or a later download would try to continue from its length.
    EXPECT_FALSE(fs::exists(destination));

    // Wrong once, right the next time.
    peer.serve("/files/model.bin", bytes);
    // Only the first of the two attempts gets wrong bytes. The second can pass only if those bytes
    // were dropped and the file was fetched from the start.
    peer.fail_next("/files/model.bin", {FileFault::wrong_bytes()});
    auto recovered = run(config(1).with_checksum(core::sha256_hex(bytes)));
    ASSERT_TRUE(recovered) << recovered.error().chain();
    EXPECT_TRUE(recovered->checksum_verified);

    // A digest with a trailing space never matches.
    fs::remove(destination);
    // The good file was removed beforehand because a complete file costs an attempt on a 416
    // answer, and this run has just one. The digest here has 65 characters instead of 64 and is
    // not trimmed.
    auto spaced = run(config(0).with_checksum(core::sha256_hex(bytes) + " "));
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error().message(), "Checksum verification failed");
}

TEST_F(DownloadManagerTest, ADigestThatCannotBeComputedFailsClosed) {
    const std::string bytes = pattern(2000);
    peer.serve("/files/model.bin", bytes);
    // Replaces the digest check with one that returns an error, which is different from returning
    // false for a mismatch.
    options.verify = [](const fs::path&, std::string_view) -> core::Result<bool> {
        return core::fail("Failed to read file for checksum calculation");
    };
    auto result = run(config(0).with_checksum(core::sha256_hex(bytes)));
    ASSERT_FALSE(result);
    // The caller sees the same message as for a mismatch, not the hook's own, and the unverified
    // file is deleted as well.
    EXPECT_EQ(result.error().message(), "Checksum verification failed");
    EXPECT_FALSE(fs::exists(destination));
}

// Checks that the request count is the retries plus one, and that the status reaches the caller in
// the message.
TEST_F(DownloadManagerTest, StatusErrorsAreRetriedWithTheLastErrorReturned) {
    struct Case {
        int status;
        std::uint32_t retries;
        const char* message;
        std::size_t requests;
    };
    // For example, 503 with 3 retries gives 4 requests, and 404 with none gives 1. 599 has no
    // standard reason phrase, so a placeholder takes its place.
    const Case cases[] = {
        {503, 3, "HTTP error: 503 Service Unavailable", 4},
        {404, 0, "HTTP error: 404 Not Found", 1},
        {599, 1, "HTTP error: 599 <unknown status code>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new peer makes request_count start from zero for each status.
        FileServerPeer fresh;
        fresh.serve("/f", "x");
        fresh.always("/f", FileFault::answer_status(c.status));
        auto job = DownloadConfig::make(fresh.url("/f"), destination);
        job.max_retries = c.retries;
        auto result = manager().download_with_progress(std::move(job), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_TRUE(result.error().is(DownloadError::HttpStatus));
        EXPECT_EQ(fresh.request_count(), c.requests);
    }
}

// Covers the spacing of reports, then the totals reported when the length is unknown, then an
// empty body.
TEST_F(DownloadManagerTest, ProgressComesOncePerStepAndAtTheEnd) {
    // Small chunks let a 25 KiB body cross the 10 KiB step twice, which gives two reports and a
    // final one. Larger reads can merge the crossings, hence the range of two to three.
    peer.set_chunk_size(1024);
    peer.serve("/files/model.bin", pattern(25 * 1024));
    ASSERT_TRUE(run(config()));
    // Chunk boundaries are the network's: a report comes once a whole step arrived since the last one, and one
    // more at the end of the body.
    ASSERT_GE(reports.size(), 2u);
    ASSERT_LE(reports.size(), 3u);
    std::uint64_t previous = 0;
    // The last report is left out because it comes at the end of the body, however few bytes have
    // arrived since the one before. The first is measured from 0.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].downloaded_bytes - previous, options.progress_step);
        previous = reports[i].downloaded_bytes;
    }
    EXPECT_EQ(reports.back().downloaded_bytes, 25u * 1024);

    // Without a Content-Length the total is the expected size, or 0 (then no percentage and no ETA).
    peer.always("/files/model.bin", FileFault::no_length());
    // Runs once with no expected size, where the total must be 0, and once with 25600, where that
    // number takes the place of the missing length.
    for (std::optional<std::uint64_t> expected : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{25 * 1024}}) {
        reports.clear();
        // Without this the second round would find a complete file and try to resume it instead of
        // receiving a whole body.
        fs::remove(destination);
        auto job = config();
        job.expected_size = expected;
        ASSERT_TRUE(run(std::move(job)));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().total_bytes, expected.value_or(0));
        if (!expected) {
            EXPECT_EQ(reports.back().percentage, 0.0f);
            EXPECT_FALSE(reports.back().eta_seconds.has_value());
        }
    }

    // An empty body: one report of 0 of 0 bytes.
    reports.clear();
    fs::remove(destination);
    peer.serve("/files/model.bin", "");
    auto empty = run(config());
    ASSERT_TRUE(empty) << empty.error().chain();
    EXPECT_EQ(empty->size_bytes, 0u);
    // Even with no bytes received the end is reported, so a caller that waits for a final report
    // gets one.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].total_bytes, 0u);
}

TEST_F(DownloadManagerTest, TheExpectedSizeAcceptsFivePercentEitherWay) {
    struct Case {
        std::size_t served;
        std::uint64_t expected;
        bool accepted;
    };
    // Five percent of 1000 is 50, so both 950 and 1050 are accepted and one byte beyond either is
    // refused. With 0 expected the range shrinks to 0 alone, so a single byte is too many.
    const Case cases[] = {
        {950, 1000, true}, {1050, 1000, true}, {1000, 1000, true}, {949, 1000, false}, {1051, 1000, false},
        {0, 0, true},      {1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.served << " of " << c.expected);
        // The file of an accepted case would otherwise be resumed by the next one and mix two
        // sizes.
        fs::remove(destination);
        peer.serve("/files/model.bin", pattern(c.served));
        // No retries, so a refused size is returned from the first attempt.
        auto job = config(0);
        job.expected_size = c.expected;
        auto result = run(std::move(job));
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(result.error().message(), "Downloaded file size outside acceptable range (±5% of expected)");
            // A file of the wrong size is deleted, not kept as a partial one to continue from.
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}

// Cancelling has different effects on the file: before the start it is deleted, during the
// transfer the part received is kept.
TEST_F(DownloadManagerTest, CancellationEndsTheDownloadWithoutRetry) {
    const std::string bytes = pattern(60 * 1024);
    peer.set_chunk_size(1024);
    peer.serve("/files/model.bin", bytes);

    // Before the call: no request, the existing file is deleted.
    ASSERT_TRUE(testing_support::write_file(destination, "partial"));
    core::CancellationToken cancelled;
    // Cancelled before the call, so the download has to look at the token before it opens a
    // connection.
    cancelled.cancel();
    auto before = run(config(), cancelled);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "Download cancelled by user");
    EXPECT_EQ(peer.request_count(), 0u);
    EXPECT_FALSE(fs::exists(destination));

    // During the transfer (from the first progress report on; the rest never comes): the partial file stays, no
    // retry.
    peer.fail_next("/files/model.bin", {FileFault::stall_after(20 * 1024)});
    core::CancellationToken token;
    // Calls the manager directly instead of run(), because the callback has to cancel the token
    // and not record the report.
    auto during = manager().download(
        config(), [&](const TransferProgress&) { token.cancel(); }, token);
    ASSERT_FALSE(during);
    EXPECT_TRUE(during.error().is(DownloadError::Cancelled));
    // The count covers the whole test: the first call sent nothing, so this one request belongs to
    // the second, and no retry followed it.
    EXPECT_EQ(peer.request_count(), 1u);
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_LT(fs::file_size(destination), bytes.size());
}

TEST_F(DownloadManagerTest, TheLogNeverShowsTheSecretsOfASignedLink) {
    peer.serve("/files/model.bin", "abc");
    const std::string base = peer.url("/files/model.bin");
    const std::string signed_link = "http://reader:hunter2@" + base.substr(7) + "?sig=s3cr3t#part";
    ASSERT_TRUE(manager().download_with_progress(DownloadConfig::make(signed_link, destination), {}));
    const std::string log = testing_support::read_file(lumora::log::lock_logger()->path());
    // The logged address must still be there, without the added parts, so the test cannot pass
    // merely because nothing was logged.
    EXPECT_NE(log.find("Starting download: " + base), std::string::npos) << log;
    for (const char* secret : {"hunter2", "s3cr3t", "reader"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Compares the digest read from a file with the one computed over the same bytes in memory, then
// checks what each kind of failure returns.
TEST(Checksum, DigestsOfFilesAndTheirErrors) {
    testing_support::TempDir dir{"checksum"};
    // With 8 KiB reads that is two full ones and a last one of 3616 bytes, so a short final read
    // is covered too.
    const std::string bytes = pattern(20000);  // several 8 KiB reads
    ASSERT_TRUE(testing_support::write_file(dir / "f", bytes));
    EXPECT_EQ(*lumora::downloads::calculate_sha256(dir / "f"), core::sha256_hex(bytes));
    EXPECT_TRUE(*lumora::downloads::verify_checksum(dir / "f", upper(core::sha256_hex(bytes))));
    // A different digest is a successful result holding false, whereas a file that cannot be
    // opened is an error. Callers have to tell the two apart.
    EXPECT_FALSE(*lumora::downloads::verify_checksum(dir / "f", core::sha256_hex("other")));
    auto missing = lumora::downloads::calculate_sha256(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to open file for checksum calculation");

    // What another program put in place of the downloaded file is never digested through, nor waited on.
    const testing_support::Outside outside(dir / "elsewhere");
    // Each kind of entry is planted under the same name in turn. The digest must fail for it, and
    // whatever lies outside must remain unchanged.
    for (const auto& c : testing_support::planted_cases()) {
        SCOPED_TRACE(c.label);
        testing_support::plant(dir / "planted", c.kind, outside);
        auto digest = lumora::downloads::calculate_sha256(dir / "planted");
        // The digest is dereferenced only if the expectation fails, which is exactly when it holds
        // a value.
        EXPECT_FALSE(digest) << *digest;
        EXPECT_TRUE(outside.untouched());
    }
}

}  // namespace
